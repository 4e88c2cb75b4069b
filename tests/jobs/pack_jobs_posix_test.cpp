// Packing with more threads than the caller's: workers read the files ahead
// and the archive is written behind the rotation, yet the archive is the one
// a single thread writes, byte for byte, and the observer hears the same
// events in the same order (what is packed, what is left out and why, the
// bytes done). A stop leaves nothing behind, and failing system calls end
// as they do on one thread.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/events/archive_observer.h"
#include "archive/pack/pack.h"
#include "buffer/byte_buffer.h"
#include "support/fault_seam.h"
#include "support/fault_sweep.h"
#include "support/same_as_one_thread.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
namespace fault = rotpack::platform::fault;
using namespace rotpack;
using rotpack::testing::Tree;

constexpr char kPassword[] = "many hands";

using rotpack::testing::Noise;

const char* ReasonText(LeftOutReason reason) {
  static const char* const kNames[] = {
      "cannot open", "held",        "path too long", "too large",   "refused name",
      "not regular", "link loop",   "too many",      "cannot list", "is archive",
      "changed",     "read failed", "not utf-8"};
  return kNames[static_cast<int>(reason)];
}

// Every event, as text, in the order it came.
class RecordingObserver final : public ArchiveObserver {
 public:
  void FolderPacked(const char* path) override { events.push_back("folder " + std::string(path)); }
  void FilePacked(const char* path, uint64_t size) override {
    events.push_back("file " + std::string(path) + " " + std::to_string(size));
  }
  void LeftOut(const char* path, bool isFolder, LeftOutReason reason) override {
    // The archive's temporary file has a new name in every run, and so its
    // own place in the listing of its folder.
    if (reason == LeftOutReason::IsArchive) {
      ++archivesLeftOut;
      return;
    }
    events.push_back("left " + std::string(path) + (isFolder ? " (folder) " : " ") +
                     ReasonText(reason));
  }
  void BytesDone(uint64_t bytes) override { events.push_back("bytes " + std::to_string(bytes)); }
  bool Cancelled() override { return ++polls == cancelAtPoll; }
  bool WantsTotals() override { return wantsTotals; }
  void TotalsFound(uint64_t files, uint64_t bytes) override {
    events.push_back("totals " + std::to_string(files) + " " + std::to_string(bytes));
  }

  std::vector<std::string> events;
  bool wantsTotals = false;
  int archivesLeftOut = 0;
  int polls = 0;
  int cancelAtPoll = 0;  // 0: never
};

struct PackRun {
  uint8_t result = 0;
  PackOutcome outcome = PackOutcome::NoMemory;
  std::string archive;  // its bytes; empty when none was left
  std::vector<std::string> events;
  int archivesLeftOut = 0;
};

