// A name the archive's file meets taken in the target: by a file, a link (to
// a file, or to nothing), a folder, a FIFO, or a file another program holds.
// A file or a link is replaced by a rename, never written through; anything
// else stays as it was and is told with its reason. The same whether the
// name is found taken before the file is written (the one before it was
// taken too) or only once it is whole (the first taken name of the unpack,
// or something that came to stand there while the file was written), for a
// file handed to a write lane or streamed, at one thread and at four.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "archive/unpack/unpack.h"
#include "platform/posix_calls.h"
#include "support/archive_model.h"
#include "support/archive_scratch.h"
#include "support/scratch.h"
#include "support/unpack_recorder.h"

namespace model = rotpack::testing::model;
using model::FileEntry;
using model::FolderEntry;
using rotpack::CreateFailure;
using rotpack::platform::systemCalls;
using rotpack::testing::Noise;
using rotpack::testing::ReadFile;
using rotpack::testing::ScratchDir;
using rotpack::testing::UnpackRecorder;
using rotpack::testing::WriteFile;
namespace fs = std::filesystem;

namespace {

const std::string kPassword = "a name already taken";
constexpr unsigned kJobs[] = {1, 4};

// Small: handed whole to a write lane at four threads. Large: streamed at
// any number.
const std::string kSmall = "the archive's x";
const std::string& Large() {
  static const std::string bytes = Noise((8u << 20) + 3, 11);
  return bytes;
}

enum class Standing { File, LinkToFile, LinkToNothing, Folder, Fifo, HeldFile };

struct Case {
  const char* what;
  Standing standing;
  bool replaced;
  CreateFailure failure;  // when not replaced
};
const Case kCases[] = {
    {"a file", Standing::File, true, CreateFailure::CannotCreate},
    {"a link to a file", Standing::LinkToFile, true, CreateFailure::CannotCreate},
    {"a link to nothing", Standing::LinkToNothing, true, CreateFailure::CannotCreate},
    {"a folder", Standing::Folder, false, CreateFailure::FolderStands},
    {"a FIFO", Standing::Fifo, false, CreateFailure::OtherStands},
    {"a file another program holds", Standing::HeldFile, false, CreateFailure::Held},
};

std::string Refused(const char* path, CreateFailure failure) {
  std::string event("not created file ");
  event += path;
  event += ": reason ";
  event += std::to_string(static_cast<int>(failure));
  return event;
}

// Puts what the case has at path; a held file's lock is kept by the
// descriptor given back (-1 for the rest).
int Place(Standing standing, const fs::path& path, const fs::path& outside) {
  switch (standing) {
    case Standing::File:
      WriteFile(path, "old");
      break;
    case Standing::LinkToFile:
      fs::create_symlink(outside / "victim", path);
      break;
    case Standing::LinkToNothing:
      fs::create_symlink(outside / "nowhere", path);
      break;
    case Standing::Folder:
      fs::create_directory(path);
      WriteFile(path / "inner", "inner");
      break;
    case Standing::Fifo:
      EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
      break;
    case Standing::HeldFile: {
      WriteFile(path, "held");
      const int held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      EXPECT_GE(held, 0);
      EXPECT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
      return held;
    }
  }
  return -1;
}

// What stands at path is still what Place put there.
void ExpectUntouched(Standing standing, const fs::path& path) {
  struct stat info;
  ASSERT_EQ(lstat(path.c_str(), &info), 0) << path;
  switch (standing) {
    case Standing::Folder:
      EXPECT_TRUE(S_ISDIR(info.st_mode));
      EXPECT_EQ(ReadFile(path / "inner"), "inner");
      break;
    case Standing::Fifo:
      EXPECT_TRUE(S_ISFIFO(info.st_mode));
      break;
    case Standing::HeldFile:
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(ReadFile(path), "held");
      break;
    default:
      ADD_FAILURE() << "a replaceable entry";
  }
}

// The names in folder, nothing temporary among them.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class TakenNames : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(outside);
    WriteFile(outside / "victim", "untouched");
  }

  void Craft(const std::vector<FolderEntry>& folders, const std::vector<FileEntry>& files) {
    WriteFile(archive, model::Scramble(kPassword, model::PlainArchive(folders, files)));
  }

  // The tool's way: reported and passed over, going on.
  rotpack::testing::JobsRun Unpack(unsigned jobs, UnpackRecorder* recorder) {
    rotpack::UnpackRequest way;
    way.observer = recorder;
    way.showMessage = false;
    way.keepGoing = true;
    way.refuseSameNames = true;
    way.jobs = jobs;
    way.closeBehind = true;
    return rotpack::testing::UnpackWithRequest(archive, target, kPassword, way);
  }

  // What the unpack of x over what the case put there must leave and tell.
  void ExpectOutcome(const Case& given, const std::string& content, const fs::path& x,
                     const UnpackRecorder& recorder, const char* relative) {
    std::vector<std::string> heard;
    for (const std::string& event : recorder.events) {
      if (event.rfind("not created", 0) == 0) heard.push_back(event);
    }
    EXPECT_EQ(ReadFile(outside / "victim"), "untouched");
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "nowhere")));
    if (given.replaced) {
      EXPECT_TRUE(heard.empty()) << heard.front();
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(x)));
      EXPECT_TRUE(ReadFile(x) == content) << "x is not the archive's";
    } else {
      EXPECT_EQ(heard, (std::vector<std::string>{Refused(relative, given.failure)}));
      ExpectUntouched(given.standing, x);
    }
  }

  ScratchDir scratch;
  const fs::path archive = scratch / "archive.rp";
  const fs::path target = scratch / "out";
  const fs::path outside = scratch / "outside";
};

