// A replacement renamed over its old file on its own (unsynced, and on
// Windows always; on Linux a durable one waits for a round): a rename that
// fails is told as the rename's own failure with its system reason, the old
// file stays whole and nothing is left beside it.
#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "support/archive_model.h"
#include "support/archive_scratch.h"
#include "support/fault_seam.h"
#include "support/unpack_recorder.h"

namespace {

namespace fault = rotpack::platform::fault;
namespace model = rotpack::testing::model;
using rotpack::CreateFailure;
using rotpack::testing::MakeTree;
using rotpack::testing::ScratchDir;
using rotpack::testing::Snapshot;
using rotpack::testing::Tree;
using rotpack::testing::WriteFile;

#if defined(_WIN32)
constexpr int kDenied = ERROR_ACCESS_DENIED;
#else
constexpr int kDenied = EACCES;
#endif

using Heard = rotpack::testing::ReasonRecorder;

TEST(ReplacementRenames, FailedRenameIsToldWithItsOwnReason) {
  ScratchDir scratch;
  const auto archive = scratch / "a.rp";
  const auto target = scratch / "out";
  const std::string password = "renames";
  WriteFile(archive,
            model::Scramble(password, model::PlainArchive(std::vector<model::FolderEntry>{},
                                                          {{0, "new", "new bytes"},
                                                           {0, "old", "replacing bytes"}})));
  for (const bool durable : {false, true}) {
    for (const unsigned jobs : {1u, 4u}) {
      SCOPED_TRACE(std::string(durable ? "synced" : "unsynced") + ", jobs " + std::to_string(jobs));
      std::filesystem::remove_all(target);
      MakeTree(target, {{"old", "old bytes"}});
      Heard heard;
      rotpack::UnpackRequest request;
      request.observer = &heard;
      request.keepGoing = true;
      request.jobs = jobs;
      request.durable = durable;
      request.showMessage = false;
      {
        fault::ArmedScope armed(fault::CallKind::Rename, 1, kDenied);
        EXPECT_EQ(rotpack::testing::UnpackWithRequest(archive, target, password, request).result,
                  0);
        EXPECT_EQ(fault::Failed(), 1u);
      }
      const std::vector<std::string> expected = {
          "file new", "not created old " +
                          std::to_string(static_cast<int>(CreateFailure::CannotCreate)) + " " +
                          std::to_string(kDenied)};
      EXPECT_EQ(heard.events, expected);
      EXPECT_TRUE(Snapshot(target) == (Tree{{"new", "new bytes"}, {"old", "old bytes"}}));
    }
  }
}

}  // namespace