PackRun Pack(const fs::path& source, const fs::path& archive, unsigned jobs, int cancelAtPoll = 0,
             bool portableNames = false, size_t keptNamesBudget = KeptFiles::kDefaultBudget,
             bool wantsTotals = false) {
  RecordingObserver observer;
  observer.cancelAtPoll = cancelAtPoll;
  observer.wantsTotals = wantsTotals;
  ByteBuffer* staging = ByteBuffer::Create();
  PackRequest request;
  const std::string sourcePath = source.string();
  const std::string archivePath = archive.string();
  request.sourcePath = sourcePath.c_str();
  request.archivePath = archivePath.c_str();
  request.password = kPassword;
  request.observer = &observer;
  request.keepGoing = true;
  request.jobs = jobs;
  request.portableNames = portableNames;
  request.keptNamesBudget = keptNamesBudget;
  PackRun run;
  run.result = PackArchive(staging, nullptr, request, &run.outcome);
  staging->Release();
  if (fs::exists(archive)) run.archive = rotpack::testing::ReadFile(archive);
  run.events = std::move(observer.events);
  run.archivesLeftOut = observer.archivesLeftOut;
  return run;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class PackJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = rotpack::testing::MakePrivateDirectory("rotpack-pack-jobs");
    source = scratch / "source";
    output = scratch / "out";
    fs::create_directories(source);
    fs::create_directories(output);
    archive = output / "archive.qv";
  }
  void TearDown() override {
    for (int descriptor : held) close(descriptor);
    rotpack::testing::RemoveTree(scratch);
  }

  // A file another program holds open without sharing, while the test runs.
  void Hold(const fs::path& path) {
    const int descriptor = open(path.c_str(), O_RDONLY);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(flock(descriptor, LOCK_EX | LOCK_NB), 0);
    held.push_back(descriptor);
  }

  // Packs with each job count and expects from each what one thread gives.
  void ExpectSameAsOneThread(const fs::path& what) {
    const PackRun alone = rotpack::testing::ExpectSameAsOneThread(
        [&](unsigned jobs) {
          fs::remove(archive);
          return Pack(what, archive, jobs, 0, portableNames);
        },
        [](const PackRun& run, const PackRun& alone) {
          EXPECT_EQ(run.result, 1);
          EXPECT_EQ(run.outcome, PackOutcome::Packed);
          EXPECT_TRUE(run.archive == alone.archive) << "the archives differ";
          EXPECT_EQ(Joined(run.events), Joined(alone.events));
          EXPECT_EQ(run.archivesLeftOut, alone.archivesLeftOut);
        });
    EXPECT_EQ(alone.result, 1);
    EXPECT_FALSE(alone.archive.empty());
  }

  // Whether the archive unpacks into exactly what the source holds.
  std::string UnpackDifference() {
    const Tree expected = rotpack::testing::Snapshot(source);
    const fs::path check = scratch / "check";
    {
      rotpack::testing::BoundCodec codec;
      rotpack::testing::StandardErrorCapture quiet;
      if (codec->Unpack(archive.c_str(), check.c_str(), kPassword) != 1) return "no unpack";
    }
    const std::string difference =
        rotpack::testing::TreeDifference(expected, rotpack::testing::Snapshot(check));
    rotpack::testing::RemoveTree(check);
    return difference;
  }

  fs::path scratch, source, output, archive;
  std::vector<int> held;
  bool portableNames = false;  // the tool's way of storing names
};

// Sizes at and around 256 KiB and the 1 MiB of the writer's chunks and the
// workers' pieces, one file past what a file may have in flight (8 MiB) and
// one past what all files together may (32 MiB); empty files and folders.
TEST_F(PackJobs, FilesAcrossEveryBoundGiveTheSameArchive) {
  Tree tree = {{"empty", std::nullopt},
               {"deep/er/still/empty", std::nullopt},
               {"zero", ""},
               {"deep/zero", ""},
               {"deep/er/one", "1"}};
  const size_t kSizes[] = {(256 << 10) - 1, 256 << 10,     (256 << 10) + 1, (1 << 20) - 1, 1 << 20,
                           (1 << 20) + 1,   (8 << 20) + 7, (3 << 20) + 555, (33 << 20) + 3};
  uint32_t seed = 1;
  for (const size_t size : kSizes) {
    tree["sizes/f" + std::to_string(size)] = Noise(size, seed++);
  }
  rotpack::testing::MakeTree(source, tree);
  ExpectSameAsOneThread(source);
  EXPECT_EQ(UnpackDifference(), "");
}

// Many more files than are read ahead at once, and folders between them.
TEST_F(PackJobs, ManySmallFilesGiveTheSameArchive) {
  Tree tree;
  for (int i = 0; i < 3000; ++i) {
    tree["d" + std::to_string(i % 37) + "/f" + std::to_string(i)] =
        Noise(static_cast<size_t>(i * 7 % 3000), static_cast<uint32_t>(i));
  }
  tree["lonely/empty"] = std::nullopt;
  rotpack::testing::MakeTree(source, tree);
  ExpectSameAsOneThread(source);
  EXPECT_EQ(UnpackDifference(), "");
}

TEST_F(PackJobs, ASingleFileGivesTheSameArchive) {
  rotpack::testing::WriteFile(source / "alone.bin", Noise((5 << 20) + 3, 9));
  ExpectSameAsOneThread(source / "alone.bin");
}

