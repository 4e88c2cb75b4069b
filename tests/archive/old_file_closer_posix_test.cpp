// Old files closed behind the writer: an old file stays open across the
// rename over it and is closed on the closer's thread, so that freeing it
// waits there. What is open at once is bounded, everything is closed when
// the closer (and the unpack) ends, and a file another program holds is
// still left alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

#include "archive/unpack/old_file_closer.h"
#include "support/archive_scratch.h"
#include "support/scratch.h"
#include "support/unpack_recorder.h"

namespace {

namespace fs = std::filesystem;
namespace pf = rotpack::platform;
using rotpack::OldFileCloser;
using rotpack::testing::ArchiveSession;
using rotpack::testing::MakeTree;
using rotpack::testing::OpenDescriptorCount;
using rotpack::testing::ReadFile;
using rotpack::testing::RotatorKind;
using rotpack::testing::ScratchDir;
using rotpack::testing::Snapshot;
using rotpack::testing::Tree;
using rotpack::testing::WriteFile;

const std::string kPassword = "closed behind";

std::string Named(const char* prefix, size_t number) {
  std::string text(prefix);
  text += std::to_string(number);
  return text;
}

// More old files than may be open at once, each checked, renamed over and
// let go; one of them held by another opening. Without a thread nothing is
// kept, and each is closed at once.
TEST(OldFileCloser, KeepsNoMoreThanItsBoundAndClosesEveryFileByTheEnd) {
  for (const bool started : {true, false}) {
    SCOPED_TRACE(started ? "with its thread" : "without");
    ScratchDir scratch;
    const size_t files = 3 * OldFileCloser::kMostKept;
    for (size_t i = 0; i < files; ++i) WriteFile(scratch / Named("f", i), "old");
    const int holder = open((scratch / "f7").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    const int before = OpenDescriptorCount();
    pf::Folder* folder = pf::OpenFolder(rotpack::testing::Lib(scratch.Path()).c_str());
    ASSERT_NE(folder, nullptr);
    int most = 0;
    {
      OldFileCloser closer;
      if (started) {
        ASSERT_TRUE(closer.Allow());
      }
      for (size_t i = 0; i < files; ++i) {
        const std::string name = Named("f", i);
        pf::KeptFile kept;
        const bool held = closer.HeldIn(folder, name.c_str(), &kept);
        EXPECT_EQ(held, i == 7);
        // With its thread, one is kept unless all places are taken.
        if (held || !started) {
          EXPECT_TRUE(kept.Empty());
        } else if (i == 0) {
          EXPECT_FALSE(kept.Empty());
        }
        if (held) continue;
        char temporary[rotpack::kPathCapacity];
        pf::File* file = pf::CreateBesideIn(folder, name.c_str(), temporary);
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(pf::WriteBytes(file, "new", 3));
        ASSERT_TRUE(pf::CloseFile(file));
        ASSERT_TRUE(pf::RenameOverIn(folder, temporary, name.c_str()));
        closer.LetGo(&kept, true);
        EXPECT_TRUE(kept.Empty());
        most = std::max(most, OpenDescriptorCount());
      }
      closer.Finish();
      EXPECT_EQ(OpenDescriptorCount(), before + 1);  // the folder alone
    }
    pf::CloseFolder(folder);
    EXPECT_EQ(OpenDescriptorCount(), before);
    // The folder, the kept files and the one that reads the list.
    EXPECT_LE(most, before + 1 + static_cast<int>(OldFileCloser::kMostKept));
    for (size_t i = 0; i < files; ++i) {
      EXPECT_EQ(ReadFile(scratch / Named("f", i)), i == 7 ? "old" : "new") << i;
    }
    close(holder);
  }
}

// Old files are closed in batches, but one that holds much of the disk is
// closed behind its rename without waiting for others to join it, so that
// the space it frees is there for the files made next.
TEST(OldFileCloser, ALargeOldFileIsClosedWithoutWaitingForABatch) {
  ScratchDir scratch;
  WriteFile(scratch / "small", "old");
  WriteFile(scratch / "large", std::string(2u << 20, 'L'));
  pf::Folder* folder = pf::OpenFolder(rotpack::testing::Lib(scratch.Path()).c_str());
  ASSERT_NE(folder, nullptr);
  OldFileCloser closer;
  ASSERT_TRUE(closer.Allow());
  int handles[2] = {-1, -1};
  const char* names[2] = {"small", "large"};
  for (int i = 0; i < 2; ++i) {
    pf::KeptFile kept;
    ASSERT_FALSE(closer.HeldIn(folder, names[i], &kept));
    ASSERT_FALSE(kept.Empty());
    handles[i] = static_cast<int>(kept.handle);
    char temporary[rotpack::kPathCapacity];
    pf::File* file = pf::CreateBesideIn(folder, names[i], temporary);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(pf::CloseFile(file));
    ASSERT_TRUE(pf::RenameOverIn(folder, temporary, names[i]));
    closer.LetGo(&kept, true);
  }
  // Both go with the large one's batch; waited for, never timed.
  for (int tries = 0; tries < 10000 && fcntl(handles[1], F_GETFD) != -1; ++tries) usleep(1000);
  EXPECT_EQ(fcntl(handles[1], F_GETFD), -1);
  EXPECT_EQ(fcntl(handles[0], F_GETFD), -1);
  closer.Finish();
  pf::CloseFolder(folder);
}

// Unpacking over a tree, with and without syncs, at one thread (the tool's
// way, with its closer, and the library faces' way, without) and at four:
// the new tree, nothing left beside it, the descriptors open before are all
// that is open after, and no more than the bound's worth were open while
// files were told. Without the closer at one thread, no thread is started,
// nor with it where no old file is there to keep (an empty target).
size_t ThreadCount() {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

class CountingRecorder final : public rotpack::ArchiveObserver {
 public:
  void FileUnpacked(const char*, uint64_t) override {
    most = std::max(most, OpenDescriptorCount());
    mostThreads = std::max(mostThreads, ThreadCount());
  }
  void NotCreated(const char* path, bool, rotpack::CreateFailure, int) override {
    ADD_FAILURE() << path;
  }
  int most = 0;
  size_t mostThreads = 0;
};

TEST(OldFileCloser, AnUnpackOverATreeClosesEveryOldFileBeforeItReturns) {
  ScratchDir scratch;
  Tree fresh;
  Tree old;
  for (int folder = 0; folder < 3; ++folder) {
    const std::string name = Named("d", static_cast<size_t>(folder));
    fresh[name] = std::nullopt;
    old[name] = std::nullopt;
    for (size_t file = 0; file < 200; ++file) {
      const std::string path = name + Named("/f", file);
      fresh[path] = std::string(file * 53 % 5000, static_cast<char>('a' + file % 26));
      old[path] = "old " + path;
    }
  }
  fresh["d2/large"] = std::string((8u << 20) + 5, 'L');
  old["d2/large"] = "old large";
  const fs::path source = scratch / "source";
  const fs::path archive = scratch / "a.rp";
  const fs::path target = scratch / "out";
  MakeTree(source, fresh);
  ArchiveSession session(RotatorKind::Own);
  ASSERT_EQ(session.Pack(source, archive, kPassword), 1);
  for (const bool durable : {false, true}) {
    struct Way {
      unsigned jobs;
      bool closeBehind;
      bool over;  // a tree stands there already
    };
    for (const Way& kind :
         {Way{1, true, true}, Way{4, true, true}, Way{1, false, true}, Way{1, true, false}}) {
      const unsigned jobs = kind.jobs;
      const bool closeBehind = kind.closeBehind;
      SCOPED_TRACE(Named(durable ? "durable, jobs " : "no sync, jobs ", jobs) +
                   (closeBehind ? ", closed behind" : ", closed at once") +
                   (kind.over ? "" : ", into an empty target"));
      fs::remove_all(target);
      MakeTree(target, kind.over ? old : Tree{});
      CountingRecorder recorder;
      rotpack::UnpackRequest way;
      way.observer = &recorder;
      way.keepGoing = true;
      way.refuseSameNames = true;
      way.jobs = jobs;
      way.closeBehind = closeBehind;
      way.durable = durable;
      const int before = OpenDescriptorCount();
      const size_t threadsBefore = ThreadCount();
      const auto run = rotpack::testing::UnpackWithRequest(archive, target, kPassword, way);
      EXPECT_EQ(OpenDescriptorCount(), before);
      EXPECT_EQ(run.result, 1);
      EXPECT_TRUE(Snapshot(target) == fresh);
      size_t names = 0;
      for (auto it = fs::recursive_directory_iterator(target); it != fs::end(it); ++it) ++names;
      EXPECT_EQ(names, fresh.size());
      // The lanes' folders and the round's held ones come on top of the bound.
      EXPECT_LT(recorder.most, before + static_cast<int>(OldFileCloser::kMostKept) + 40);
      if (jobs == 1 && (!closeBehind || !kind.over)) {
        EXPECT_EQ(recorder.mostThreads, threadsBefore);
      }
    }
  }
}

}  // namespace
