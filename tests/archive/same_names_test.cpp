// Two entries of one archive that meet at one path: the same path twice (a
// crafted or damaged archive), a file where a folder of the archive was
// made, or, on a system that ignores letter case, names that differ only
// in case. The tool's way refuses the second and names it; the library's
// own faces let the later one replace the earlier, as they always have.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/unpack/unpack.h"
#include "buffer/byte_buffer.h"
#include "support/archive_model.h"
#include "support/archive_scratch.h"
#include "support/scratch.h"
#include "support/unpack_recorder.h"

namespace model = rotpack::testing::model;
using model::FileEntry;
using model::FolderEntry;
using rotpack::CreateFailure;
using rotpack::ReadOutcome;
using rotpack::testing::ArchiveSession;
using rotpack::testing::Describe;
using rotpack::testing::Lib;
using rotpack::testing::Noise;
using rotpack::testing::RotatorKind;
using rotpack::testing::ScratchDir;
using rotpack::testing::Snapshot;
using rotpack::testing::Tree;
using rotpack::testing::UnpackRecorder;
using rotpack::testing::WriteFile;
namespace fs = std::filesystem;

namespace {

const std::string kPassword = "one name, two entries";
constexpr unsigned kJobs[] = {1, 4};

std::string Refused(const char* kind, const char* path, CreateFailure failure) {
  std::string event("not created ");
  event += kind;
  event += ' ';
  event += path;
  event += ": reason ";
  event += std::to_string(static_cast<int>(failure));
  return event;
}

class SameNames : public ::testing::Test {
 protected:
  void Craft(const std::vector<FolderEntry>& folders, const std::vector<FileEntry>& files) {
    WriteFile(archive, model::Scramble(kPassword, model::PlainArchive(folders, files)));
  }

  // Unpacks the tool's way (names refused, going on past them).
  rotpack::UnpackOutcome UnpackRefusing(unsigned jobs, UnpackRecorder* recorder, uint8_t* result) {
    fs::remove_all(target);
    rotpack::UnpackRequest way;
    way.observer = recorder;
    way.showMessage = false;
    way.keepGoing = true;
    way.refuseSameNames = true;
    way.portableNames = true;
    way.jobs = jobs;
    const rotpack::testing::JobsRun run =
        rotpack::testing::UnpackWithRequest(archive, target, kPassword, way);
    *result = run.result;
    return run.outcome;
  }