// A host that asks hears once, before any file is packed, what the tree
// holds: every file, those past what a listing keeps too, and the bytes of
// the regular ones (through links); folders and the dangling link add none.
// A host that does not ask hears nothing of it.
TEST_F(PackJobs, TotalsAreToldOnceBeforeAnyFileWhenAsked) {
  Tree tree = {{"one", "1"}, {"zero", ""}, {"empty/folder", std::nullopt}};
  uint64_t files = 2;
  uint64_t bytes = 1;
  // More names than one listing keeps (64 KiB of them).
  for (int i = 0; i < 1500; ++i) {
    tree["crowd/" + std::string(60, 'n') + std::to_string(i)] = std::string(i % 5, 'x');
    ++files;
    bytes += i % 5;
  }
  tree["deep/er/big"] = Noise((3 << 20) + 11, 4);
  ++files;
  bytes += (3 << 20) + 11;
  rotpack::testing::MakeTree(source, tree);
  fs::create_symlink("deep/er/big", source / "to-big");
  fs::create_symlink("nowhere", source / "dangling");
  files += 2;
  bytes += (3 << 20) + 11;
  const std::string expected = "totals " + std::to_string(files) + " " + std::to_string(bytes);
  for (const unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(jobs);
    fs::remove(archive);
    const PackRun run = Pack(source, archive, jobs, 0, false, KeptFiles::kDefaultBudget, true);
    ASSERT_EQ(run.outcome, PackOutcome::Packed);
    size_t told = 0;
    size_t firstFile = run.events.size();
    size_t totalsAt = run.events.size();
    for (size_t i = 0; i < run.events.size(); ++i) {
      const std::string& event = run.events[i];
      if (event.rfind("totals ", 0) == 0) {
        ++told;
        totalsAt = i;
        EXPECT_EQ(event, expected);
      } else if (firstFile == run.events.size() &&
                 (event.rfind("file ", 0) == 0 || event.rfind("bytes ", 0) == 0)) {
        firstFile = i;
      }
    }
    EXPECT_EQ(told, 1u);
    EXPECT_LT(totalsAt, firstFile);
    fs::remove(archive);
    const std::string events = Joined(Pack(source, archive, jobs).events);
    EXPECT_EQ(events.find("totals"), std::string::npos) << events;
  }
}

// Many more folders than are listed ahead at once, wide and deep, with a
// link back up the tree and folders left out on the way: the folder table,
// and so the archive, is the one a single thread builds.
TEST_F(PackJobs, ManyFoldersGiveTheSameArchive) {
  Tree tree;
  for (int i = 0; i < 12; ++i) {
    for (int j = 0; j < 60; ++j) {
      const std::string folder = "w" + std::to_string(i) + "/s" + std::to_string(j);
      tree[folder + (j % 9 == 0 ? "/f" : "/deeper/still")] =
          j % 9 == 0 ? std::optional<std::string>(Noise(static_cast<size_t>(j * 31), j))
                     : std::nullopt;
    }
  }
  tree["w3/with:colon/inside"] = "refused";
  rotpack::testing::MakeTree(source, tree);
  fs::create_directory_symlink("../..", source / "w5" / "s7" / "back");
  ExpectSameAsOneThread(source);
  const std::string events = Joined(Pack(source, archive, 4).events);
  for (const char* expected :
       {"left w3\\with:colon (folder) refused name", "left w5\\s7\\back (folder) link loop"}) {
    EXPECT_NE(events.find(expected), std::string::npos) << expected << " in\n" << events;
  }
}

// The scan keeps the names it lists within a budget, and a folder past it is
// listed again as it is packed, entry by entry: whichever way a folder's
// files come, at any job count, the archive and what is told are the same.
TEST_F(PackJobs, FoldersListedAgainGiveTheSameArchive) {
  Tree tree = {{"a/held", "held"},
               {"a/with:colon", "colon"},
               {"a/with\\backslash", "backslash"},
               {"empty/folder", std::nullopt}};
  for (int i = 0; i < 700; ++i) {
    tree["d" + std::to_string(i % 7) + "/f" + std::to_string(i)] =
        Noise(static_cast<size_t>(i * 13 % 5000), static_cast<uint32_t>(i));
  }
  for (int i = 0; i < 1500; ++i) tree["wide/file-with-a-longer-name-" + std::to_string(i)] = "";
  rotpack::testing::MakeTree(source, tree);
  Hold(source / "a/held");
  fs::create_symlink("nowhere", source / "d3/dangling");
  const PackRun kept = Pack(source, archive, 1);
  ASSERT_EQ(kept.result, 1);
  // None kept, the first few folders' names, and all but the widest folder.
  for (const size_t budget : {size_t{0}, size_t{2000}, size_t{20000}}) {
    for (const unsigned jobs : {1u, 4u}) {
      SCOPED_TRACE("budget " + std::to_string(budget) + ", jobs " + std::to_string(jobs));
      fs::remove(archive);
      const PackRun run = Pack(source, archive, jobs, 0, false, budget);
      EXPECT_EQ(run.result, 1);
      EXPECT_TRUE(run.archive == kept.archive) << "the archives differ";
      EXPECT_EQ(Joined(run.events), Joined(kept.events));
    }
  }
  const std::string events = Joined(kept.events);
  for (const char* expected :
       {"left a\\held held", "left a\\with:colon refused name",
        "left a\\with/backslash refused name", "left d3\\dangling cannot open",
        "file wide\\file-with-a-longer-name-1499 0"}) {
    EXPECT_NE(events.find(expected), std::string::npos) << expected << " in\n" << events;
  }
}

