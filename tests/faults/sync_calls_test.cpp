// The syncs that make a replacement durable, counted and failed through the
// fault seam on both systems (fdatasync, fsync of the folder, syncfs on
// Linux; FlushFileBuffers on Windows): the library's own Pack and Unpack
// make them, a request without them makes none, and a sync that fails before
// the rename leaves what stood there as it was.
#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#endif
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "archive/pack/pack.h"
#include "buffer/byte_buffer.h"
#include "support/archive_scratch.h"
#include "support/fault_seam.h"

namespace {

namespace fault = rotpack::platform::fault;
using rotpack::testing::ArchiveSession;
using rotpack::testing::Lib;
using rotpack::testing::RotatorKind;
using rotpack::testing::ScratchDir;
using rotpack::testing::Tree;

constexpr char kPassword[] = "on the disk";
#ifdef _WIN32
constexpr int kIoError = ERROR_WRITE_FAULT;
#else
constexpr int kIoError = EIO;
#endif

const Tree kNew = {{"a.txt", "the new a"},
                   {"sub", std::nullopt},
                   {"sub/b.bin", std::string(70000, 'b')},
                   {"sub/c", "c"}};
const Tree kOld = {{"a.txt", "the old a"},
                   {"sub", std::nullopt},
                   {"sub/b.bin", std::string(500, 'o')},
                   {"sub/c", "old c"}};

uint8_t PackDirectly(const ScratchDir& scratch, bool durable) {
  rotpack::ByteBuffer* staging = rotpack::ByteBuffer::Create();
  rotpack::PackRequest request;
  const std::string source = Lib(scratch / "src");
  const std::string archive = Lib(scratch / "out" / "a.qv");
  request.sourcePath = source.c_str();
  request.archivePath = archive.c_str();
  request.password = kPassword;
  request.durable = durable;
  const uint8_t result = rotpack::PackArchive(staging, nullptr, request);
  staging->Release();
  return result;
}

class SyncCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    rotpack::testing::MakeTree(scratch / "src", kNew);
    rotpack::testing::MakeTree(scratch / "old", kOld);
    std::filesystem::create_directories(scratch / "out");
    ArchiveSession session(RotatorKind::Own);
    ASSERT_EQ(session.Pack(scratch / "old", scratch / "out" / "a.qv", kPassword), 1);
    oldArchive = rotpack::testing::ReadFile(scratch / "out" / "a.qv");
  }
  void TearDown() override { fault::Disarm(); }

  ScratchDir scratch;
  std::string oldArchive;
};

TEST_F(SyncCalls, PackSyncsTheArchiveBeforeItReplacesTheOld) {
  ArchiveSession session(RotatorKind::Own);
  fault::Count();
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "out" / "a.qv", kPassword), 1);
  fault::Disarm();
  // Its data (and, on POSIX, its folder after the rename).
  EXPECT_GE(fault::Calls(fault::CallKind::Sync), 1u);
  EXPECT_EQ(rotpack::testing::Entries(scratch / "out"), std::vector<std::string>{"a.qv"});
  ASSERT_EQ(session.Unpack(scratch / "out" / "a.qv", scratch / "check", kPassword).result, 1);
  EXPECT_EQ(rotpack::testing::Snapshot(scratch / "check"), kNew);
}

// Windows syncs each replaced file; Linux syncs its file system once for
// the replacements waiting, and once at the end.
TEST_F(SyncCalls, UnpackSyncsEveryReplacedFile) {
  rotpack::testing::MakeTree(scratch / "target", kOld);
  ArchiveSession session(RotatorKind::Own);
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "new.qv", kPassword), 1);
  fault::Count();
  ASSERT_EQ(session.Unpack(scratch / "new.qv", scratch / "target", kPassword).result, 1);
  fault::Disarm();
#ifdef __linux__
  EXPECT_GE(fault::Calls(fault::CallKind::Sync), 2u);
#else
  EXPECT_GE(fault::Calls(fault::CallKind::Sync), 3u);
#endif
  EXPECT_EQ(rotpack::testing::Snapshot(scratch / "target"), kNew);
}

// No sync succeeds: no replacement is renamed over its old file, each is
// told, and nothing is left beside them.
TEST_F(SyncCalls, AFailingSyncKeepsTheOldFiles) {
  rotpack::testing::MakeTree(scratch / "target", kOld);
  ArchiveSession session(RotatorKind::Own);
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "new.qv", kPassword), 1);
  {
    fault::ArmedScope armed(fault::CallKind::Sync, 1, kIoError, true);
    EXPECT_EQ(session.Unpack(scratch / "new.qv", scratch / "target", kPassword).result, 0);
  }
  EXPECT_EQ(rotpack::testing::Snapshot(scratch / "target"), kOld);
}

TEST_F(SyncCalls, WithoutDurabilityNoneIsMade) {
  fault::Count();
  ASSERT_EQ(PackDirectly(scratch, false), 1);
  fault::Disarm();
  EXPECT_EQ(fault::Calls(fault::CallKind::Sync), 0u);
}

// The new archive's data cannot be synced: it never replaces the old one,
// and nothing of it is left.
TEST_F(SyncCalls, AFailingSyncKeepsTheOldArchive) {
  {
    fault::ArmedScope armed(fault::CallKind::Sync, 1, kIoError);
    EXPECT_EQ(PackDirectly(scratch, true), 0);
    EXPECT_EQ(fault::Failed(), 1u);
  }
  EXPECT_EQ(rotpack::testing::ReadFile(scratch / "out" / "a.qv"), oldArchive);
  EXPECT_EQ(rotpack::testing::Entries(scratch / "out"), std::vector<std::string>{"a.qv"});
}

}  // namespace
