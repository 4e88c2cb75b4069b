// Unpacking over a tree already there, where one call syncs a whole file
// system: replacements wait beside their names and are renamed in rounds
// after one sync, at one thread and at more. Each is told only once it is
// renamed, in archive order; a rename that fails is told with its reason and
// leaves the old file; a stop leaves what still waits unmade.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_calls.h"
#include "support/archive_model.h"
#include "support/archive_scratch.h"
#include "support/fault_seam.h"
#include "support/unpack_recorder.h"

namespace {

namespace fault = rotpack::platform::fault;
namespace fs = std::filesystem;
namespace model = rotpack::testing::model;
using model::FileEntry;
using rotpack::CreateFailure;
using rotpack::ReadOutcome;
using rotpack::platform::systemCalls;
using rotpack::testing::ArchiveSession;
using rotpack::testing::MakeTree;
using rotpack::testing::OpenDescriptorCount;
using rotpack::testing::RotatorKind;
using rotpack::testing::ScratchDir;
using rotpack::testing::Snapshot;
using rotpack::testing::Tree;
using rotpack::testing::UnpackWithJobs;
using rotpack::testing::WriteFile;

const std::string kPassword = "rounds";
constexpr unsigned kJobCounts[] = {1, 4};

std::string Numbered(const char* prefix, int number) {
  std::string text(prefix);
  text += std::to_string(number);
  return text;
}

// What is heard, the system's code of each failure included; before may act
// on the disk as a file is told.
class Heard final : public rotpack::ArchiveObserver {
 public:
  void FolderUnpacked(const char* path) override { events.push_back(std::string("dir ") + path); }
  void FileUnpacked(const char* path, uint64_t size) override {
    events.push_back(std::string("file ") + path + " " + std::to_string(size));
    ++files;
    if (onFile) onFile(path);
  }
  void FileIncomplete(const char* path, uint64_t, uint64_t) override {
    events.push_back(std::string("incomplete ") + path);
  }
  void NotCreated(const char* path, bool, CreateFailure failure, int systemError) override {
    events.push_back(std::string("not created ") + path + " " +
                     std::to_string(static_cast<int>(failure)) + " " + std::to_string(systemError));
  }
  bool Cancelled() override { return cancelAfter != 0 && files >= cancelAfter; }

  std::vector<std::string> events;
  size_t files = 0;
  size_t cancelAfter = 0;
  std::function<void(const std::string&)> onFile;
};

// Every name beside the tree's own: what a replacement left behind.
std::vector<std::string> Strays(const fs::path& root, const Tree& tree) {
  std::vector<std::string> strays;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    if (!tree.count(relative)) strays.push_back(relative);
  }
  return strays;
}

class ReplacementRounds : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rotpack::platform::CanSyncFileSystem()) << "rounds are Linux's";
    // Files in several folders, one of them streamed rather than gathered
    // at more threads.
    for (int folder = 0; folder < 3; ++folder) {
      const std::string name = Numbered("d", folder);
      fresh[name] = std::nullopt;
      for (int file = 0; file < 150; ++file) {
        fresh[name + Numbered("/f", file)] =
            std::string(static_cast<size_t>(file * 37 % 3000), 'a' + static_cast<char>(file % 26));
      }
    }
    fresh["d1/large"] = std::string((8u << 20) + 100, 'L');
    for (const auto& [path, content] : fresh)
      old[path] = content ? std::optional("old " + path) : std::nullopt;
    MakeTree(source, fresh);
    ArchiveSession session(RotatorKind::Own);
    ASSERT_EQ(session.Pack(source, archive, kPassword), 1);
    // What an unpack into an empty target hears, and its files in archive
    // order (where each one's report stands).
    ASSERT_EQ(UnpackWithJobs(archive, target, kPassword, 1, &intoEmpty, true).result, 1);
    for (size_t i = 0; i < intoEmpty.events.size(); ++i) {
      const std::string& event = intoEmpty.events[i];
      if (event.rfind("file ", 0) != 0) continue;
      // Reports name folders the archive's way.
      std::string path = event.substr(5, event.rfind(' ') - 5);
      std::replace(path.begin(), path.end(), '\\', '/');
      order.push_back(path);
      eventOf.push_back(i);
    }
    ASSERT_EQ(order.size(), 451u);
  }

  std::string NotCreated(size_t file, CreateFailure failure, int error) const {
    const std::string& event = intoEmpty.events[eventOf[file]];
    return "not created " + event.substr(5, event.rfind(' ') - 5) + " " +
           std::to_string(static_cast<int>(failure)) + " " + std::to_string(error);
  }
  void TearDown() override { fault::Disarm(); }

  // Unpacks over the old tree.
  rotpack::testing::JobsRun OverOld(unsigned jobs, Heard* heard, bool keepGoing = true) {
    fs::remove_all(target);
    MakeTree(target, old);
    return UnpackWithJobs(archive, target, kPassword, jobs, heard, keepGoing);
  }

  ScratchDir scratch;
  const fs::path source = scratch / "source";
  const fs::path archive = scratch / "a.rp";
  const fs::path target = scratch / "out";
  Tree fresh;
  Tree old;
  Heard intoEmpty;
  std::vector<std::string> order;
  std::vector<size_t> eventOf;
};

