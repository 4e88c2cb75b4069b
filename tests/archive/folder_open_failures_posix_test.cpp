// A folder on the way that will not open when a file is made in it: the
// file is told with the system's own reason (descriptors ran out, no
// access), and as a folder replaced only where something else now stands
// there.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/posix_calls.h"
#include "support/archive_model.h"
#include "support/archive_scratch.h"
#include "support/unpack_recorder.h"

namespace {

namespace model = rotpack::testing::model;
using rotpack::CreateFailure;
using rotpack::platform::systemCalls;
using rotpack::testing::MakeTree;
using rotpack::testing::ScratchDir;
using rotpack::testing::WriteFile;

const std::string kPassword = "folders on the way";
constexpr char kFolder[] = "sub";

// What opening the folder kFolder meets: a refusal with this error, or
// (0) a link put in its place just before the opening.
std::atomic<int> refusal{0};
std::atomic<int> refused{0};
int RefusingFolder(int directory, const char* name, int flags, mode_t mode) {
  if ((flags & O_DIRECTORY) != 0 && strcmp(name, kFolder) == 0) {
    ++refused;
    if (refusal != 0) {
      errno = refusal;
      return -1;
    }
    renameat(directory, kFolder, directory, "moved");
    symlinkat("moved", directory, kFolder);
  }
  return systemCalls.Openat.System()(directory, name, flags, mode);
}

class FolderOpenFailures : public ::testing::Test {
 protected:
  void TearDown() override { systemCalls.Openat.Restore(); }

  ScratchDir scratch;
  const std::filesystem::path archive = scratch / "a.rp";
  const std::filesystem::path target = scratch / "out";
};

TEST_F(FolderOpenFailures, AreToldWithTheirOwnReason) {
  // The folder is there already: making it opens nothing, and its file is
  // the first to need it open.
  WriteFile(archive, model::Scramble(kPassword, model::PlainArchive({{0, 1, kFolder}},
                                                                    {{1, "file", "bytes"}})));
  const std::string file = std::string(kFolder) + "\\file";  // as the library spells it
  const struct {
    const char* what;
    int error;
    CreateFailure failure;
    int systemError;
  } cases[] = {
      {"descriptors ran out", EMFILE, CreateFailure::CannotCreate, EMFILE},
      {"no access", EACCES, CreateFailure::CannotCreate, EACCES},
      {"a link put in its place", 0, CreateFailure::FolderChanged, 0},
  };
  for (const auto& c : cases) {
    for (const unsigned jobs : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.what) + ", jobs " + std::to_string(jobs));
      std::filesystem::remove_all(target);
      MakeTree(target, {});
      std::filesystem::create_directory(target / kFolder);
      refusal = c.error;
      refused = 0;
      rotpack::testing::ReasonRecorder heard;
      rotpack::UnpackRequest request;
      request.observer = &heard;
      request.keepGoing = true;
      request.jobs = jobs;
      request.showMessage = false;
      systemCalls.Openat.Swap(RefusingFolder);
      const auto run = rotpack::testing::UnpackWithRequest(archive, target, kPassword, request);
      systemCalls.Openat.Restore();
      EXPECT_EQ(run.result, 0);
      EXPECT_GT(refused.load(), 0);
      const std::vector<std::string> expected = {"not created " + file + " " +
                                                 std::to_string(static_cast<int>(c.failure)) + " " +
                                                 std::to_string(c.systemError)};
      EXPECT_EQ(heard.events, expected);
      // Nothing was written through the link.
      EXPECT_FALSE(std::filesystem::exists(target / "moved" / "file"));
    }
  }
}

}  // namespace