// Everything that is left out is told where one thread tells it, with the
// same reason: a held file, a FIFO, names unpacking would refuse (one the
// listing already refuses), a path too long, the archive being written, a
// dangling link. Three names for one file are all packed, although a
// worker may find the file held by another name in flight.
TEST_F(PackJobs, WhatIsLeftOutIsToldInTheSameOrder) {
  rotpack::testing::MakeTree(source, {{"a/first", Noise(70000, 1)},
                                      {"a/held", "held"},
                                      {"a/with:colon", "colon"},
                                      {"a/with\\backslash", "backslash"},
                                      {"b/linked", Noise(3 << 20, 2)},
                                      {"b/after", Noise(1000, 3)},
                                      {"c/last", "last"}});
  Hold(source / "a/held");
  ASSERT_EQ(mkfifo((source / "a/fifo").c_str(), 0600), 0);
  fs::create_hard_link(source / "b/linked", source / "b/linked again");
  fs::create_hard_link(source / "b/linked", source / "c/linked too");
  fs::create_symlink("nowhere", source / "c/dangling");
  fs::path deep = source / "c";
  for (int i = 0; i < 3; ++i) deep /= std::string(80, static_cast<char>('p' + i));
  fs::create_directories(deep);
  rotpack::testing::WriteFile(deep / (std::string(40, 'x') + ".txt"), "far");
  // The archive goes into the tree itself.
  archive = source / "c" / "archive.qv";

  ExpectSameAsOneThread(source);
  fs::remove(archive);
  const PackRun run = Pack(source, archive, 8);
  const std::string events = Joined(run.events);
  for (const char* expected :
       {"left a\\held held", "left a\\fifo not regular", "left a\\with:colon refused name",
        "left a\\with/backslash refused name", "left c\\dangling cannot open", "path too long",
        "file b\\linked again 3145728", "file c\\linked too 3145728"}) {
    EXPECT_NE(events.find(expected), std::string::npos) << expected << " in\n" << events;
  }
  // An archive written unnamed until whole is not in the tree to be found;
  // one written under a temporary name is found, and left out.
  EXPECT_LE(run.archivesLeftOut, 1);
}

// The tool's portable names: a folder whose name is not UTF-8 is left out
// with everything in it, the folder ids after it closed up, and a file whose
// name is not UTF-8 is left out, in the order one thread tells them.
TEST_F(PackJobs, PortableNamesLeaveOutTheSameAsOneThread) {
  rotpack::testing::MakeTree(source, {{"a/caf\xC3\xA9", Noise(5000, 4)},
                                      {"b\xE9/inside", Noise(300000, 5)},
                                      {"b\xE9/deeper/too", "too"},
                                      {"c/bad\xFFname", "bad"},
                                      {"c/\xE6\x97\xA5\xE6\x9C\xAC", Noise(2 << 20, 6)},
                                      {"d/last", "last"}});
  portableNames = true;
  ExpectSameAsOneThread(source);
  const std::string events = Joined(Pack(source, archive, 4, 0, true).events);
  for (const char* expected : {"left b\xE9 (folder) not utf-8", "left c\\bad\xFFname not utf-8"}) {
    EXPECT_NE(events.find(expected), std::string::npos) << expected << " in\n" << events;
  }
  EXPECT_EQ(events.find("inside"), std::string::npos) << events;
}