std::atomic<int> fileSyncs{0};
std::atomic<int> systemSyncs{0};

// Every file replaced, with no sync of its own: one sync of the file system
// per round and one at the end. What is heard is what an unpack into an
// empty target hears. The files waiting in one folder hold one handle of it,
// not one each.
TEST_F(ReplacementRounds, ReplaceEveryFileAfterOneSyncPerRound) {
  for (const unsigned jobs : kJobCounts) {
    SCOPED_TRACE(Numbered("jobs ", static_cast<int>(jobs)));
    Heard heard;
    int mostOpen = 0;
    heard.onFile = [&](const std::string&) {
      mostOpen = std::max(mostOpen, OpenDescriptorCount());
    };
    fileSyncs = 0;
    systemSyncs = 0;
    systemCalls.Fdatasync.Swap([](int descriptor) {
      ++fileSyncs;
      return systemCalls.Fdatasync.System()(descriptor);
    });
    systemCalls.Syncfs.Swap([](int descriptor) {
      ++systemSyncs;
      return systemCalls.Syncfs.System()(descriptor);
    });
    const auto run = OverOld(jobs, &heard);
    systemCalls.Fdatasync.Restore();
    systemCalls.Syncfs.Restore();
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(Snapshot(target) == fresh);
    EXPECT_EQ(Strays(target, fresh), std::vector<std::string>{});
    EXPECT_EQ(heard.events, intoEmpty.events);
    EXPECT_EQ(fileSyncs.load(), 0);
    EXPECT_LT(mostOpen, 100);
    // 451 files: one round, and the end's.
    EXPECT_GE(systemSyncs.load(), 2);
    EXPECT_LE(systemSyncs.load(), 4);
  }
}

// A round ends at a thousand files, or at 256 folders held; and however many
// folders the replacements in flight wait in, at most 512 are held open, and
// half of what the process may open, so that a tree of many folders never
// takes every descriptor the system gives from the files being made.
TEST_F(ReplacementRounds, RoundsEndAtTheirFilesOrTheirFolders) {
  const struct {
    const char* what;
    int folders;
    int filesEach;
    int leastSyncs;  // full rounds, the rest, and the end's
    int openBelow;
    rlim_t openLimit;  // 0: as it is
  } cases[] = {
      {"2,100 files in one folder", 1, 2100, 4, 100, 0},
      {"1,200 folders of one file", 1200, 1, 4, 512 + 200, 0},
      {"600 folders of one file, 256 descriptors", 600, 1, 4, 256, 256},
  };
  for (const auto& c : cases) {
    std::vector<model::FolderEntry> folders;
    std::vector<FileEntry> files;
    Tree before;
    for (int folder = 1; folder <= c.folders; ++folder) {
      const std::string name = Numbered("d", folder);
      folders.push_back({0, static_cast<uint16_t>(folder), name});
      before[name] = std::nullopt;
      for (int file = 0; file < c.filesEach; ++file) {
        files.push_back({static_cast<uint16_t>(folder), Numbered("f", file), "new"});
        before[name + Numbered("/f", file)] = "old";
      }
    }
    WriteFile(archive, model::Scramble(kPassword, model::PlainArchive(folders, files)));
    for (const unsigned jobs : kJobCounts) {
      SCOPED_TRACE(std::string(c.what) + Numbered(", jobs ", static_cast<int>(jobs)));
      fs::remove_all(target);
      MakeTree(target, before);
      Heard heard;
      int mostOpen = 0;
      heard.onFile = [&](const std::string&) {
        mostOpen = std::max(mostOpen, OpenDescriptorCount());
      };
      systemSyncs = 0;
      systemCalls.Syncfs.Swap([](int descriptor) {
        ++systemSyncs;
        return systemCalls.Syncfs.System()(descriptor);
      });
      struct rlimit limit;
      ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
      const rlim_t was = limit.rlim_cur;
      if (c.openLimit != 0) {
        if (limit.rlim_cur < c.openLimit)
          GTEST_SKIP() << "fewer descriptors than the case lowers to";
        limit.rlim_cur = c.openLimit;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
      }
      const auto run = UnpackWithJobs(archive, target, kPassword, jobs, &heard, true);
      limit.rlim_cur = was;
      EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
      systemCalls.Syncfs.Restore();
      EXPECT_EQ(run.result, 1);
      EXPECT_EQ(heard.files, files.size());
      EXPECT_GE(systemSyncs.load(), c.leastSyncs);
      EXPECT_LT(mostOpen, c.openBelow);
      for (const auto& [path, content] : Snapshot(target)) {
        if (content) {
          EXPECT_EQ(*content, "new") << path;
        }
      }
    }
  }
}

