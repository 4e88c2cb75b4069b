// Files named off the round: replacements where no handle of their folder
// can be had to wait in it with (descriptors run out), and new files linked
// into their names. A rename or a link that fails is told with its own
// reason, and entries of one path still end with the last, whichever way
// each one was renamed.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/posix_calls.h"
#include "support/archive_model.h"
#include "support/archive_scratch.h"
#include "support/fault_seam.h"
#include "support/unpack_recorder.h"

namespace {

namespace fault = rotpack::platform::fault;
namespace model = rotpack::testing::model;
using rotpack::CreateFailure;
using rotpack::platform::systemCalls;
using rotpack::testing::MakeTree;
using rotpack::testing::ScratchDir;
using rotpack::testing::Snapshot;
using rotpack::testing::Tree;
using rotpack::testing::WriteFile;

const std::string kPassword = "fallbacks";
constexpr unsigned kJobCounts[] = {1, 4};

using Heard = rotpack::testing::ReasonRecorder;

// Folder handles for replacements to wait with are duplicates of the
// folder's own: refused as when descriptors run out, for every folder, or
// (with one node chosen) for that folder once one was had.
std::atomic<ino_t> onlyNode{0};
std::atomic<int> dupsOfNode{0};
std::atomic<int> refused{0};
int RefusingDuplicates(int descriptor, int command, int argument) {
  if (command == F_DUPFD_CLOEXEC) {
    struct stat info;
    const ino_t node = onlyNode.load();
    if (node == 0 || (fstat(descriptor, &info) == 0 && info.st_ino == node && ++dupsOfNode > 1)) {
      ++refused;
      errno = EMFILE;
      return -1;
    }
  }
  return systemCalls.Fcntl.System()(descriptor, command, argument);
}

class ReplacementFallbacks : public ::testing::Test {
 protected:
  void TearDown() override {
    fault::Disarm();
    systemCalls.Fcntl.Restore();
  }

  void Pack(const std::vector<model::FolderEntry>& folders,
            const std::vector<model::FileEntry>& files) {
    WriteFile(archive, model::Scramble(kPassword, model::PlainArchive(folders, files)));
  }
  rotpack::testing::JobsRun Unpack(unsigned jobs, bool durable, Heard* heard) {
    rotpack::UnpackRequest request;
    request.observer = heard;
    request.keepGoing = true;
    request.jobs = jobs;
    request.durable = durable;
    request.showMessage = false;
    return rotpack::testing::UnpackWithRequest(archive, target, kPassword, request);
  }

  ScratchDir scratch;
  const std::filesystem::path archive = scratch / "a.rp";
  const std::filesystem::path target = scratch / "out";
};

// Where no handle of the folder can be had, the replacement is renamed at
// once; a rename that fails then is told as the rename's own failure, with
// its system reason (as it is unsynced: replacement_renames_test).
TEST_F(ReplacementFallbacks, FailedRenameWithoutAHandleIsToldWithItsOwnReason) {
  Pack({}, {{0, "new", "new bytes"}, {0, "old", "replacing bytes"}});
  for (const unsigned jobs : kJobCounts) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    std::filesystem::remove_all(target);
    MakeTree(target, {{"old", "old bytes"}});
    onlyNode = 0;
    refused = 0;
    Heard heard;
    {
      fault::ArmedScope armed(fault::CallKind::Rename, 1, EACCES);
      // Over the seam's own wrapper, which arming put in.
      systemCalls.Fcntl.Swap(RefusingDuplicates);
      EXPECT_EQ(Unpack(jobs, true, &heard).result, 0);
      EXPECT_EQ(fault::Failed(), 1u);
    }
    systemCalls.Fcntl.Restore();
    EXPECT_GT(refused.load(), 0);
    const std::vector<std::string> expected = {
        "file new", "not created old " +
                        std::to_string(static_cast<int>(CreateFailure::CannotCreate)) + " " +
                        std::to_string(EACCES)};
    EXPECT_EQ(heard.events, expected);
    EXPECT_TRUE(Snapshot(target) == (Tree{{"new", "new bytes"}, {"old", "old bytes"}}));
  }
}

// A new file written unnamed whose link into its name fails is told as that
// failure, with the link's own reason, not as a failed write; nothing is
// left under its name or beside it.
TEST_F(ReplacementFallbacks, FailedLinkOfANewFileIsToldWithItsOwnReason) {
  Pack({}, {{0, "new", "new bytes"}});
  for (const bool durable : {false, true}) {
    for (const unsigned jobs : kJobCounts) {
      SCOPED_TRACE(std::string(durable ? "durable" : "unsynced") + ", jobs " +
                   std::to_string(jobs));
      std::filesystem::remove_all(target);
      MakeTree(target, {});
      Heard heard;
      {
        fault::ArmedScope armed(fault::CallKind::Link, 1, EACCES, true);
        EXPECT_EQ(Unpack(jobs, durable, &heard).result, 0);
        // The file was written unnamed: the link is what failed.
        EXPECT_GT(fault::Calls(fault::CallKind::Link), 0u);
      }
      const std::vector<std::string> expected = {
          "not created new " + std::to_string(static_cast<int>(CreateFailure::CannotCreate)) + " " +
          std::to_string(EACCES)};
      EXPECT_EQ(heard.events, expected);
      EXPECT_TRUE(Snapshot(target).empty());
    }
  }
}

// A later entry of a path whose earlier one waits in the round, but which
// finds no handle to wait behind it with, is renamed at once: after the
// earlier one, never before it, so the last entry is what stays.
TEST_F(ReplacementFallbacks, SamePathEndsWithTheLastWhenOneCannotWait) {
  // The file between them is made in another folder, so that the thread
  // that made the first lets go of the root's handle before the second.
  Pack({{0, 1, "d"}}, {{0, "same", "first"}, {1, "x", "x bytes"}, {0, "same", "last"}});
  for (const unsigned jobs : kJobCounts) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    std::filesystem::remove_all(target);
    MakeTree(target, {{"same", "old"}, {"d", std::nullopt}, {"d/x", "old x"}});
    struct stat root;
    ASSERT_EQ(stat(target.c_str(), &root), 0);
    onlyNode = root.st_ino;
    dupsOfNode = 0;
    refused = 0;
    systemCalls.Fcntl.Swap(RefusingDuplicates);
    Heard heard;
    EXPECT_EQ(Unpack(jobs, true, &heard).result, 1);
    systemCalls.Fcntl.Restore();
    // The second handle of the root was refused: the fallback was taken.
    EXPECT_EQ(refused.load(), 1);
    EXPECT_EQ(heard.events, (std::vector<std::string>{"file same", "file d\\x", "file same"}));
    EXPECT_TRUE(Snapshot(target) ==
                (Tree{{"same", "last"}, {"d", std::nullopt}, {"d/x", "x bytes"}}));
  }
}

}  // namespace
