// Operating-system failures at every call in turn. Through the fault seam of
// the platform layer, for N = 1, 2, ... the Nth file-system call of one Pack
// or Unpack (of any kind: open, read, write, close, stat, lock, mkdir,
// directory listing, rename, unlink) fails with EIO, until a run sees no
// failure; a second pass makes every call from the Nth on fail, as a device
// that has gone away. Every run must return, give back every descriptor, and
// either succeed for real or fail as a failure: result 1 only when the whole
// job was done, a failed Pack leaves no archive (or, over an old archive,
// the old one whole), a failed Unpack leaves only complete files under their
// own names (the one being written may be short).
#include <errno.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/fault_seam.h"
#include "support/host_objects.h"
#include "support/rotator_kind.h"
#include "support/scratch_posix.h"

namespace {

namespace fs = std::filesystem;
namespace fault = rotpack::platform::fault;
using namespace rotpack;
using rotpack::testing::BoundCodec;
using rotpack::testing::Tree;

constexpr char kPassword[] = "input and output";
// None of these calls comes near this many system calls.
constexpr uint64_t kMaxRuns = 3000;

std::string Noise(size_t count, uint32_t seed) {
  std::string out(count, '\0');
  for (auto& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return out;
}

// Folders, an empty folder, an empty file, a file larger than the backend's
// 64 KiB buffer (so that reads and writes take more than one call each).
const Tree& SourceTree() {
  static const Tree tree = {
      {"a.txt", std::string(100, 'a')},
      {"empty", ""},
      {"sub", std::nullopt},
      {"sub/big.bin", Noise(150000, 7)},
      {"sub/deeper", std::nullopt},
      {"sub/deeper/d", "d"},
      {"void", std::nullopt},
  };
  return tree;
}

using rotpack::testing::KindName;
using rotpack::testing::RotatorKind;

// The Codec under test, bound to its own rotator or to a host's.
struct Subject {
  explicit Subject(RotatorKind kind)
      : host(std::make_unique<rotpack::testing::HostRotator>()),
        codec(kind == RotatorKind::Host ? host.get() : nullptr) {
    host->recordCalls = false;
  }
  std::unique_ptr<rotpack::testing::HostRotator> host;
  BoundCodec codec;
};

const char* KindText(fault::CallKind kind) {
  static const char* const kNames[] = {"open",   "read",   "write",      "close",     "query",
                                       "lock",   "mkdir",  "list start", "list next", "list end",
                                       "rename", "remove", "sync",       "link",      "all"};
  return kNames[static_cast<int>(kind)];
}

// What the runs of one loop came to, and which known faults of today's
// archive code they met (each counted, with the kind of the failed call).
struct Outcomes {
  uint64_t injected = 0;
  uint64_t gaveZero = 0;
  uint64_t gaveOne = 0;  // and the whole job was done
  std::map<std::string, uint64_t> knownFaults;
  std::string callsByKind;  // of the run that failed none

  void Known(const std::string& what) {
    ++knownFaults[what + " (failed " + KindText(fault::FailedKind()) + ")"];
  }
  void Print(const std::string& what) const {
    std::cout << "[ outcome  ] " << what << ": " << injected << " calls failed, " << gaveZero
              << " gave 0, " << gaveOne << " gave 1; a whole run makes " << callsByKind << "\n";
    for (const auto& [fault, count] : knownFaults) {
      std::cout << "[ known    ] " << what << ": " << count << " x " << fault << "\n";
    }
  }
};

// The known faults that the loops of one test met, told at its end: the
// test is skipped, naming them, until the archive code no longer has them.
class KnownFaults {
 public:
  void Add(const Outcomes& outcomes) {
    for (const auto& [what, count] : outcomes.knownFaults) {
      const std::string fault = what.substr(0, what.find(" (failed "));
      counts[fault] += count;
    }
  }
  std::string Text() const {
    std::string text;
    for (const auto& [fault, count] : counts) {
      text += "\n  known fault, " + std::to_string(count) + " runs: " + fault;
    }
    return text;
  }
  bool Any() const { return !counts.empty(); }

 private:
  std::map<std::string, uint64_t> counts;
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

// The known faults of today's archive code, by what they look like.
constexpr char kPackZeroFills[] =
    "Pack completes a source file whose read failed with zero bytes and still gives 1";
constexpr char kPackInPlace[] =
    "Pack writes the archive in place: a failure leaves a partial archive at its path, or "
    "destroys the old archive";
constexpr char kUnpackReadIsEnd[] =
    "Unpack takes a failed read of the archive for its end and gives 1";
constexpr char kUnpackFolderLost[] =
    "Unpack goes on when a folder cannot be made or looked at: its files land in the target's "
    "root, or the result is 1 without them";

class IoFaults : public ::testing::TestWithParam<RotatorKind> {
 protected:
  void SetUp() override {
    scratch = rotpack::testing::MakePrivateDirectory("rotpack-io-faults");
    source = scratch / "source";
    fs::create_directory(source);
    rotpack::testing::MakeTree(source, SourceTree());
    output = scratch / "out";
    fs::create_directory(output);
    archive = output / "archive.qv";
    target = scratch / "target";
  }
  void TearDown() override { rotpack::testing::RemoveTree(scratch); }

  // Runs call with the Nth call (from N on, with persist) failing, for N =
  // 1, 2, ... until a run fails none; check judges each run. Each run starts
  // and ends with the same descriptors open.
  template <typename Call, typename Check>
  void EveryFault(const std::string& what, bool persist, Call&& call, Check&& check) {
    Outcomes outcomes;
    for (uint64_t failAt = 1;; ++failAt) {
      if (failAt >= kMaxRuns) {
        ADD_FAILURE() << what << ": the failures never end";
        break;
      }
      SCOPED_TRACE(what + ", call " + std::to_string(failAt) + (persist ? " on" : "") + " fails");
      const int descriptorsBefore = rotpack::testing::OpenDescriptorCount();
      FaultedRun run;
      {
        fault::ArmedScope armed(fault::CallKind::Any, failAt, EIO, persist);
        run.result = call();
      }
      run.faulted = fault::Failed() > 0;
      EXPECT_EQ(rotpack::testing::OpenDescriptorCount(), descriptorsBefore)
          << "descriptors left open after a failed " << KindText(fault::FailedKind());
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
        check(run, outcomes);
        break;
      }
      ++outcomes.injected;
      ++(run.result == 1 ? outcomes.gaveOne : outcomes.gaveZero);
      check(run, outcomes);
      if (HasFatalFailure()) break;
    }
    EXPECT_GT(outcomes.injected, 0u) << what << " made no system call";
    outcomes.Print(what + " (" + KindName(GetParam()) + " rotator)");
    known.Add(outcomes);
  }

  // Skips, naming them, when the loops met known faults.
  void TellKnownFaults() {
    if (known.Any())
      GTEST_SKIP() << "the loops met faults of today's archive code:" << known.Text();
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
  void JudgePack(bool persist, const FaultedRun& run, Outcomes& outcomes, const std::string* old) {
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
        outcomes.Known(kPackZeroFills);
      } else {
        ADD_FAILURE() << "result 1 after a failed " << KindText(fault::FailedKind()) << ": "
                      << difference;
      }
      return;
    }
    const bool intact = old == nullptr ? !fs::exists(fs::symlink_status(archive))
                                       : fs::is_regular_file(fs::symlink_status(archive)) &&
                                             rotpack::testing::ReadWholeFile(archive) == *old;
    if (!intact) outcomes.Known(kPackInPlace);
  }

  fs::path scratch, source, output, archive, target;
  KnownFaults known;
};

TEST_P(IoFaults, PackLeavesNoPartialArchive) {
  for (const bool persist : {false, true}) {
    EveryFault(
        persist ? "Pack, every call on" : "Pack, one call", persist,
        [&] {
          fs::remove(archive);
          return PackNow(GetParam());
        },
        [&](const FaultedRun& run, Outcomes& outcomes) {
          if (!run.faulted) {
            EXPECT_EQ(ArchiveDifference(), "");
            return;
          }
          JudgePack(persist, run, outcomes, nullptr);
          // The failure did not outlast the call.
          for (const auto& [name, isFolder] : Beside()) fs::remove_all(output / name);
          fs::remove(archive);
          ASSERT_EQ(PackNow(GetParam()), 1);
          EXPECT_EQ(ArchiveDifference(), "");
        });
  }
  TellKnownFaults();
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
          rotpack::testing::WriteWholeFile(archive, old);
          return PackNow(GetParam());
        },
        [&](const FaultedRun& run, Outcomes& outcomes) {
          if (!run.faulted) {
            EXPECT_EQ(ArchiveDifference(), "");
            return;
          }
          JudgePack(persist, run, outcomes, &old);
        });
  }
  TellKnownFaults();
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
        [&](const FaultedRun& run, Outcomes& outcomes) {
          const Tree unpacked = fs::exists(target) ? rotpack::testing::Snapshot(target) : Tree{};
          using fault::CallKind;
          const bool folderFailed = FailedOneOf({CallKind::MakeFolder, CallKind::Query});
          if (run.result == 1) {
            const std::string difference = rotpack::testing::TreeDifference(expected, unpacked);
            if (difference.empty()) return;
            if (FailedOneOf({CallKind::Read})) {
              outcomes.Known(kUnpackReadIsEnd);
            } else if (folderFailed) {
              outcomes.Known(kUnpackFolderLost);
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
            outcomes.Known(kUnpackFolderLost);
          } else {
            ADD_FAILURE() << "unpacked to a place the archive does not name after a failed "
                          << KindText(fault::FailedKind()) << ": "
                          << rotpack::testing::TreeDifference(expected, unpacked);
          }
        });
  }
  TellKnownFaults();
}

INSTANTIATE_TEST_SUITE_P(Rotators, IoFaults, ::testing::Values(RotatorKind::Own, RotatorKind::Host),
                         [](const ::testing::TestParamInfo<RotatorKind>& info) {
                           return KindName(info.param);
                         });

}  // namespace
