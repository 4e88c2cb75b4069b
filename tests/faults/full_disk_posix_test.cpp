// A disk that fills up while packing or unpacking, made with a file-size
// limit (RLIMIT_FSIZE) in a forked child that ignores SIGXFSZ, so that every
// write past the limit fails with EFBIG as on a full disk. Pack must return
// 0 and leave no archive, wherever the limit cuts (and succeed when the
// archive just fits); Unpack must report the message and return 0, keep
// every file it finished complete and in place, and leave the file it was
// writing with the start of its bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/codec_under_test.h"
#include "support/fault_sweep.h"
#include "support/host_objects.h"
#include "support/rotator_kind.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using rotpack::testing::Tree;

constexpr char kPassword[] = "full disk";
using rotpack::testing::kMessageStart;

using rotpack::testing::RotatorKind;

// Runs body in a child process whose files cannot grow past limit bytes;
// returns body's result, or -1 when the child did not exit normally.
int WithFileSizeLimit(rlim_t limit, const std::function<int()>& body) {
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit bounds{};
    getrlimit(RLIMIT_FSIZE, &bounds);
    bounds.rlim_cur = limit;
    if (setrlimit(RLIMIT_FSIZE, &bounds) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Pattern(size_t count, char seed) {
  std::string out(count, '\0');
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>(seed + i * 7 + i / 251);
  return out;
}

// One file per folder and one subfolder per folder, so that the archive's
// order is this one whatever the file system's order of enumeration.
const char* const kFileOrder[] = {"small", "a/medium", "a/b/big", "a/b/c/after"};

const Tree& SourceTree() {
  static const Tree tree = {
      {"small", Pattern(100, 'a')},      {"a", std::nullopt},
      {"a/medium", Pattern(3000, 'm')},  {"a/b", std::nullopt},
      {"a/b/big", Pattern(300000, 'b')}, {"a/b/c", std::nullopt},
      {"a/b/c/after", Pattern(10, 'z')},
  };
  return tree;
}

class FullDisk : public rotpack::testing::SweepFixture {
 protected:
  FullDisk() : SweepFixture("rotpack-full", SourceTree()) {}

  // Pack or Unpack with the rotator under test; the result byte.
  int Pack() {
    rotpack::testing::CodecUnderTest subject(GetParam());
    return subject.codec->Pack(source.c_str(), archive.c_str(), kPassword);
  }
  int Unpack() {
    rotpack::testing::CodecUnderTest subject(GetParam());
    return subject.codec->Unpack(archive.c_str(), target.c_str(), kPassword);
  }
};

INSTANTIATE_TEST_SUITE_P(Rotators, FullDisk, ::testing::Values(RotatorKind::Own, RotatorKind::Host),
                         [](const ::testing::TestParamInfo<RotatorKind>& info) {
                           return info.param == RotatorKind::Own ? "Own" : "Host";
                         });

TEST_P(FullDisk, PackGivesZeroAndLeavesNoArchiveWhereverTheDiskFills) {
  ASSERT_EQ(Pack(), 1);
  const auto length = static_cast<rlim_t>(fs::file_size(archive));
  fs::remove(archive);
  // In the header, in the first file, around the 64 KiB the backend holds
  // back before writing, inside the large file, one byte short of the end.
  for (const rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{150}, rlim_t{65535}, rlim_t{65537},
                             rlim_t{200000}, length - 1}) {
    SCOPED_TRACE("limit " + std::to_string(limit) + " of " + std::to_string(length));
    EXPECT_EQ(WithFileSizeLimit(limit, [&] { return Pack(); }), 0);
    EXPECT_FALSE(fs::exists(archive)) << "a failed Pack left an archive behind";
  }
  // An archive that just fits is written.
  EXPECT_EQ(WithFileSizeLimit(length, [&] { return Pack(); }), 1);
  EXPECT_EQ(fs::file_size(archive), length);
}

TEST_P(FullDisk, UnpackReportsItAndKeepsWhatItFinished) {
  ASSERT_EQ(Pack(), 1);
  const fs::path messages = scratch / "messages";
  struct Cut {
    rlim_t limit;
    const char* where;
  };
  // A file-size limit cuts every file at the same length: below 100 bytes
  // the first file is cut, below 3000 the second, below 300000 the third.
  const Cut cuts[] = {
      {50, "the first file"},
      {2000, "the second file"},
      {65536 + 100, "the large file"},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.where);
    rotpack::testing::RemoveTree(target);
    const int result = WithFileSizeLimit(cut.limit, [&] {
      // The message goes to a file the child may write: it is short.
      if (freopen(messages.c_str(), "w", stderr) == nullptr) return 101;
      return Unpack();
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(rotpack::testing::ReadFile(messages).find(kMessageStart), 0u);

    // Every folder was made with the table; every file before the cut one
    // is complete; the one a failed write stopped is not left short under
    // its name (it was written unnamed); nothing after it was created.
    const Tree unpacked = rotpack::testing::Snapshot(target);
    bool cutSeen = false;
    for (const char* path : kFileOrder) {
      SCOPED_TRACE(path);
      const std::string& content = *SourceTree().at(path);
      const auto it = unpacked.find(path);
      if (cutSeen) {
        EXPECT_EQ(it, unpacked.end()) << "created after the disk was full";
        continue;
      }
      if (content.size() > cut.limit) {
        cutSeen = true;
        EXPECT_EQ(it, unpacked.end()) << "left short under its name";
        continue;
      }
      ASSERT_NE(it, unpacked.end());
      ASSERT_TRUE(it->second.has_value());
      EXPECT_EQ(*it->second, content);
    }
    EXPECT_TRUE(cutSeen);
    EXPECT_EQ(unpacked.count("a/b/c"), 1u);
  }
}

}  // namespace
