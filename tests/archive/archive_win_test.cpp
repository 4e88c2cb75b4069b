// Packing and unpacking on Windows, where files are held without sharing and
// one folder has several spellings: drive letters, Wine's Z: drive for the
// Linux file system, a trailing backslash or none.
#include <gtest/gtest.h>
#include <rotpack/rotpack.h>

#include <map>
#include <string>

#include "support/archive_model.h"
#include "support/win_scratch.h"

using rotpack::testing::win32::ReadFile;
using rotpack::testing::win32::ReadTree;
using rotpack::testing::win32::ScratchDir;
using rotpack::testing::win32::ThroughDriveZ;
using rotpack::testing::win32::WriteFile;
using rotpack::testing::win32::WriteTree;

namespace {

using Tree = std::map<std::string, std::string>;

const char kPassword[] = "open sesame";

// A small tree with a nested folder, an empty folder, an empty file and a
// file larger than one block.
const Tree kSampleTree = {
    {"a.txt", "alpha"},
    {"empty.bin", ""},
    {"sub", "<dir>"},
    {"sub\\inner", "<dir>"},
    {"sub\\inner\\deep.dat", std::string(5000, '\x5A') + "end"},
    {"sub\\b.txt", "bravo"},
    {"void", "<dir>"},
};

class ArchiveWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    void* out = nullptr;
    ASSERT_EQ(CreateInstance(rotpack::CLSID_BYTE_BUFFER, rotpack::IID_MAIN, &out), 1);
    buffer_ = static_cast<rotpack::IByteBuffer*>(out);
    ASSERT_EQ(CreateInstance(rotpack::CLSID_CODEC, rotpack::IID_ARCHIVE_CODEC, &out), 1);
    codec_ = static_cast<rotpack::IArchiveCodec*>(out);
    ASSERT_EQ(codec_->Init(buffer_, codec_), 1);
    source_ = dir_ / "source";
    ASSERT_TRUE(CreateDirectoryA(source_.c_str(), nullptr));
  }
  void TearDown() override {
    if (codec_ != nullptr) {
      codec_->Init(nullptr, nullptr);
      codec_->Release();
    }
    if (buffer_ != nullptr) buffer_->Release();
  }

  uint8_t Pack(const std::string& source, const std::string& archive) {
    return codec_->Pack(source.c_str(), archive.c_str(), kPassword);
  }
  uint8_t Unpack(const std::string& archive, const std::string& target,
                 const char* password = kPassword) {
    return codec_->Unpack(archive.c_str(), target.c_str(), password);
  }

  ScratchDir dir_;
  std::string source_;
  rotpack::IByteBuffer* buffer_ = nullptr;
  rotpack::IArchiveCodec* codec_ = nullptr;
};

TEST_F(ArchiveWinTest, TreeComesBackWhole) {
  ASSERT_TRUE(WriteTree(source_, kSampleTree));
  ASSERT_EQ(Pack(source_, dir_ / "tree.qv"), 1);
  ASSERT_EQ(Unpack(dir_ / "tree.qv", dir_ / "target"), 1);
  EXPECT_EQ(ReadTree(dir_ / "target"), kSampleTree);
}

// The source folder given with and without a trailing backslash, and through
// another drive, is one folder: the archives are the same bytes.
TEST_F(ArchiveWinTest, SourceSpellingsGiveTheSameArchive) {
  ASSERT_TRUE(WriteTree(source_, kSampleTree));
  ASSERT_EQ(Pack(source_, dir_ / "plain.qv"), 1);
  const std::string plain = ReadFile(dir_ / "plain.qv");
  ASSERT_FALSE(plain.empty());
  std::map<std::string, std::string> spellings = {{"trailing backslash", source_ + "\\"}};
  const std::string viaZ = ThroughDriveZ(source_);
  if (!viaZ.empty()) {
    spellings["drive Z:"] = viaZ;
    spellings["drive Z: with trailing backslash"] = viaZ + "\\";
  }
  for (const auto& [label, spelling] : spellings) {
    ASSERT_EQ(Pack(spelling, dir_ / "other.qv"), 1) << label;
    EXPECT_TRUE(ReadFile(dir_ / "other.qv") == plain) << label;
  }
}

