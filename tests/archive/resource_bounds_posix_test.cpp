// Archives that claim more than they hold: a huge folder table, a name of
// 65535 bytes, a file of 4 GiB - 1 bytes, with no data behind the claim, or
// only a little. Unpack must refuse them or end where the data ends, without
// allocating more than a few MiB: the peak of live library allocations is
// measured through the replaced operator new (support/counting_allocator.h).
// And archives of 65535 folders, flat and nested as deep as a chain can be,
// unpack within the suite; the time each took is printed, not asserted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "lists/records.h"
#include "support/archive_model.h"
#include "support/counting_allocator.h"
#include "support/host_objects.h"
#include "support/rotator_kind.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
namespace model = rotpack::testing::model;
namespace allocation = rotpack::testing::allocation;
using model::Bytes;
using model::FileEntry;
using model::FolderEntry;
using model::PlainStream;
using rotpack::testing::BoundCodec;

constexpr char kPassword[] = "resource bounds";
using rotpack::testing::kMessageStart;
// A few MiB: the own-rotator path reads in runs of 256 KiB, and every open
// file has a buffer of 64 KiB.
constexpr size_t kFewMebibytes = 4u << 20;

using rotpack::testing::RotatorKind;

struct Outcome {
  size_t fill = 0;  // zero bytes that completed the last block
  uint8_t result = 0;
  bool message = false;
  size_t peakBytes = 0;
  rotpack::testing::Tree tree;
};

class ResourceBounds : public ::testing::TestWithParam<RotatorKind> {
 protected:
  void SetUp() override {
    scratch = rotpack::testing::MakePrivateDirectory("rotpack-bounds");
    archive = scratch / "archive";
    target = scratch / "target";
  }
  void TearDown() override { rotpack::testing::RemoveTree(scratch); }

  // Scrambles plain, completed with zero bytes to a block boundary so that
  // the archive ends where the claim stands, and unpacks it.
  Outcome Unpack(const Bytes& plain, const std::string& what) {
    Bytes padded = plain;
    padded.resize(model::ScrambledLength(kPassword, plain.size()), 0);
    const Bytes bytes = model::Scramble(kPassword, padded);
    rotpack::testing::WriteFile(archive, bytes.data(), bytes.size());
    rotpack::testing::RemoveTree(target);

    rotpack::testing::HostRotator host;
    host.recordCalls = false;
    BoundCodec codec(GetParam() == RotatorKind::Host ? &host : nullptr);
    Outcome outcome;
    outcome.fill = padded.size() - plain.size();
    rotpack::testing::StandardErrorCapture capture;
    allocation::ResetPeak();
    const size_t before = allocation::counters.liveBytes;
    const auto start = std::chrono::steady_clock::now();
    outcome.result = codec->Unpack(archive.c_str(), target.c_str(), kPassword);
    const auto took = std::chrono::steady_clock::now() - start;
    outcome.peakBytes = allocation::counters.peakBytes - before;
    outcome.message = capture.Finish().find(kMessageStart) != std::string::npos;
    outcome.tree = rotpack::testing::Snapshot(target);
    std::cout << "[ measured ] " << what << " ("
              << (GetParam() == RotatorKind::Own ? "own" : "host") << " rotator): result "
              << int{outcome.result} << ", peak " << outcome.peakBytes << " bytes live, "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    return outcome;
  }

  fs::path scratch, archive, target;
};

INSTANTIATE_TEST_SUITE_P(Rotators, ResourceBounds,
                         ::testing::Values(RotatorKind::Own, RotatorKind::Host),
                         [](const ::testing::TestParamInfo<RotatorKind>& info) {
                           return info.param == RotatorKind::Own ? "Own" : "Host";
                         });

TEST_P(ResourceBounds, HugeFolderTableClaims) {
  // The largest table 65535 folders can fill, and more than that.
  const uint32_t largest = 65535u * (6u + 259u);
  struct Claim {
    const char* what;
    uint32_t tableLength;
    size_t bytesBehind;  // of folder entries actually present
    uint8_t result;
  };
  const Claim claims[] = {
      {"table of 4 GiB - 1 claimed, nothing behind", 0xFFFFFFFFu, 0, 0},
      {"table of 2 GiB claimed, nothing behind", 0x80000000u, 0, 0},
      {"largest table claimed, nothing behind", largest, 0, 0},
      {"largest table claimed, 64 KiB behind", largest, 1u << 16, 0},
  };
  for (const Claim& claim : claims) {
    SCOPED_TRACE(claim.what);
    PlainStream stream;
    stream.Header().U32(claim.tableLength);
    // Entries of a 6-byte fixed part and a 10-byte name.
    for (size_t at = 0; at + 16 <= claim.bytesBehind; at += 16) {
      const auto id = static_cast<uint16_t>(at / 16 + 1);
      stream.U16(0).U16(id).U16(10).Raw(std::string(10, 'f'));
    }
    const Outcome outcome = Unpack(stream.bytes(), claim.what);
    // A claim beyond any table is refused at once; a possible one is refused
    // when the archive ends inside the table.
    EXPECT_EQ(outcome.result, claim.result);
    EXPECT_EQ(outcome.message, claim.result == 0);
    EXPECT_TRUE(outcome.tree.empty());
    // Only what arrived is held, the entries read so far and the bytes of
    // the one waiting: the table is never allocated for its claim.
    const size_t entries = claim.bytesBehind / 16;
    EXPECT_LT(outcome.peakBytes, kFewMebibytes + 3 * claim.bytesBehind +
                                     entries * (sizeof(rotpack::FolderRecord) + 64));
  }
}

