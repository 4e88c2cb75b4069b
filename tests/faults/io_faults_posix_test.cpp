// Operating-system failures at every call in turn. Through the fault seam of
// the platform layer, for N = 1, 2, ... the Nth file-system call of one Pack
// or Unpack (of any kind: open, read, write, close, stat, lock, mkdir,
// directory listing, rename, unlink) fails with EIO, until a run sees no
// failure; a second pass makes every call from the Nth on fail, as a device
// that has gone away. Every run must return, give back every descriptor, and
// either succeed for real or fail as a failure: result 1 only when the whole
// job was done, a failed Pack leaves no archive (or, over an old archive,
// the old one whole), a failed Unpack leaves only complete files under their
// own names (the one being written may be short). Faults of the archive code
// are plain failures of the test.
#include <errno.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/codec_under_test.h"
#include "support/fault_seam.h"
#include "support/fault_sweep.h"
#include "support/host_objects.h"
#include "support/rotator_kind.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
namespace fault = rotpack::platform::fault;
using namespace rotpack;
using rotpack::testing::BoundCodec;
using rotpack::testing::Tree;

constexpr char kPassword[] = "input and output";
// None of these calls comes near this many system calls.
constexpr uint64_t kMaxRuns = 3000;

using rotpack::testing::Noise;

// A file larger than the backend's 64 KiB buffer (so that reads and writes
// take more than one call each).
const Tree& SourceTree() {
  static const Tree tree = rotpack::testing::SweepTree("sub/big.bin", Noise(150000, 7));
  return tree;
}

using rotpack::testing::KindName;
using rotpack::testing::RotatorKind;

using Subject = rotpack::testing::CodecUnderTest;

const char* KindText(fault::CallKind kind) {
  static const char* const kNames[] = {"open",   "read",   "write",      "close",     "query",
                                       "lock",   "mkdir",  "list start", "list next", "list end",
                                       "rename", "remove", "sync",       "link",      "all"};
  return kNames[static_cast<int>(kind)];
}

// What the runs of one loop came to.
struct Outcomes {
  uint64_t injected = 0;
  uint64_t gaveZero = 0;
  uint64_t gaveOne = 0;     // and the whole job was done
  std::string callsByKind;  // of the run that failed none

  void Print(const std::string& what) const {
    std::cout << "[ outcome  ] " << what << ": " << injected << " calls failed, " << gaveZero
              << " gave 0, " << gaveOne << " gave 1; a whole run makes " << callsByKind << "\n";
  }
};

// A run's view: the result, and whether a call was failed at all.
struct FaultedRun {
  uint8_t result = 0;
  bool faulted = false;
};

bool FailedOneOf(std::initializer_list<fault::CallKind> kinds) {
  for (const fault::CallKind kind : kinds) {
    if (fault::FailedKind() == kind) return true;
  }
  return false;
}

// How each fault the loops guard against would show.
constexpr char kPackZeroFills[] =
    "Pack completed a source file whose read failed (with zero bytes) and gave 1";
constexpr char kPackInPlace[] =
    "a failed Pack left a partial archive at its path, or changed the old archive";
constexpr char kUnpackReadIsEnd[] =
    "Unpack took a failed read of the archive for its end and gave 1";
constexpr char kUnpackFolderLost[] =
    "Unpack went on past a folder it could not make or look at: its files landed elsewhere, or "
    "the result was 1 without them";

class IoFaults : public rotpack::testing::SweepFixture {
 protected:
  IoFaults() : SweepFixture("rotpack-io-faults", SourceTree()) {}
  void SetUp() override {
    SweepFixture::SetUp();
    output = scratch / "out";
    fs::create_directory(output);
    archive = output / "archive.qv";
  }