// The archive and the target may be named through either drive too.
TEST_F(ArchiveWinTest, ArchiveAndTargetThroughDriveZ) {
  const std::string archiveViaZ = ThroughDriveZ(dir_.Path());
  if (archiveViaZ.empty()) GTEST_SKIP() << "not running under Wine";
  ASSERT_TRUE(WriteTree(source_, kSampleTree));
  ASSERT_EQ(Pack(source_, archiveViaZ + "\\z.qv"), 1);
  ASSERT_EQ(Unpack(dir_ / "z.qv", archiveViaZ + "\\target\\"), 1);
  EXPECT_EQ(ReadTree(dir_ / "target"), kSampleTree);
}

// Pack holds the archive without sharing, so when the archive lies inside
// the source tree its own listing cannot open it: it is never packed into
// itself, however its path is spelled.
TEST_F(ArchiveWinTest, ArchiveInsideTheSourceIsSkipped) {
  ASSERT_TRUE(WriteTree(source_, kSampleTree));
  std::map<std::string, std::string> archives = {{"same spelling", source_ + "\\sub\\self.qv"}};
  const std::string viaZ = ThroughDriveZ(source_);
  if (!viaZ.empty()) archives["through drive Z:"] = viaZ + "\\sub\\self.qv";
  for (const auto& [label, archive] : archives) {
    ASSERT_EQ(Pack(source_, archive), 1) << label;
    const std::string target = dir_ / ("target " + label);
    ASSERT_EQ(Unpack(source_ + "\\sub\\self.qv", target), 1) << label;
    EXPECT_EQ(ReadTree(target), kSampleTree) << label;
  }
}

// A single-file source cannot be its own archive under any spelling: the
// file would be cut before it is read.
TEST_F(ArchiveWinTest, SingleFileIsNotPackedOverItself) {
  const std::string file = source_ + "\\only.txt";
  ASSERT_TRUE(WriteFile(file, "keep me"));
  std::map<std::string, std::string> spellings = {{"same", file},
                                                  {"upper case", source_ + "\\ONLY.TXT"}};
  const std::string viaZ = ThroughDriveZ(file);
  if (!viaZ.empty()) spellings["drive Z:"] = viaZ;
  for (const auto& [label, archive] : spellings) {
    EXPECT_EQ(Pack(file, archive), 0) << label;
    EXPECT_EQ(ReadFile(file), "keep me") << label;
  }
}