TEST_P(ResourceBounds, NameOf65535Bytes) {
  // A file entry's name, then a folder entry's, with no name bytes behind.
  PlainStream file;
  file.Header().Table({}).TableReserved().U16(0).U16(65535).U32(1);
  Outcome outcome = Unpack(file.bytes(), "file name of 65535 bytes claimed");
  EXPECT_EQ(outcome.result, 0);
  EXPECT_TRUE(outcome.message);
  EXPECT_TRUE(outcome.tree.empty());
  EXPECT_LT(outcome.peakBytes, kFewMebibytes);

  PlainStream folder;
  folder.Header().U32(6 + 65535).U16(0).U16(1).U16(65535).Raw(std::string(100, 'n'));
  outcome = Unpack(folder.bytes(), "folder name of 65535 bytes claimed");
  EXPECT_EQ(outcome.result, 0);
  EXPECT_TRUE(outcome.message);
  EXPECT_TRUE(outcome.tree.empty());
  EXPECT_LT(outcome.peakBytes, kFewMebibytes);

  // The whole name there: still refused, since no record can hold it.
  PlainStream whole;
  whole.Header().Table({{0, 1, std::string(65535, 'n')}}).TableReserved();
  outcome = Unpack(whole.bytes(), "folder name of 65535 bytes present");
  EXPECT_EQ(outcome.result, 0);
  EXPECT_TRUE(outcome.message);
  EXPECT_TRUE(outcome.tree.empty());
  EXPECT_LT(outcome.peakBytes, kFewMebibytes);
}

TEST_P(ResourceBounds, FileOfFourGibibytesLessOne) {
  for (const size_t behind : {size_t{0}, size_t{100000}}) {
    const std::string what =
        "file of 4 GiB - 1 claimed, " + std::to_string(behind) + " bytes behind";
    SCOPED_TRACE(what);
    PlainStream stream;
    stream.Header().Table({}).TableReserved();
    stream.File({0, "first", "complete"});
    stream.File({0, "big", std::string(behind, 'b'), std::nullopt, 0xFFFFFFFFu});
    const Outcome outcome = Unpack(stream.bytes(), what);
    // The archive ends inside the file's data: reported, and what came
    // before stays complete; the big file holds what arrived (the zero fill
    // of the last block included).
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.message);
    const rotpack::testing::Tree expected = {
        {"first", "complete"}, {"big", std::string(behind, 'b') + std::string(outcome.fill, '\0')}};
    EXPECT_EQ(rotpack::testing::TreeDifference(expected, outcome.tree), "");
    // File data passes through: nothing grows with the claim or the data.
    EXPECT_LT(outcome.peakBytes, kFewMebibytes);
  }
}

// The most folders an archive can carry, each with its own entry.
TEST_P(ResourceBounds, SixtyFiveThousandFlatFoldersUnpack) {
  std::vector<FolderEntry> folders;
  for (uint32_t id = 1; id <= 65535; ++id) {
    // Appended, not "f" + to_string: g++ 12 warns falsely (-Wrestrict) on that.
    std::string name = "f";
    name += std::to_string(id);
    folders.push_back({0, static_cast<uint16_t>(id), name});
  }
  const Bytes plain = model::PlainArchive(folders, {{65535, "last", "in the last folder"}});
  const Outcome outcome = Unpack(plain, "65535 folders side by side");
  EXPECT_EQ(outcome.result, 1);
  EXPECT_FALSE(outcome.message);
  EXPECT_EQ(outcome.tree.size(), 65536u);
  EXPECT_EQ(outcome.tree.count("f65535/last"), 1u);
}

// Every folder inside the one before: only the first levels fit the path
// buffers, but every folder is resolved, and none may cost a walk of the
// whole chain.
TEST_P(ResourceBounds, SixtyFiveThousandNestedFoldersUnpack) {
  std::vector<FolderEntry> folders;
  for (uint32_t id = 1; id <= 65535; ++id) {
    folders.push_back({static_cast<uint16_t>(id - 1), static_cast<uint16_t>(id), "d"});
  }
  const Bytes plain = model::PlainArchive(folders, {{1, "top", "in the first folder"}});
  const Outcome outcome = Unpack(plain, "65535 folders each inside the one before");
  EXPECT_EQ(outcome.result, 1);
  EXPECT_FALSE(outcome.message);
  EXPECT_EQ(outcome.tree.count("d/top"), 1u);
  // As deep as 260-byte paths go below the target, and no deeper: a folder
  // is created through its path and a trailing backslash, 259 bytes at most.
  const size_t levels = (258 - target.string().size()) / 2;
  std::string deepest = "d";
  for (size_t level = 1; level < levels; ++level) deepest += "/d";
  EXPECT_EQ(outcome.tree.count(deepest), 1u) << deepest.size();
  EXPECT_EQ(outcome.tree.count(deepest + "/d"), 0u);
}

}  // namespace