// Before x, the name "before" is free (x is then the first taken name, met
// only once x is whole) or taken by a file (x is then looked at first).
TEST_F(TakenNames, WhatStandsAtTheNameIsReplacedOrToldWhicheverWayItIsFound) {
  for (const bool large : {false, true}) {
    const std::string& content = large ? Large() : kSmall;
    Craft({}, {{0, "before", "new before"}, {0, "x", content}, {0, "after", "new after"}});
    for (const bool lookedAtFirst : {false, true}) {
      for (const Case& given : kCases) {
        for (const unsigned jobs : kJobs) {
          SCOPED_TRACE(::testing::Message()
                       << given.what << (large ? ", streamed" : ", small")
                       << (lookedAtFirst ? ", after a taken name" : ", the first taken name")
                       << ", " << jobs << " threads");
          fs::remove_all(target);
          fs::create_directories(target);
          if (lookedAtFirst) WriteFile(target / "before", "old before");
          const int held = Place(given.standing, target / "x", outside);
          UnpackRecorder recorder;
          const rotpack::testing::JobsRun run = Unpack(jobs, &recorder);
          if (held >= 0) close(held);
          EXPECT_EQ(run.result, given.replaced ? 1 : 0);
          ExpectOutcome(given, content, target / "x", recorder, "x");
          // The names after a taken one are made, whether free or taken.
          EXPECT_EQ(ReadFile(target / "before"), "new before");
          EXPECT_EQ(ReadFile(target / "after"), "new after");
          EXPECT_EQ(recorder.unpacked, given.replaced
                                           ? (std::vector<std::string>{"before", "x", "after"})
                                           : (std::vector<std::string>{"before", "after"}));
          EXPECT_EQ(Names(target), (std::vector<std::string>{"after", "before", "x"}));
        }
      }
    }
  }
}

// What comes to stand at x while x is written (in a folder this unpack
// made, where no name is looked at) meets the same rules once x is whole.
struct Appearing {
  std::atomic<bool> armed{false};
  Standing standing = Standing::File;
  fs::path path;
  fs::path outside;
  int held = -1;
};
Appearing appearing;

ssize_t WriteWhileSomethingAppears(int descriptor, const void* bytes, size_t count) {
  if (appearing.armed.exchange(false)) {
    appearing.held = Place(appearing.standing, appearing.path, appearing.outside);
  }
  return systemCalls.Write.System()(descriptor, bytes, count);
}

TEST_F(TakenNames, WhatAppearsAtTheNameWhileTheFileIsWrittenMeetsTheSameRules) {
  for (const bool large : {false, true}) {
    const std::string& content = large ? Large() : kSmall;
    // x's writes are the first of the unpack: "after" comes behind it, on
    // the same lane.
    Craft({{0, 1, "sub"}}, {{1, "x", content}, {1, "after", "new after"}});
    for (const Case& given : kCases) {
      for (const unsigned jobs : kJobs) {
        SCOPED_TRACE(::testing::Message() << given.what << (large ? ", streamed" : ", small")
                                          << ", " << jobs << " threads");
        fs::remove_all(target);
        appearing.standing = given.standing;
        appearing.path = target / "sub" / "x";
        appearing.outside = outside;
        appearing.held = -1;
        appearing.armed = true;
        systemCalls.Write.Swap(WriteWhileSomethingAppears);
        UnpackRecorder recorder;
        const rotpack::testing::JobsRun run = Unpack(jobs, &recorder);
        systemCalls.Write.Restore();
        if (appearing.held >= 0) close(appearing.held);
        EXPECT_FALSE(appearing.armed) << "nothing was written";
        EXPECT_EQ(run.result, given.replaced ? 1 : 0);
        ExpectOutcome(given, content, target / "sub" / "x", recorder, "sub\\x");
        EXPECT_EQ(ReadFile(target / "sub" / "after"), "new after");
        EXPECT_EQ(Names(target / "sub"), (std::vector<std::string>{"after", "x"}));
      }
    }
  }
}

// A streamed file cut by the archive keeps what arrived only where its name
// is free: over a file it is dropped and the file stays whole; over a
// folder it is told as a folder in the way, as it is when looked at first.
TEST_F(TakenNames, ACutFileOverATakenNameLeavesWhatStandsThere) {
  Craft({}, {{0, "x", Large()}});
  const uintmax_t whole = fs::file_size(archive);
  fs::resize_file(archive, whole - (4u << 20));
  for (const Standing standing : {Standing::File, Standing::Folder}) {
    for (const unsigned jobs : kJobs) {
      SCOPED_TRACE(::testing::Message() << (standing == Standing::File ? "a file" : "a folder")
                                        << ", " << jobs << " threads");
      fs::remove_all(target);
      fs::create_directories(target);
      Place(standing, target / "x", outside);
      UnpackRecorder recorder;
      EXPECT_EQ(Unpack(jobs, &recorder).result, 0);
      std::vector<std::string> heard;
      for (const std::string& event : recorder.events) {
        if (event.rfind("not created", 0) == 0) heard.push_back(event);
      }
      if (standing == Standing::File) {
        EXPECT_EQ(ReadFile(target / "x"), "old");
        EXPECT_TRUE(heard.empty());
      } else {
        ExpectUntouched(standing, target / "x");
        EXPECT_EQ(heard, (std::vector<std::string>{Refused("x", CreateFailure::FolderStands)}));
      }
      EXPECT_TRUE(recorder.incomplete.empty());
      EXPECT_EQ(Names(target), (std::vector<std::string>{"x"}));
    }
  }
}

}  // namespace