  ScratchDir scratch;
  const fs::path archive = scratch / "archive.rp";
  const fs::path target = scratch / "out";
};

// The first entry of a path stays; each later one is named with its reason,
// whether its file would be gathered or streamed (past 8 MiB), and the
// files of a second folder of one name have no place. The archive was read
// to its end: nothing stopped.
TEST_F(SameNames, SecondEntryOfAPathIsRefusedAndNamed) {
  const std::string big = Noise((8u << 20) + 5, 7);
  Craft({{0, 1, "D"}, {0, 2, "D"}, {0, 3, "x"}}, {{0, "same", "first"},
                                                  {0, "same", "second"},
                                                  {1, "g", "in the first D"},
                                                  {2, "g", "in the second D"},
                                                  {0, "big", big},
                                                  {0, "big", "small"},
                                                  {0, "last", "made"},
                                                  {0, "x", "a file where the folder x was made"}});
  const Tree expected = {{"D", std::nullopt}, {"D/g", "in the first D"},
                         {"x", std::nullopt}, {"same", "first"},
                         {"big", big},        {"last", "made"}};
  const std::vector<std::string> refusals = {
      Refused("folder", "D", CreateFailure::SameName),
      Refused("file", "same", CreateFailure::SameName),
      Refused("file", "D\\g", CreateFailure::NoPlace),
      Refused("file", "big", CreateFailure::SameName),
      Refused("file", "x", CreateFailure::SameName),
  };
  for (const unsigned jobs : kJobs) {
    SCOPED_TRACE(::testing::Message() << jobs << " threads");
    UnpackRecorder recorder;
    uint8_t result = 1;
    const rotpack::UnpackOutcome outcome = UnpackRefusing(jobs, &recorder, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(outcome.read, ReadOutcome::Refused);
    EXPECT_TRUE(outcome.readToEnd);
    const Tree unpacked = Snapshot(target);
    EXPECT_EQ(unpacked, expected) << Describe(unpacked);
    std::vector<std::string> heard;
    for (const std::string& event : recorder.events) {
      if (event.rfind("not created", 0) == 0) heard.push_back(event);
    }
    EXPECT_EQ(heard, refusals);
    // Counted as made: each file that stands there, once.
    EXPECT_EQ(recorder.unpacked, (std::vector<std::string>{"same", "D\\g", "big", "last"}));
  }

  // The library's own face: the later entry replaces the earlier (and the
  // file where a folder stands ends it).
  ArchiveSession session(RotatorKind::Own);
  fs::remove_all(target);
  EXPECT_EQ(session.Unpack(archive, target, kPassword).result, 0);
  const Tree unpacked = Snapshot(target);
  EXPECT_EQ(unpacked.at("same"), "second");
  EXPECT_EQ(unpacked.at("big"), "small");
  EXPECT_EQ(unpacked.at("D/g"), "in the second D");
  EXPECT_EQ(unpacked.at("last"), "made");
}

// In a folder the unpack made, a name is taken to be free; a second entry
// of the same path (or a file someone put there meanwhile) still replaces
// the first on the library's face, whatever the threads.
TEST_F(SameNames, ALaterEntryReplacesAnEarlierOneInAFolderTheUnpackMade) {
  Craft({{0, 1, "sub"}}, {{1, "twice", "first"}, {1, "other", "x"}, {1, "twice", "second"}});
  for (const unsigned jobs : kJobs) {
    SCOPED_TRACE(jobs);
    fs::remove_all(target);
    UnpackRecorder recorder;
    rotpack::UnpackRequest way;
    way.observer = &recorder;
    way.showMessage = false;
    way.jobs = jobs;
    const rotpack::testing::JobsRun run =
        rotpack::testing::UnpackWithRequest(archive, target, kPassword, way);
    EXPECT_EQ(run.result, 1);
    const Tree unpacked = Snapshot(target);
    EXPECT_EQ(unpacked.at("sub/twice"), "second");
    EXPECT_EQ(unpacked.at("sub/other"), "x");
    EXPECT_EQ(unpacked.size(), 3u);  // the folder and its two files, no temporary
  }
}

// "Makefile" and "makefile", folders "A" and "a": one name on a system that
// ignores case, where the second is refused; two names elsewhere.
TEST_F(SameNames, NamesThatDifferInCaseMeetWhereCaseIsIgnored) {
  Craft({{0, 1, "A"}, {0, 2, "a"}}, {{0, "Makefile", "upper"},
                                     {0, "makefile", "lower"},
                                     {1, "x", "in A"},
                                     {2, "x", "in a"},
                                     {0, "\xC3\x89t\xC3\xA9", "upper E acute"},
                                     {0, "\xC3\xA9t\xC3\xA9", "lower e acute"}});
  // Whether the scratch folder's file system ignores case.
  WriteFile(scratch / "probe", "");
  const bool caseBlind = fs::exists(scratch / "PROBE");
  fs::remove(scratch / "probe");
  for (const unsigned jobs : kJobs) {
    SCOPED_TRACE(::testing::Message() << jobs << " threads");
    UnpackRecorder recorder;
    uint8_t result = 0;
    const rotpack::UnpackOutcome outcome = UnpackRefusing(jobs, &recorder, &result);
    EXPECT_TRUE(outcome.readToEnd);
    if (!caseBlind) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(recorder.unpacked.size(), 6u);
      continue;
    }
    EXPECT_EQ(result, 0);
    std::vector<std::string> heard;
    for (const std::string& event : recorder.events) {
      if (event.rfind("not created", 0) == 0) heard.push_back(event);
    }
    EXPECT_EQ(heard, (std::vector<std::string>{
                         Refused("folder", "a", CreateFailure::SameName),
                         Refused("file", "makefile", CreateFailure::SameName),
                         Refused("file", "a\\x", CreateFailure::NoPlace),
                         Refused("file", "\xC3\xA9t\xC3\xA9", CreateFailure::SameName),
                     }));
    EXPECT_EQ(recorder.unpacked.size(), 3u);
    // What stands there is what was told: the first of each.
    EXPECT_EQ(Snapshot(target).size(), 4u) << Describe(Snapshot(target));
  }
}

}  // namespace
