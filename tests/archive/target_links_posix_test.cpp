// What Unpack and Pack never do to what already stands in a target: write
// through a link found there, destroy a file a damaged archive would have
// replaced, or lose the old archive when a new one cannot be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/archive_scratch.h"

using rotpack::testing::ArchiveSession;
using rotpack::testing::MakeTree;
using rotpack::testing::ReadFile;
using rotpack::testing::RotatorKind;
using rotpack::testing::ScratchDir;
using rotpack::testing::WriteFile;
namespace fs = std::filesystem;

namespace {

// The rotator, and the threads Unpack uses (more than one only with the
// library's own rotator, through the engine as the tool calls it).
struct Setup {
  RotatorKind kind;
  unsigned jobs;
};
constexpr Setup kSetups[] = {{RotatorKind::Own, 1}, {RotatorKind::Host, 1}, {RotatorKind::Own, 4}};
void PrintTo(const Setup& setup, std::ostream* out) {
  *out << rotpack::testing::KindName(setup.kind) << " rotator, " << setup.jobs << " threads";
}

class TargetLinks : public ::testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    fs::create_directories(outside);
    WriteFile(outside / "victim", "untouched");
    MakeTree(scratch / "src", {{"a/f", "new f"}, {"v", "new v"}, {"w", "new w"}});
    ASSERT_EQ(session.Pack(scratch / "src", archive, "pw"), 1);
    fs::create_directories(target);
  }

  ScratchDir scratch;
  fs::path outside = scratch / "outside";
  fs::path target = scratch / "T";
  fs::path archive = scratch / "a.rp";
  ArchiveSession session{GetParam().kind, true, GetParam().jobs};
};

INSTANTIATE_TEST_SUITE_P(Rotators, TargetLinks, ::testing::ValuesIn(kSetups), [](const auto& info) {
  return std::string(info.param.kind == RotatorKind::Own ? "Own" : "Host") +
         (info.param.jobs > 1 ? "Jobs" + std::to_string(info.param.jobs) : std::string());
});

// A file link and a hard link where files go are replaced by new files; what
// they lead to stays as it was.
TEST_P(TargetLinks, FileLinksAreReplacedNeverWrittenThrough) {
  fs::create_directories(target / "a");
  fs::create_symlink(outside / "victim", target / "v");
  fs::create_hard_link(outside / "victim", target / "w");
  const auto outcome = session.Unpack(archive, target, "pw");
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(ReadFile(outside / "victim"), "untouched");
  EXPECT_FALSE(fs::is_symlink(target / "v"));
  EXPECT_EQ(ReadFile(target / "v"), "new v");
  EXPECT_EQ(ReadFile(target / "w"), "new w");
  EXPECT_EQ(fs::hard_link_count(outside / "victim"), 1u);
}

// A link where a folder goes is refused: nothing is made below it, and the
// file that would have gone there is reported.
TEST_P(TargetLinks, FolderLinkIsRefused) {
  fs::create_directory_symlink(outside, target / "a");
  const auto outcome = session.Unpack(archive, target, "pw");
  EXPECT_EQ(outcome.result, 0);
  EXPECT_FALSE(fs::exists(outside / "f"));
  EXPECT_TRUE(fs::is_symlink(target / "a"));
}

// A damaged archive never destroys a file it would have replaced.
TEST_P(TargetLinks, CutArchiveLeavesTheFileItWouldReplace) {
  MakeTree(scratch / "big", {{"data", std::string(300000, 'n')}});
  const fs::path bigArchive = scratch / "big.rp";
  ASSERT_EQ(session.Pack(scratch / "big", bigArchive, "pw"), 1);
  fs::resize_file(bigArchive, 150000);
  WriteFile(target / "data", "precious");
  const auto outcome = session.Unpack(bigArchive, target, "pw");
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(ReadFile(target / "data"), "precious");
  // Nothing temporary is left beside it.
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(target)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  // A new file cut short keeps the bytes that arrived.
  const fs::path fresh = scratch / "fresh";
  EXPECT_EQ(session.Unpack(bigArchive, fresh, "pw").result, 0);
  EXPECT_GT(fs::file_size(fresh / "data"), 0u);
  EXPECT_LT(fs::file_size(fresh / "data"), 300000u);
}

// A pack that cannot be completed leaves the old archive as it was.
TEST_P(TargetLinks, FailedPackKeepsTheOldArchive) {
  MakeTree(scratch / "big", {{"data", std::string(400000, 'x')}});
  const std::string old = ReadFile(archive);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The new archive cannot grow past 64 KiB.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{65536, 65536};
    setrlimit(RLIMIT_FSIZE, &limit);
    ArchiveSession inChild(GetParam().kind);
    _exit(inChild.Pack(scratch / "big", archive, "pw") == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(archive), old);
  // Nor is the temporary file left behind.
  for (const auto& entry : fs::directory_iterator(scratch.Path())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

// A device named as the archive is written as it stands, never replaced by
// a file nor removed when writing fails.
TEST_P(TargetLinks, DeviceNamedAsArchiveStays) {
  const fs::path null = "/dev/null";
  struct stat before {};
  ASSERT_EQ(stat(null.c_str(), &before), 0);
  EXPECT_EQ(session.Pack(scratch / "src", null, "pw"), 1);
  struct stat after {};
  ASSERT_EQ(stat(null.c_str(), &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(before.st_ino, after.st_ino);
}

}  // namespace