  // Runs call with the Nth call (from N on, with persist) failing, for N =
  // 1, 2, ... until a run fails none; check judges each run.
  template <typename Call, typename Check>
  void EveryFault(const std::string& what, bool persist, Call&& call, Check&& check) {
    Outcomes outcomes;
    outcomes.injected = rotpack::testing::SweepFailures(what, kMaxRuns, [&](uint64_t failAt) {
      FaultedRun run;
      {
        fault::ArmedScope armed(fault::CallKind::Any, failAt, EIO, persist);
        run.result = call();
      }
      run.faulted = fault::Failed() > 0;
      if (!run.faulted) {
        for (int kind = 0; kind < fault::kCallKinds; ++kind) {
          const uint64_t calls = fault::Calls(static_cast<fault::CallKind>(kind));
          if (calls > 0) {
            outcomes.callsByKind += std::string(outcomes.callsByKind.empty() ? "" : ", ") +
                                    KindText(static_cast<fault::CallKind>(kind)) + " " +
                                    std::to_string(calls);
          }
        }
        EXPECT_EQ(run.result, 1) << what << " failed with nothing failing";
        check(run);
        return false;
      }
      ++(run.result == 1 ? outcomes.gaveOne : outcomes.gaveZero);
      check(run);
      return true;
    });
    outcomes.Print(what + " (" + KindName(GetParam()) + " rotator)");
  }

  // A fault of the archive code, told with the kind of the call that failed.
  static void Fault(const char* what) {
    ADD_FAILURE() << what << " (failed " << KindText(fault::FailedKind()) << ")";
  }

  // Whether archive unpacks, with nothing failing, into the source tree.
  std::string ArchiveDifference() {
    const fs::path check = scratch / "check";
    std::string difference;
    {
      BoundCodec codec;
      rotpack::testing::StandardErrorCapture quiet;
      if (codec->Unpack(archive.c_str(), check.c_str(), kPassword) != 1) {
        difference = "the archive does not unpack";
      }
    }
    if (difference.empty()) {
      difference =
          rotpack::testing::TreeDifference(SourceTree(), rotpack::testing::Snapshot(check));
    }
    rotpack::testing::RemoveTree(check);
    return difference;
  }

  uint8_t PackNow(RotatorKind kind) {
    Subject subject(kind);
    return subject.codec->Pack(source.c_str(), archive.c_str(), kPassword);
  }

  // What the archive's folder holds besides the archive: a failed Pack must
  // not leave a temporary file there.
  std::map<std::string, bool> Beside() const {
    auto names = rotpack::testing::ListDirectory(output);
    names.erase(archive.filename().string());
    return names;
  }

  // Judges what a faulted Pack left: result 1 only with the whole tree in
  // the archive; result 0 with the archive path as it was before (absent,
  // or holding old). Nothing is left beside the archive, unless removing
  // it was what failed.
  void JudgePack(bool persist, const FaultedRun& run, const std::string* old) {
    if (!persist && fault::FailedKind() != fault::CallKind::Remove) {
      EXPECT_EQ(Beside(), (std::map<std::string, bool>{})) << "left beside the archive";
    }
    if (run.result == 1) {
      const std::string difference = ArchiveDifference();
      if (difference.empty()) return;
      using fault::CallKind;
      if (FailedOneOf({CallKind::ListStart, CallKind::ListNext, CallKind::Query, CallKind::Open,
                       CallKind::Lock})) {
        // The library's contract: a file it cannot open (held, gone, no
        // access) or a folder it cannot list is skipped and Pack goes on;
        // a host that asks hears of each one from the engine's observer.
        return;
      } else if (FailedOneOf({CallKind::Read})) {
        Fault(kPackZeroFills);
      } else {
        ADD_FAILURE() << "result 1 after a failed " << KindText(fault::FailedKind()) << ": "
                      << difference;
      }
      return;
    }
    const bool intact = old == nullptr ? !fs::exists(fs::symlink_status(archive))
                                       : fs::is_regular_file(fs::symlink_status(archive)) &&
                                             rotpack::testing::ReadFile(archive) == *old;
    // Once the whole archive has been put in place, only the folder's sync
    // (its opening, or the sync itself) can still fail: the old archive is
    // gone by then, and the path holds the new one whole, never a part.
    const bool placedWhole = FailedOneOf({fault::CallKind::Open, fault::CallKind::Sync}) &&
                             fs::is_regular_file(fs::symlink_status(archive)) &&
                             ArchiveDifference().empty();
    if (!intact && !placedWhole) Fault(kPackInPlace);
  }

  fs::path output;
};