// A stop part way, through the observer: the call fails as stopped, and
// neither an archive nor a temporary file is left; an old archive stays.
TEST_F(PackJobs, AStopLeavesNothingBehind) {
  Tree tree = {{"big", Noise(24 << 20, 5)}};
  for (int i = 0; i < 600; ++i) tree["small/f" + std::to_string(i)] = Noise(2000, i);
  rotpack::testing::MakeTree(source, tree);
  for (const bool old : {false, true}) {
    for (const unsigned jobs : {1u, 2u, 8u}) {
      for (const int poll : {1, 3, 12}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs) + ", stop at poll " + std::to_string(poll) +
                     (old ? ", over an old archive" : ""));
        fs::remove(archive);
        if (old) rotpack::testing::WriteFile(archive, "old");
        const int descriptors = rotpack::testing::OpenDescriptorCount();
        const PackRun run = Pack(source, archive, jobs, poll);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.outcome, PackOutcome::Cancelled);
        EXPECT_TRUE(run.archive == (old ? "old" : ""))
            << run.archive.size() << " bytes at the path";
        EXPECT_EQ(rotpack::testing::ListDirectory(output).size(), old ? 1u : 0u);
        EXPECT_EQ(rotpack::testing::OpenDescriptorCount(), descriptors);
      }
    }
  }
}

// The Nth system call fails (or every call from the Nth on), for N = 1, 2,
// ... until none does, with four threads: a result of 1 only with the whole
// tree in the archive (or a file or folder skipped that could not be opened
// or listed), a result of 0 with no archive and nothing beside it, and no
// descriptor left open.
TEST_F(PackJobs, FailingSystemCallsEndAsOnOneThread) {
  const Tree tree = {
      {"a.txt", std::string(100, 'a')},    {"empty", ""},         {"sub", std::nullopt},
      {"sub/big.bin", Noise(150000, 7)},   {"sub/deeper/d", "d"}, {"sub/deeper", std::nullopt},
      {"sub/more.bin", Noise(1500000, 8)}, {"void", std::nullopt}};
  rotpack::testing::MakeTree(source, tree);
  for (const bool persist : {false, true}) {
    const std::string what = persist ? "every call from the failing one on" : "one call";
    rotpack::testing::SweepFailures(what, 5000, [&](uint64_t failAt) {
      fs::remove(archive);
      uint8_t result = 0;
      PackOutcome outcome = PackOutcome::NoMemory;
      bool faulted = false;
      fault::CallKind kind = fault::CallKind::Any;
      {
        RecordingObserver observer;
        ByteBuffer* staging = ByteBuffer::Create();
        PackRequest request;
        const std::string sourcePath = source.string();
        const std::string archivePath = archive.string();
        request.sourcePath = sourcePath.c_str();
        request.archivePath = archivePath.c_str();
        request.password = kPassword;
        request.observer = &observer;
        request.jobs = 4;
        {
          fault::ArmedScope armed(fault::CallKind::Any, failAt, EIO, persist);
          result = PackArchive(staging, nullptr, request, &outcome);
        }
        staging->Release();
        faulted = fault::Failed() > 0;
        kind = fault::FailedKind();
      }
      if (!faulted) {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(UnpackDifference(), "");
        return false;
      }
      if (!persist && kind != fault::CallKind::Remove) {
        auto beside = rotpack::testing::ListDirectory(output);
        beside.erase(archive.filename().string());
        EXPECT_TRUE(beside.empty()) << "left beside the archive";
      }
      if (result == 1) {
        const std::string difference = UnpackDifference();
        const bool skipped = kind == fault::CallKind::ListStart ||
                             kind == fault::CallKind::ListNext || kind == fault::CallKind::Query ||
                             kind == fault::CallKind::Open || kind == fault::CallKind::Lock;
        EXPECT_TRUE(difference.empty() || skipped) << difference;
      } else if (outcome == PackOutcome::NotSynced) {
        // Renamed into place, but its folder could not be opened or synced:
        // it is whole.
        EXPECT_TRUE(kind == fault::CallKind::Sync || kind == fault::CallKind::Open);
        EXPECT_EQ(UnpackDifference(), "");
      } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(archive))) << "an archive after a failure";
      }
      for (const auto& [name, isFolder] : rotpack::testing::ListDirectory(output)) {
        fs::remove_all(output / name);
      }
      // One faulty run is enough to see: the rest would repeat it.
      return !HasFailure();
    });
  }
}

}  // namespace