// A rename that fails part way through a round: told with the system's
// reason, the old file stays, its beside file goes; the rest are replaced,
// or, where a failure ends the unpack, left whole and untold.
TEST_F(ReplacementRounds, FailedRenameIsToldAndKeepsTheOldFile) {
  for (const bool keepGoing : {true, false}) {
    for (const unsigned jobs : kJobCounts) {
      SCOPED_TRACE(
          Numbered(keepGoing ? "going on, jobs " : "stopping, jobs ", static_cast<int>(jobs)));
      Heard heard;
      fs::remove_all(target);
      MakeTree(target, old);
      {
        // Renames are the round's alone: the third is the third file's.
        fault::ArmedScope armed(fault::CallKind::Rename, 3, EACCES);
        const auto run = UnpackWithJobs(archive, target, kPassword, jobs, &heard, keepGoing);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(fault::Failed(), 1u);
      }
      std::vector<std::string> expected = intoEmpty.events;
      expected[eventOf[2]] = NotCreated(2, CreateFailure::CannotCreate, EACCES);
      // A failure that ends the unpack is the last thing heard.
      if (!keepGoing) expected.resize(eventOf[2] + 1);
      EXPECT_EQ(heard.events, expected);
      const Tree now = Snapshot(target);
      EXPECT_EQ(Strays(target, fresh), std::vector<std::string>{});
      for (size_t i = 0; i < order.size(); ++i) {
        const bool replaced = i != 2 && (keepGoing || i < 2);
        EXPECT_EQ(now.at(order[i]), (replaced ? fresh : old).at(order[i])) << order[i];
      }
    }
  }
}

// A folder put at a name while the round it waits in is renamed: told as a
// folder standing there, with no beside file left.
TEST_F(ReplacementRounds, FolderPutAtTheNameMeanwhileIsTold) {
  for (const unsigned jobs : kJobCounts) {
    SCOPED_TRACE(Numbered("jobs ", static_cast<int>(jobs)));
    Heard heard;
    heard.onFile = [&](const std::string& path) {
      if (path != intoEmpty.events[eventOf[0]].substr(5, order[0].size())) return;
      fs::remove(target / order[1]);
      fs::create_directory(target / order[1]);
    };
    const auto run = OverOld(jobs, &heard);
    EXPECT_EQ(run.result, 0);
    std::vector<std::string> expected = intoEmpty.events;
    expected[eventOf[1]] = NotCreated(1, CreateFailure::FolderStands, 0);
    EXPECT_EQ(heard.events, expected);
    Tree tree = fresh;
    tree[order[1]] = std::nullopt;
    EXPECT_TRUE(Snapshot(target) == tree);
    EXPECT_EQ(Strays(target, tree), std::vector<std::string>{});
  }
}

// A stop asked for as the first files are told: those told are replaced,
// every other file stays as it was, and no beside file is left.
TEST_F(ReplacementRounds, StopLeavesWaitingReplacementsUnmade) {
  for (const unsigned jobs : kJobCounts) {
    SCOPED_TRACE(Numbered("jobs ", static_cast<int>(jobs)));
    Heard heard;
    heard.cancelAfter = 3;
    const auto run = OverOld(jobs, &heard);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.outcome.read, ReadOutcome::Cancelled);
    EXPECT_EQ(heard.files, 3u);
    const Tree now = Snapshot(target);
    EXPECT_EQ(Strays(target, fresh), std::vector<std::string>{});
    size_t replaced = 0;
    for (const auto& [path, content] : fresh) {
      if (!content) continue;
      if (now.at(path) == content) {
        ++replaced;
      } else {
        EXPECT_EQ(now.at(path), old.at(path)) << path;
      }
    }
    EXPECT_EQ(replaced, 3u);
  }
}

// One path named again and again over a file already there: each entry
// replaces the one before, in archive order, and the last one stays.
TEST_F(ReplacementRounds, SamePathEntriesEndWithTheLast) {
  std::vector<FileEntry> files;
  for (int i = 0; i < 300; ++i) {
    files.push_back({0, "same", Numbered("version ", i)});
    files.push_back({0, Numbered("other", i), Numbered("other ", i)});
  }
  files.push_back({0, "same", "last"});
  WriteFile(archive, model::Scramble(
                         kPassword, model::PlainArchive(std::vector<model::FolderEntry>{}, files)));
  for (const unsigned jobs : kJobCounts) {
    SCOPED_TRACE(Numbered("jobs ", static_cast<int>(jobs)));
    Tree before = {{"same", "old same"}};
    for (int i = 0; i < 300; i += 2) before[Numbered("other", i)] = "old";
    fs::remove_all(target);
    MakeTree(target, before);
    Heard heard;
    const auto run = UnpackWithJobs(archive, target, kPassword, jobs, &heard, false);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(heard.files, files.size());
    const Tree now = Snapshot(target);
    EXPECT_EQ(now.size(), 301u);
    EXPECT_EQ(now.at("same"), "last");
    for (int i = 0; i < 300; ++i) EXPECT_EQ(now.at(Numbered("other", i)), Numbered("other ", i));
  }
}

}  // namespace