// A file that another handle holds without sharing cannot be read; it is
// left out, and the rest of the tree is packed.
TEST_F(ArchiveWinTest, FileHeldElsewhereIsSkipped) {
  ASSERT_TRUE(WriteTree(source_, kSampleTree));
  const std::string held = source_ + "\\sub\\b.txt";
  const HANDLE holder = CreateFileA(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const uint8_t packed = Pack(source_, dir_ / "tree.qv");
  CloseHandle(holder);
  ASSERT_EQ(packed, 1);
  ASSERT_EQ(Unpack(dir_ / "tree.qv", dir_ / "target"), 1);
  Tree expected = kSampleTree;
  expected.erase("sub\\b.txt");
  EXPECT_EQ(ReadTree(dir_ / "target"), expected);
}

// An archive whose only entry carries the archive's own name, unpacked into
// the archive's folder: the output file cannot be created while Unpack holds
// the archive, so the unpacking fails and the archive stays as it was.
TEST_F(ArchiveWinTest, UnpackingOverTheArchiveItselfFailsHarmlessly) {
  const std::string archive = dir_ / "same.qv";
  ASSERT_TRUE(WriteFile(source_ + "\\same.qv", "the packed file, not the archive"));
  ASSERT_EQ(Pack(source_, archive), 1);
  const std::string before = ReadFile(archive);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(Unpack(archive, dir_.Path()), 0);
  EXPECT_TRUE(ReadFile(archive) == before);
  EXPECT_EQ(Unpack(archive, dir_ / "elsewhere"), 1);
  EXPECT_EQ(ReadFile(dir_ / "elsewhere\\same.qv"), "the packed file, not the archive");
}

// Without a display the message box returns at once: a wrong password ends
// with 0 and leaves only the target folder.
TEST_F(ArchiveWinTest, WrongPasswordLeavesOnlyTheTarget) {
  ASSERT_TRUE(WriteTree(source_, kSampleTree));
  ASSERT_EQ(Pack(source_, dir_ / "tree.qv"), 1);
  EXPECT_EQ(Unpack(dir_ / "tree.qv", dir_ / "target", "not the password"), 0);
  EXPECT_EQ(GetFileAttributesA((dir_ / "target").c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(ReadTree(dir_ / "target"), Tree{});
}

// A file held elsewhere in the target cannot be replaced: the unpacking
// reports failure, the held file keeps its bytes, and what came before it is
// in place.
TEST_F(ArchiveWinTest, HeldFileInTheTargetIsNotReplaced) {
  ASSERT_TRUE(WriteTree(source_, {{"a.txt", "alpha"}}));
  ASSERT_EQ(Pack(source_, dir_ / "one.qv"), 1);
  const std::string target = dir_ / "target";
  ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
  ASSERT_TRUE(WriteFile(target + "\\a.txt", "in use"));
  const HANDLE holder = CreateFileA((target + "\\a.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Unpack(dir_ / "one.qv", target), 0);
  CloseHandle(holder);
  EXPECT_EQ(ReadFile(target + "\\a.txt"), "in use");
}

// Names a Linux tree may hold but Windows cannot: "x." and "x" would become
// one file, "con" the console. None is created; the unpacking stops at the
// first, reports the archive as not unpacked, and nothing is lost silently.
TEST_F(ArchiveWinTest, NamesWindowsCannotHoldAreNeverCreated) {
  namespace model = rotpack::testing::model;
  struct Case {
    const char* name;
    std::vector<model::FileEntry> files;
  };
  const std::vector<Case> cases = {
      {"a dot at the end", {{0, "x", "first"}, {0, "x.", "second"}}},
      {"a space at the end", {{0, "x", "first"}, {0, "x ", "second"}}},
      {"a device", {{0, "x", "first"}, {0, "con", "to the console"}}},
      {"a device with an extension", {{0, "x", "first"}, {0, "nul.txt", "nothing"}}},
      {"a device, spaces and an extension", {{0, "x", "first"}, {0, "aux .txt", "nothing"}}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const model::Bytes archive = model::Scramble(kPassword, model::PlainArchive({}, c.files));
    const std::string path = dir_ / ("names" + std::to_string(number) + ".rp");
    WriteFile(path, std::string(archive.begin(), archive.end()));
    const std::string target = dir_ / ("names" + std::to_string(number++));
    EXPECT_EQ(Unpack(path, target), 0);
    EXPECT_EQ(ReadFile(target + "\\x"), "first");
    EXPECT_EQ(ReadTree(target).size(), 1u);
  }
}

// An archive written to a device is written to it as it stands: nothing is
// made beside it to be renamed over it (which fails for a device).
TEST_F(ArchiveWinTest, ArchiveToADeviceIsWrittenToIt) {
  ASSERT_TRUE(WriteTree(source_, kSampleTree));
  const std::vector<std::string> devices = {"NUL", "nul.rp", source_ + "\\..\\nul"};
  for (const std::string& device : devices) {
    SCOPED_TRACE(device);
    EXPECT_EQ(Pack(source_, device), 1);
  }
  EXPECT_EQ(ReadTree(source_), kSampleTree);
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((dir_ / "*.tmp").c_str(), &found);
  EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "left behind: " << found.cFileName;
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

}  // namespace