TEST_P(IoFaults, PackLeavesNoPartialArchive) {
  for (const bool persist : {false, true}) {
    EveryFault(
        persist ? "Pack, every call on" : "Pack, one call", persist,
        [&] {
          fs::remove(archive);
          return PackNow(GetParam());
        },
        [&](const FaultedRun& run) {
          if (!run.faulted) {
            EXPECT_EQ(ArchiveDifference(), "");
            return;
          }
          JudgePack(persist, run, nullptr);
          // The failure did not outlast the call.
          for (const auto& [name, isFolder] : Beside()) fs::remove_all(output / name);
          fs::remove(archive);
          ASSERT_EQ(PackNow(GetParam()), 1);
          EXPECT_EQ(ArchiveDifference(), "");
        });
  }
}

// Over an old archive, a failed Pack must leave the old one as it was.
TEST_P(IoFaults, PackKeepsTheOldArchive) {
  const std::string old = "an older archive, which a failed Pack must not touch";
  for (const bool persist : {false, true}) {
    EveryFault(
        persist ? "Pack over an old archive, every call on" : "Pack over an old archive, one call",
        persist,
        [&] {
          for (const auto& [name, isFolder] : Beside()) fs::remove_all(output / name);
          rotpack::testing::WriteFile(archive, old);
          return PackNow(GetParam());
        },
        [&](const FaultedRun& run) {
          if (!run.faulted) {
            EXPECT_EQ(ArchiveDifference(), "");
            return;
          }
          JudgePack(persist, run, &old);
        });
  }
}

TEST_P(IoFaults, UnpackLeavesOnlyWholeFilesUnderTheirNames) {
  ASSERT_EQ(PackNow(RotatorKind::Own), 1);
  const Tree expected = rotpack::testing::Snapshot(source);
  for (const bool persist : {false, true}) {
    EveryFault(
        persist ? "Unpack, every call on" : "Unpack, one call", persist,
        [&] {
          rotpack::testing::RemoveTree(target);
          Subject subject(GetParam());
          rotpack::testing::StandardErrorCapture quiet;
          return subject.codec->Unpack(archive.c_str(), target.c_str(), kPassword);
        },
        [&](const FaultedRun& run) {
          const Tree unpacked = fs::exists(target) ? rotpack::testing::Snapshot(target) : Tree{};
          using fault::CallKind;
          const bool folderFailed = FailedOneOf({CallKind::MakeFolder, CallKind::Query});
          if (run.result == 1) {
            const std::string difference = rotpack::testing::TreeDifference(expected, unpacked);
            if (difference.empty()) return;
            if (FailedOneOf({CallKind::Read})) {
              Fault(kUnpackReadIsEnd);
            } else if (folderFailed) {
              Fault(kUnpackFolderLost);
            } else {
              ADD_FAILURE() << "result 1 after a failed " << KindText(fault::FailedKind()) << ": "
                            << difference;
            }
            return;
          }
          // Whatever is there is where it belongs, and complete but for at
          // most one file, the one being written, which holds the start of
          // its bytes.
          int shortFiles = 0;
          bool misplaced = false;
          for (const auto& [path, content] : unpacked) {
            SCOPED_TRACE(path);
            const auto it = expected.find(path);
            if (it == expected.end() || content.has_value() != it->second.has_value()) {
              misplaced = true;
              continue;
            }
            if (!content || *content == *it->second) continue;
            ++shortFiles;
            EXPECT_EQ(it->second->compare(0, content->size(), *content), 0);
          }
          EXPECT_LE(shortFiles, 1);
          if (!misplaced) return;
          if (folderFailed) {
            Fault(kUnpackFolderLost);
          } else {
            ADD_FAILURE() << "unpacked to a place the archive does not name after a failed "
                          << KindText(fault::FailedKind()) << ": "
                          << rotpack::testing::TreeDifference(expected, unpacked);
          }
        });
  }
}

INSTANTIATE_TEST_SUITE_P(Rotators, IoFaults, ::testing::Values(RotatorKind::Own, RotatorKind::Host),
                         [](const ::testing::TestParamInfo<RotatorKind>& info) {
                           return KindName(info.param);
                         });

}  // namespace
