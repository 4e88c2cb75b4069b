// The POSIX backend against real temporary directories. Paths are handed over
// in the library's form, with backslashes.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/enumeration.h"
#include "support/fault_seam.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
namespace pf = rotpack::platform;
using rotpack::kPathCapacity;

namespace {

std::string Backslashed(const fs::path& path) {
  std::string text = path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWhole(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class PosixPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> serial{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = fs::temp_directory_path() / ("rotpack_platform_" + std::to_string(getpid()) + "_" +
                                         std::to_string(stamp) + "_" + std::to_string(serial++));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The library form of a path below the test's directory.
  std::string Lib(const fs::path& relative = {}) const {
    return Backslashed(relative.empty() ? root_ : root_ / relative);
  }

  fs::path root_;
};

using rotpack::testing::Enumerate;

TEST_F(PosixPlatformTest, QueryPathMapsBackslashesAndFollowsLinks) {
  fs::create_directories(root_ / "dir" / "sub");
  WriteWhole(root_ / "dir" / "file.txt", "x");
  fs::create_directory_symlink(root_ / "dir" / "sub", root_ / "dirlink");
  fs::create_symlink(root_ / "gone", root_ / "dangling");

  EXPECT_EQ(pf::QueryPath(Lib("dir").c_str()), pf::PathKind::Directory);
  EXPECT_EQ(pf::QueryPath((Lib("dir") + "\\").c_str()), pf::PathKind::Directory);
  EXPECT_EQ(pf::QueryPath(Lib("dir/sub").c_str()), pf::PathKind::Directory);
  EXPECT_EQ(pf::QueryPath(Lib("dir/file.txt").c_str()), pf::PathKind::File);
  EXPECT_EQ(pf::QueryPath((root_ / "dir" / "file.txt").string().c_str()), pf::PathKind::File);
  EXPECT_EQ(pf::QueryPath(Lib("dirlink").c_str()), pf::PathKind::Directory);
  EXPECT_EQ(pf::QueryPath(Lib("dangling").c_str()), pf::PathKind::Missing);
  EXPECT_EQ(pf::QueryPath(Lib("missing").c_str()), pf::PathKind::Missing);
  EXPECT_EQ(pf::QueryPath(nullptr), pf::PathKind::Missing);
}

TEST_F(PosixPlatformTest, PathsThatDoNotFitTheBufferNameNothing) {
  // A real directory reached through a path of 259 bytes and through one of
  // 260, which does not fit with its terminator (padded with "." steps and
  // trailing separators).
  fs::create_directories(root_ / "d");
  std::string padded = Lib();
  while (padded.size() + 2 + 2 < pf::kPathCapacity - 1) padded += "\\.";
  padded += "\\d";
  ASSERT_LE(padded.size(), pf::kPathCapacity - 1);
  const std::string justFits = padded + std::string(pf::kPathCapacity - 1 - padded.size(), '\\');
  ASSERT_EQ(justFits.size(), pf::kPathCapacity - 1);
  EXPECT_EQ(pf::QueryPath(justFits.c_str()), pf::PathKind::Directory);
  const std::string tooLong = justFits + "\\";
  EXPECT_EQ(pf::QueryPath(tooLong.c_str()), pf::PathKind::Missing);
  EXPECT_FALSE(pf::MakeDirectory((tooLong + "x").c_str()));
  EXPECT_EQ(pf::CreateForWriting((tooLong + "x").c_str()), nullptr);
}

TEST_F(PosixPlatformTest, DirectoryPatternYieldsEveryEntryWithLinksFollowed) {
  fs::create_directories(root_ / "top" / "sub");
  WriteWhole(root_ / "top" / "plain.txt", "a");
  WriteWhole(root_ / "top" / ".hidden", "b");
  // Not addressable: given with '/' for the backslash, marked for the walk.
  WriteWhole(root_ / "top" / "back\\slash", "c");
  fs::create_directory_symlink(root_ / "top" / "sub", root_ / "top" / "dirlink");
  fs::create_symlink(root_ / "top" / "plain.txt", root_ / "top" / "filelink");
  fs::create_symlink(root_ / "nowhere", root_ / "top" / "dangling");

  const std::map<std::string, bool> expected = {
      {".", true},         {"..", true},         {"sub", true},
      {"dirlink", true},   {"plain.txt", false}, {".hidden", false},
      {"filelink", false}, {"dangling", false},  {"back/slash", false}};
  bool started = false;
  EXPECT_EQ(Enumerate(Lib("top") + "\\*", &started), expected);
  pf::FindData entry{};
  pf::Finder* finder = pf::StartFind((Lib("top") + "\\*").c_str(), &entry);
  ASSERT_NE(finder, nullptr);
  do {
    EXPECT_EQ(entry.unaddressable, std::string(entry.name) == "back/slash") << entry.name;
  } while (pf::NextFind(finder, &entry));
  pf::EndFind(finder);
  EXPECT_TRUE(started);
  // Mixed and doubled separators name the same directory.
  EXPECT_EQ(Enumerate(Lib() + "/top\\\\*", &started), expected);
  EXPECT_TRUE(started);
}

TEST_F(PosixPlatformTest, EmptyDirectoryYieldsOnlyDotEntries) {
  fs::create_directories(root_ / "empty");
  bool started = false;
  const std::map<std::string, bool> expected = {{".", true}, {"..", true}};
  EXPECT_EQ(Enumerate(Lib("empty") + "\\*", &started), expected);
  EXPECT_TRUE(started);
}

TEST_F(PosixPlatformTest, PlainPathYieldsThatOneEntry) {
  fs::create_directories(root_ / "dir" / "Inner");
  WriteWhole(root_ / "dir" / "Report.TXT", "data");
  fs::create_symlink(root_ / "nowhere", root_ / "dir" / "dangling");

  bool started = false;
  EXPECT_EQ(Enumerate(Lib("dir/Report.TXT"), &started),
            (std::map<std::string, bool>{{"Report.TXT", false}}));
  EXPECT_TRUE(started);
  EXPECT_EQ(Enumerate(Lib("dir/Inner"), &started), (std::map<std::string, bool>{{"Inner", true}}));
  EXPECT_TRUE(started);
  EXPECT_EQ(Enumerate(Lib("dir/dangling"), &started),
            (std::map<std::string, bool>{{"dangling", false}}));
  EXPECT_TRUE(started);
}

TEST_F(PosixPlatformTest, EnumerationsThatCannotStartGiveNull) {
  WriteWhole(root_ / "file", "x");
  pf::FindData entry{};
  for (const std::string& pattern : {Lib("missing") + "\\*", Lib("missing"), Lib("file") + "\\*",
                                     Lib("dir") + "\\", Lib() + "\\"}) {
    EXPECT_EQ(pf::StartFind(pattern.c_str(), &entry), nullptr) << pattern;
  }
  EXPECT_EQ(pf::StartFind(nullptr, &entry), nullptr);
  EXPECT_FALSE(pf::NextFind(nullptr, &entry));
  pf::EndFind(nullptr);
}

TEST_F(PosixPlatformTest, CompareNamesIsExact) {
  EXPECT_EQ(pf::CompareNames(".", "."), 0);
  EXPECT_EQ(pf::CompareNames("..", ".."), 0);
  EXPECT_NE(pf::CompareNames("...", ".."), 0);
  EXPECT_NE(pf::CompareNames("A", "a"), 0);
}

TEST_F(PosixPlatformTest, AHeldFileCannotBeOpenedAgain) {
  WriteWhole(root_ / "held.bin", "precious bytes");
  const std::string path = Lib("held.bin");

  pf::File* reader = pf::OpenForReading(path.c_str());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(pf::OpenForReading(path.c_str()), nullptr);
  EXPECT_EQ(pf::CreateForWriting(path.c_str()), nullptr);
  EXPECT_EQ(ReadWhole(root_ / "held.bin"), "precious bytes") << "failed create truncated it";
  EXPECT_TRUE(pf::CloseFile(reader));

  pf::File* writer = pf::CreateForWriting(path.c_str());
  ASSERT_NE(writer, nullptr);
  EXPECT_TRUE(pf::WriteBytes(writer, "new", 3));
  EXPECT_EQ(pf::OpenForReading(path.c_str()), nullptr);
  EXPECT_EQ(pf::CreateForWriting(path.c_str()), nullptr);
  EXPECT_TRUE(pf::CloseFile(writer));
  EXPECT_EQ(ReadWhole(root_ / "held.bin"), "new");

  // Released on close: it opens again.
  reader = pf::OpenForReading(path.c_str());
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(pf::CloseFile(reader));
}

TEST_F(PosixPlatformTest, OpensThatMustFail) {
  fs::create_directories(root_ / "dir");
  EXPECT_EQ(pf::OpenForReading(Lib("dir").c_str()), nullptr);
  EXPECT_EQ(pf::CreateForWriting(Lib("dir").c_str()), nullptr);
  EXPECT_EQ(pf::OpenForReading(Lib("missing").c_str()), nullptr);
  EXPECT_EQ(pf::CreateForWriting(Lib("missing/file").c_str()), nullptr);
  EXPECT_EQ(pf::OpenForReading(nullptr), nullptr);
  EXPECT_FALSE(fs::exists(root_ / "missing"));
}

TEST_F(PosixPlatformTest, CreatingReplacesAFileAndWrongDirectionsFail) {
  WriteWhole(root_ / "old.txt", "a much longer old content");
  pf::File* writer = pf::CreateForWriting(Lib("old.txt").c_str());
  ASSERT_NE(writer, nullptr);
  char byte = 0;
  EXPECT_EQ(pf::ReadBytes(writer, &byte, 1), 0u);
  EXPECT_TRUE(pf::WriteBytes(writer, "ab", 2));
  EXPECT_TRUE(pf::CloseFile(writer));
  EXPECT_EQ(ReadWhole(root_ / "old.txt"), "ab");

  pf::File* reader = pf::OpenForReading(Lib("old.txt").c_str());
  ASSERT_NE(reader, nullptr);
  EXPECT_FALSE(pf::WriteBytes(reader, "x", 1));
  EXPECT_TRUE(pf::CloseFile(reader));
  EXPECT_EQ(ReadWhole(root_ / "old.txt"), "ab");
}

// Writes the chunks in order, then reads them back in other cuts; the
// file must hold exactly the bytes written, and reads come up short only at
// the end.
struct ChunkCase {
  const char* label;
  std::vector<uint32_t> chunks;
};
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.label; }

class BufferedRoundTrip : public PosixPlatformTest,
                          public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(BufferedRoundTrip, BytesSurviveAnyCut) {
  const std::vector<uint32_t>& chunks = GetParam().chunks;
  size_t total = 0;
  for (uint32_t size : chunks) total += size;
  std::vector<unsigned char> bytes(total);
  for (size_t i = 0; i < total; ++i)
    bytes[i] = static_cast<unsigned char>((i * 131 + i / 251) & 0xFF);

  const std::string path = Lib("data.bin");
  pf::File* writer = pf::CreateForWriting(path.c_str());
  ASSERT_NE(writer, nullptr);
  size_t at = 0;
  for (uint32_t size : chunks) {
    ASSERT_TRUE(pf::WriteBytes(writer, bytes.data() + at, size));
    at += size;
  }
  uint64_t size = 0;
  ASSERT_TRUE(pf::QuerySize(writer, &size));
  EXPECT_EQ(size, total);
  ASSERT_TRUE(pf::CloseFile(writer));
  ASSERT_EQ(fs::file_size(root_ / "data.bin"), total);

  pf::File* reader = pf::OpenForReading(path.c_str());
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(pf::QuerySize(reader, &size));
  EXPECT_EQ(size, total);
  // Read in the reverse order of cuts, so that reads straddle the write cuts.
  std::vector<unsigned char> back(total);
  at = 0;
  for (auto piece_at = chunks.rbegin(); piece_at != chunks.rend(); ++piece_at) {
    const uint32_t piece = *piece_at;
    ASSERT_EQ(pf::ReadBytes(reader, back.data() + at, piece), piece) << "at " << at;
    at += piece;
  }
  EXPECT_TRUE(back == bytes);
  // At the end: a request across it gets nothing more.
  unsigned char extra[16];
  EXPECT_EQ(pf::ReadBytes(reader, extra, sizeof extra), 0u);
  EXPECT_TRUE(pf::CloseFile(reader));

  // A request larger than what is left gets the rest.
  reader = pf::OpenForReading(path.c_str());
  ASSERT_NE(reader, nullptr);
  std::vector<unsigned char> whole(total + 100);
  EXPECT_EQ(pf::ReadBytes(reader, whole.data(), static_cast<uint32_t>(whole.size())), total);
  whole.resize(total);
  EXPECT_TRUE(whole == bytes);
  EXPECT_TRUE(pf::CloseFile(reader));
}

constexpr uint32_t kK = 64 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Cuts, BufferedRoundTrip,
    ::testing::Values(ChunkCase{"Empty", {}}, ChunkCase{"OneByte", {1}},
                      ChunkCase{"SmallBlocks", {1, 8, 3, 5, 2, 7, 4, 6, 8, 1}},
                      ChunkCase{"BlocksAcrossTheBuffer", std::vector<uint32_t>(kK / 7 + 50, 7)},
                      ChunkCase{"OneBelowTheBuffer", {kK - 1, 1, 2}},
                      ChunkCase{"ExactlyTheBuffer", {kK, 3, kK}},
                      ChunkCase{"OneAboveTheBuffer", {5, kK + 1, 8}},
                      ChunkCase{"FillThenLarge", {kK - 3, 2, kK * 3 + 17, 1, kK - 1}},
                      ChunkCase{"LargeOnly", {kK * 4}}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.label); });

TEST_F(PosixPlatformTest, QuerySizeGivesTheFull64Bits) {
  const uint64_t big = (uint64_t{5} << 30) + 3;  // sparse: costs no space
  { std::ofstream create(root_ / "big.bin", std::ios::binary); }
  std::error_code error;
  fs::resize_file(root_ / "big.bin", big, error);
  if (error) GTEST_SKIP() << "no sparse 5 GiB file here: " << error.message();
  pf::File* reader = pf::OpenForReading(Lib("big.bin").c_str());
  ASSERT_NE(reader, nullptr);
  uint64_t size = 0;
  EXPECT_TRUE(pf::QuerySize(reader, &size));
  EXPECT_EQ(size, big);
  EXPECT_TRUE(pf::CloseFile(reader));
}

// A device is shared by every program on the machine: writing to /dev/null
// must not depend on whether some other program holds a lock on it, nor
// keep a second writer out.
TEST_F(PosixPlatformTest, ADeviceIsOpenedForWritingWhateverHoldsIt) {
  const int other = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  pf::File* first = pf::CreateForWriting("/dev/null");
  ASSERT_NE(first, nullptr);
  pf::File* second = pf::CreateForWriting("/dev/null");
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(pf::WriteBytes(first, "abc", 3));
  EXPECT_TRUE(pf::WriteBytes(second, "def", 3));
  EXPECT_TRUE(pf::CloseFile(second));
  EXPECT_TRUE(pf::CloseFile(first));
  close(other);
}

TEST_F(PosixPlatformTest, WriteFailuresAreReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Small writes stay buffered: the failure surfaces at close.
  pf::File* full = pf::CreateForWriting("\\dev\\full");
  ASSERT_NE(full, nullptr);
  const bool written = pf::WriteBytes(full, "abc", 3);
  const bool closed = pf::CloseFile(full);
  EXPECT_FALSE(written && closed);
  EXPECT_FALSE(closed);

  // A large write goes to the system at once and fails there; the file
  // stays failed.
  full = pf::CreateForWriting("/dev/full");
  ASSERT_NE(full, nullptr);
  std::vector<char> block(kK, 'x');
  EXPECT_FALSE(pf::WriteBytes(full, block.data(), kK));
  EXPECT_FALSE(pf::WriteBytes(full, "a", 1));
  EXPECT_FALSE(pf::CloseFile(full));

  // Filling the buffer forces a flush, which fails.
  full = pf::CreateForWriting("/dev/full");
  ASSERT_NE(full, nullptr);
  bool allWritten = true;
  for (uint32_t i = 0; i < kK / 8 + 1; ++i)
    allWritten = pf::WriteBytes(full, "12345678", 8) && allWritten;
  EXPECT_FALSE(allWritten);
  EXPECT_FALSE(pf::CloseFile(full));
}

TEST_F(PosixPlatformTest, MakeDirectoryAndIsSameFile) {
  EXPECT_TRUE(pf::MakeDirectory(Lib("made").c_str()));
  EXPECT_TRUE(fs::is_directory(root_ / "made"));
  EXPECT_FALSE(pf::MakeDirectory(Lib("made").c_str()));
  EXPECT_FALSE(pf::MakeDirectory(Lib("no/parent").c_str()));

  WriteWhole(root_ / "made" / "a.txt", "a");
  WriteWhole(root_ / "b.txt", "a");
  fs::create_symlink(root_ / "made" / "a.txt", root_ / "alias");
  const std::string a = Lib("made/a.txt");
  EXPECT_TRUE(pf::IsSameFile(a.c_str(), a.c_str()));
  EXPECT_TRUE(pf::IsSameFile(a.c_str(), (Lib() + "\\made\\.\\..\\made\\a.txt").c_str()));
  EXPECT_TRUE(pf::IsSameFile(a.c_str(), Lib("alias").c_str()));
  EXPECT_FALSE(pf::IsSameFile(a.c_str(), Lib("b.txt").c_str()));
  EXPECT_FALSE(pf::IsSameFile(a.c_str(), Lib("missing").c_str()));
  EXPECT_FALSE(pf::IsSameFile(Lib("missing").c_str(), Lib("missing").c_str()));
}

// ---- What stands at a path, and links in a target

// Puts one kind of thing at path (relative to root): the cases below are
// run against each.
enum class Standing { Nothing, File, Folder, FileLink, FolderLink, DanglingLink, HardLink, Fifo };
const char* StandingName(Standing standing) {
  static const char* const kNames[] = {"nothing",     "a file",        "a folder",
                                       "a file link", "a folder link", "a dangling link",
                                       "a hard link", "a FIFO"};
  return kNames[static_cast<int>(standing)];
}

class LinksInATarget : public PosixPlatformTest {
 protected:
  // Outside the target: what its links lead to.
  void SetUp() override {
    PosixPlatformTest::SetUp();
    fs::create_directories(root_ / "outside" / "folder");
    WriteWhole(root_ / "outside" / "victim", "outside bytes");
    fs::create_directories(root_ / "target");
  }
  void Put(Standing standing, const fs::path& at) {
    switch (standing) {
      case Standing::Nothing:
        break;
      case Standing::File:
        WriteWhole(at, "inside bytes");
        break;
      case Standing::Folder:
        fs::create_directory(at);
        break;
      case Standing::FileLink:
        fs::create_symlink(root_ / "outside" / "victim", at);
        break;
      case Standing::FolderLink:
        fs::create_directory_symlink(root_ / "outside" / "folder", at);
        break;
      case Standing::DanglingLink:
        fs::create_symlink(root_ / "outside" / "gone", at);
        break;
      case Standing::HardLink:
        fs::create_hard_link(root_ / "outside" / "victim", at);
        break;
      case Standing::Fifo:
        ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
        break;
    }
  }
  // The outside is as it was: nothing written through a link.
  void ExpectOutsideUntouched() {
    EXPECT_EQ(ReadWhole(root_ / "outside" / "victim"), "outside bytes");
    EXPECT_TRUE(fs::is_empty(root_ / "outside" / "folder"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "outside" / "gone")));
  }
};

TEST_F(LinksInATarget, QueryEntryDoesNotFollowTheLastLink) {
  const struct {
    Standing standing;
    pf::EntryKind kind;
  } cases[] = {
      {Standing::Nothing, pf::EntryKind::Missing},  {Standing::File, pf::EntryKind::File},
      {Standing::Folder, pf::EntryKind::Directory}, {Standing::FileLink, pf::EntryKind::Link},
      {Standing::FolderLink, pf::EntryKind::Link},  {Standing::DanglingLink, pf::EntryKind::Link},
      {Standing::HardLink, pf::EntryKind::File},    {Standing::Fifo, pf::EntryKind::Other}};
  for (const auto& c : cases) {
    SCOPED_TRACE(StandingName(c.standing));
    const fs::path at = root_ / "target" / StandingName(c.standing);
    Put(c.standing, at);
    const std::string path = Backslashed(at);
    EXPECT_EQ(pf::QueryEntry(path.c_str()), c.kind);
    // A separator at the end does not make it name what a link leads to.
    EXPECT_EQ(pf::QueryEntry((path + "\\").c_str()), c.kind);
  }
  EXPECT_EQ(pf::QueryEntry(nullptr), pf::EntryKind::Missing);
}

TEST_F(LinksInATarget, CreateNewNeverOpensWhatStandsThere) {
  for (const Standing standing :
       {Standing::File, Standing::Folder, Standing::FileLink, Standing::FolderLink,
        Standing::DanglingLink, Standing::HardLink, Standing::Fifo}) {
    SCOPED_TRACE(StandingName(standing));
    const fs::path at = root_ / "target" / StandingName(standing);
    Put(standing, at);
    const auto before = fs::symlink_status(at).type();
    bool exists = false;
    EXPECT_EQ(pf::CreateNew(Backslashed(at).c_str(), &exists), nullptr);
    EXPECT_TRUE(exists);
    EXPECT_EQ(fs::symlink_status(at).type(), before);
  }
  ExpectOutsideUntouched();
  EXPECT_EQ(ReadWhole(root_ / "target" / "a file"), "inside bytes");

  // Other failures do not claim that something stands there.
  bool exists = true;
  EXPECT_EQ(pf::CreateNew(Lib("target/no/parent").c_str(), &exists), nullptr);
  EXPECT_FALSE(exists);
  exists = true;
  EXPECT_EQ(
      pf::CreateNew((Lib("target") + "\\" + std::string(kPathCapacity, 'n')).c_str(), &exists),
      nullptr);
  EXPECT_FALSE(exists);
}

TEST_F(LinksInATarget, CreateNewMakesAHeldFileWithTheUmasksMode) {
  const mode_t saved = umask(027);
  bool exists = true;
  pf::File* file = pf::CreateNew(Lib("target/new").c_str(), &exists);
  umask(saved);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(exists);
  EXPECT_EQ(pf::OpenForReading(Lib("target/new").c_str()), nullptr) << "not held";
  EXPECT_TRUE(pf::WriteBytes(file, "fresh", 5));
  EXPECT_TRUE(pf::CloseFile(file));
  EXPECT_EQ(ReadWhole(root_ / "target" / "new"), "fresh");
  EXPECT_EQ(fs::status(root_ / "target" / "new").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A file made but not held is not left behind.
  {
    rotpack::platform::fault::ArmedScope armed(rotpack::platform::fault::CallKind::Lock, 1, ENOLCK);
    EXPECT_EQ(pf::CreateNew(Lib("target/unheld").c_str(), &exists), nullptr);
  }
  EXPECT_FALSE(exists);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "target" / "unheld")));
}

// A file written beside and renamed over a name replaces whatever stood
// there (a file, a link of either kind, a hard link to an outside inode)
// with a new file of its own; only a folder refuses it.
TEST_F(LinksInATarget, WritingBesideAndRenamingReplacesTheNameNotWhatItLeadsTo) {
  for (const Standing standing :
       {Standing::Nothing, Standing::File, Standing::FileLink, Standing::FolderLink,
        Standing::DanglingLink, Standing::HardLink, Standing::Folder}) {
    SCOPED_TRACE(StandingName(standing));
    const fs::path at = root_ / "target" / StandingName(standing);
    Put(standing, at);
    char temporary[kPathCapacity];
    pf::File* file = pf::CreateBeside(Backslashed(at).c_str(), temporary);
    ASSERT_NE(file, nullptr);
    std::string slashed = temporary;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    EXPECT_EQ(fs::path(slashed).parent_path(), root_ / "target") << temporary;
    EXPECT_EQ(std::string(temporary).find('/'), std::string::npos) << temporary;
    // Its name says which file it is for.
    EXPECT_EQ(
        fs::path(slashed).filename().string().rfind("." + at.filename().string() + ".rotpack-", 0),
        0u)
        << temporary;
    EXPECT_TRUE(pf::WriteBytes(file, "replacement", 11));
    EXPECT_TRUE(pf::CloseFile(file));
    EXPECT_EQ(ReadWhole(slashed), "replacement");
    const bool renamed = pf::RenameOver(temporary, Backslashed(at).c_str());
    if (standing == Standing::Folder) {
      EXPECT_FALSE(renamed);
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(at)));
      EXPECT_TRUE(pf::RemoveFile(temporary));
    } else {
      EXPECT_TRUE(renamed);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
      EXPECT_EQ(ReadWhole(at), "replacement");
      EXPECT_EQ(fs::hard_link_count(at), 1u);
      EXPECT_FALSE(fs::exists(slashed));
    }
  }
  ExpectOutsideUntouched();
  EXPECT_EQ(fs::hard_link_count(root_ / "outside" / "victim"), 1u);
  // Nothing else was left in the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "target"), fs::directory_iterator()), 7);
}

TEST_F(LinksInATarget, CreateBesideFailsWhenTheTemporaryPathWouldNotFit) {
  // The folder's path leaves too little room for a temporary name.
  const std::string folder =
      Lib("target") + "\\" + std::string(kPathCapacity - Lib("target").size() - 12, 'f');
  std::string slashed = folder;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::error_code error;
  fs::create_directory(slashed, error);
  if (error) GTEST_SKIP() << "no folder paths this long here";
  char temporary[kPathCapacity];
  EXPECT_EQ(pf::CreateBeside((folder + "\\a").c_str(), temporary), nullptr);
  EXPECT_STREQ(temporary, "");
  EXPECT_TRUE(fs::is_empty(slashed));
  // Two in one folder get two names.
  char first[kPathCapacity];
  char second[kPathCapacity];
  pf::File* a = pf::CreateBeside(Lib("target/x").c_str(), first);
  pf::File* b = pf::CreateBeside(Lib("target/x").c_str(), second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_STRNE(first, second);
  EXPECT_TRUE(pf::CloseFile(a));
  EXPECT_TRUE(pf::CloseFile(b));
}

TEST_F(LinksInATarget, MakeFolderTellsWhatStoodThere) {
  const struct {
    Standing standing;
    pf::MakeFolderResult result;
  } cases[] = {{Standing::Nothing, pf::MakeFolderResult::Made},
               {Standing::Folder, pf::MakeFolderResult::Existed},
               {Standing::FolderLink, pf::MakeFolderResult::IsLink},
               {Standing::FileLink, pf::MakeFolderResult::IsLink},
               {Standing::DanglingLink, pf::MakeFolderResult::IsLink},
               {Standing::File, pf::MakeFolderResult::NotFolder},
               {Standing::Fifo, pf::MakeFolderResult::NotFolder}};
  for (const auto& c : cases) {
    SCOPED_TRACE(StandingName(c.standing));
    const fs::path at = root_ / "target" / StandingName(c.standing);
    Put(c.standing, at);
    EXPECT_EQ(pf::MakeFolder(Backslashed(at).c_str()), c.result);
    EXPECT_EQ(pf::MakeFolder((Backslashed(at) + "\\").c_str()),
              c.result == pf::MakeFolderResult::Made ? pf::MakeFolderResult::Existed : c.result);
  }
  EXPECT_EQ(pf::MakeFolder(Lib("target/no/parent").c_str()), pf::MakeFolderResult::Failed);
  EXPECT_EQ(pf::MakeFolder(nullptr), pf::MakeFolderResult::Failed);
  ExpectOutsideUntouched();
}

TEST_F(LinksInATarget, RemoveFileTakesOnlyARegularFile) {
  for (const Standing standing : {Standing::FileLink, Standing::FolderLink, Standing::DanglingLink,
                                  Standing::Folder, Standing::Fifo}) {
    SCOPED_TRACE(StandingName(standing));
    const fs::path at = root_ / "target" / StandingName(standing);
    Put(standing, at);
    EXPECT_FALSE(pf::RemoveFile(Backslashed(at).c_str()));
    EXPECT_TRUE(fs::exists(fs::symlink_status(at)));
  }
  ExpectOutsideUntouched();
  Put(Standing::File, root_ / "target" / "plain");
  EXPECT_TRUE(pf::RemoveFile(Lib("target/plain").c_str()));
  EXPECT_FALSE(fs::exists(root_ / "target" / "plain"));
}

// ---- Why opening fails

namespace fault = rotpack::platform::fault;

// What stands in target, each with its size (-1 for what is not a file).
std::map<std::string, long long> Listing(const fs::path& folder) {
  std::map<std::string, long long> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const bool file = entry.is_regular_file() && !entry.is_symlink();
    found[entry.path().filename().string()] = file ? static_cast<long long>(entry.file_size()) : -1;
  }
  return found;
}

TEST_F(LinksInATarget, AnUnseenFileIsNamedOnlyWhereNothingStands) {
  pf::Folder* folder = pf::OpenFolder(Lib("target").c_str());
  ASSERT_NE(folder, nullptr);
  const std::string bytes(100000, 'n');
  // Before it is named the folder holds nothing new, whatever its size;
  // named, it is whole.
  pf::File* file = pf::CreateUnseenIn(folder, "new");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(pf::WriteBytes(file, bytes.data(), static_cast<uint32_t>(bytes.size())));
  EXPECT_TRUE(Listing(root_ / "target").empty());
  EXPECT_EQ(pf::LinkNewIn(folder, file, "new"), pf::LinkResult::Linked);
  EXPECT_TRUE(pf::CloseFile(file));
  EXPECT_EQ(ReadWhole(root_ / "target" / "new"), bytes);
  fs::remove(root_ / "target" / "new");

  // Whatever stands at the name stays as it was, a link is not followed,
  // and the file that was refused leaves nothing once closed.
  for (const Standing standing :
       {Standing::File, Standing::Folder, Standing::FileLink, Standing::FolderLink,
        Standing::DanglingLink, Standing::HardLink, Standing::Fifo}) {
    SCOPED_TRACE(StandingName(standing));
    Put(standing, root_ / "target" / StandingName(standing));
    const auto before = Listing(root_ / "target");
    file = pf::CreateUnseenIn(folder, StandingName(standing));
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(pf::WriteBytes(file, "new bytes", 9));
    EXPECT_EQ(pf::LinkNewIn(folder, file, StandingName(standing)), pf::LinkResult::NameTaken);
    EXPECT_TRUE(pf::CloseFile(file));
    EXPECT_EQ(Listing(root_ / "target"), before);
  }
  ExpectOutsideUntouched();
  EXPECT_EQ(ReadWhole(root_ / "target" / "a file"), "inside bytes");

  // Closed without a name (a stop): nothing is left.
  file = pf::CreateUnseenIn(folder, "stopped");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(pf::WriteBytes(file, "part", 4));
  const auto before = Listing(root_ / "target");
  EXPECT_TRUE(pf::CloseFile(file));
  EXPECT_EQ(Listing(root_ / "target"), before);
  pf::CloseFolder(folder);
}

// Found taken, it is named beside the name, under a temporary name that
// says which file it is for, and renamed over a file or a link there (the
// link itself, never what it leads to); a folder is not replaced.
TEST_F(LinksInATarget, AnUnseenFileFoundTakenIsNamedBesideAndRenamedOver) {
  pf::Folder* folder = pf::OpenFolder(Lib("target").c_str());
  ASSERT_NE(folder, nullptr);
  for (const Standing standing : {Standing::File, Standing::FileLink, Standing::DanglingLink,
                                  Standing::HardLink, Standing::Folder}) {
    const char* name = StandingName(standing);
    SCOPED_TRACE(name);
    Put(standing, root_ / "target" / name);
    const auto before = Listing(root_ / "target");
    pf::File* file = pf::CreateUnseenIn(folder, name);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(pf::WriteBytes(file, "new bytes", 9));
    ASSERT_EQ(pf::LinkNewIn(folder, file, name), pf::LinkResult::NameTaken);
    char temporary[rotpack::kPathCapacity];
    ASSERT_TRUE(pf::NameBesideIn(folder, file, name, temporary));
    EXPECT_EQ(std::string(temporary).rfind(std::string(".") + name + ".rotpack-", 0), 0u)
        << temporary;
    EXPECT_TRUE(pf::CloseFile(file));
    auto beside = before;
    beside[temporary] = 9;
    EXPECT_EQ(Listing(root_ / "target"), beside);
    if (standing == Standing::Folder) {
      EXPECT_FALSE(pf::RenameOverIn(folder, temporary, name));
      EXPECT_TRUE(pf::RemoveFileIn(folder, temporary));
      EXPECT_EQ(Listing(root_ / "target"), before);
      continue;
    }
    EXPECT_TRUE(pf::RenameOverIn(folder, temporary, name));
    auto after = before;
    after[name] = 9;
    EXPECT_EQ(Listing(root_ / "target"), after);
    EXPECT_EQ(ReadWhole(root_ / "target" / name), "new bytes");
  }
  ExpectOutsideUntouched();
  pf::CloseFolder(folder);
}

// The old file the held-file check kept stays open, its lock let go, across
// the rename over its name: its bytes are still there until it is let go.
// A held file keeps nothing, nor does anything but a regular file (a FIFO
// swapped in). KeepIn holds whatever stands at a name without opening it (a
// FIFO finds no reader), a link as the link.
TEST_F(LinksInATarget, AKeptOldFileOutlivesTheRenameOverIt) {
  pf::Folder* folder = pf::OpenFolder(Lib("target").c_str());
  ASSERT_NE(folder, nullptr);
  const fs::path at = root_ / "target";
  const auto replace = [&](const char* name) {
    char temporary[rotpack::kPathCapacity];
    pf::File* file = pf::CreateBesideIn(folder, name, temporary);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(pf::WriteBytes(file, "new", 3));
    ASSERT_TRUE(pf::CloseFile(file));
    ASSERT_TRUE(pf::RenameOverIn(folder, temporary, name));
    EXPECT_EQ(ReadWhole(at / name), "new");
  };
  const auto expectUnlinked = [](const pf::KeptFile& kept, bool isLink) {
    struct stat info;
    ASSERT_EQ(fstat(static_cast<int>(kept.handle), &info), 0);
    EXPECT_EQ(info.st_nlink, 0u);
    EXPECT_EQ(S_ISLNK(info.st_mode), isLink);
  };

  Put(Standing::File, at / "checked");
  pf::KeptFile kept;
  EXPECT_FALSE(pf::HeldIn(folder, "checked", &kept));
  ASSERT_FALSE(kept.Empty());
  // Kept, it is not taken for held by the check of another of its names
  // (a hard link in the same tree, replaced next or on another lane).
  fs::create_hard_link(at / "checked", at / "checked too");
  EXPECT_FALSE(pf::HeldIn(folder, "checked too"));
  fs::remove(at / "checked too");
  const int other = open((at / "checked").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(flock(other, LOCK_UN), 0);
  replace("checked");
  expectUnlinked(kept, false);
  char bytes[32] = {};
  EXPECT_EQ(pread(static_cast<int>(kept.handle), bytes, sizeof bytes, 0), 12);
  EXPECT_STREQ(bytes, "inside bytes");
  const int handle = static_cast<int>(kept.handle);
  pf::CloseKept(&kept);
  EXPECT_TRUE(kept.Empty());
  EXPECT_EQ(fcntl(handle, F_GETFD), -1);

  // Held by the other opening: nothing is kept.
  Put(Standing::File, at / "held");
  const int holder = open((at / "held").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(pf::HeldIn(folder, "held", &kept));
  EXPECT_TRUE(kept.Empty());
  close(holder);
  close(other);

  // A FIFO swapped in after the caller's look: the check neither waits for
  // a writer nor keeps it, so no reader of it is left open.
  Put(Standing::Fifo, at / "swapped");
  EXPECT_FALSE(pf::HeldIn(folder, "swapped", &kept));
  EXPECT_TRUE(kept.Empty());
  EXPECT_EQ(open((at / "swapped").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC), -1);
  EXPECT_EQ(errno, ENXIO);

  pf::KeepIn(folder, "missing", &kept);
  EXPECT_TRUE(kept.Empty());
  Put(Standing::Fifo, at / "fifo");
  pf::KeepIn(folder, "fifo", &kept);
  ASSERT_FALSE(kept.Empty());
  EXPECT_EQ(open((at / "fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC), -1);
  EXPECT_EQ(errno, ENXIO);
  pf::CloseKept(&kept);
  for (const Standing standing : {Standing::File, Standing::FileLink}) {
    const char* name = StandingName(standing);
    SCOPED_TRACE(name);
    Put(standing, at / name);
    pf::KeepIn(folder, name, &kept);
    ASSERT_FALSE(kept.Empty());
    replace(name);
    expectUnlinked(kept, standing == Standing::FileLink);
    pf::CloseKept(&kept);
  }
  ExpectOutsideUntouched();
  pf::CloseFolder(folder);
}

// An unseen archive at a path whose folder leaves no room for even the bare
// temporary name: a new one is linked in under its name (which never
// replaces), an old one stays whole and the failure is told as the name's
// length, not as a stale reason.
TEST_F(PosixPlatformTest, AnUnseenFileWithNoRoomForATemporaryNameIsPlacedOrToldTooLong) {
  // A folder part of 248 bytes: the path fits, no temporary name beside it.
  fs::path folder = root_;
  while (folder.string().size() + 1 < 248) {
    const size_t room = 248 - folder.string().size() - 2;
    folder /= std::string(std::min<size_t>(room, 100), 'd');
  }
  ASSERT_EQ(folder.string().size() + 1, 248u);
  fs::create_directories(folder);
  const fs::path path = folder / "a.rp";
  for (const bool old : {false, true}) {
    for (const bool durable : {false, true}) {
      SCOPED_TRACE(std::string(old ? "over an old file" : "new") + (durable ? ", durable" : ""));
      fs::remove(path);
      if (old) WriteWhole(path, "old");
      char temp[kPathCapacity];
      pf::File* file = pf::CreateUnseen(Backslashed(path).c_str(), temp);
      ASSERT_NE(file, nullptr);
      ASSERT_STREQ(temp, "");
      ASSERT_TRUE(pf::WriteBytes(file, "new", 3));
      errno = EIO;
      const pf::Placement placed = pf::PlaceOver(file, temp, Backslashed(path).c_str(), durable);
      const int error = errno;
      if (old) {
        EXPECT_EQ(placed, pf::Placement::NotRenamed);
        EXPECT_EQ(error, ENAMETOOLONG);
        EXPECT_EQ(ReadWhole(path), "old");
      } else {
        EXPECT_EQ(placed, pf::Placement::Placed);
        EXPECT_EQ(ReadWhole(path), "new");
      }
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);
    }
  }
}

// Where linkat may not name a file by its descriptor alone, the path /proc
// gives it serves, and nothing else changes.
TEST_F(PosixPlatformTest, AnUnseenFileIsNamedThroughProcWhereTheDescriptorMayNot) {
  pf::Folder* folder = pf::OpenFolder(Lib().c_str());
  ASSERT_NE(folder, nullptr);
  pf::File* file = pf::CreateUnseenIn(folder, "f");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(pf::WriteBytes(file, "bytes", 5));
  {
    fault::ArmedScope armed(fault::CallKind::Link, 1, ENOENT);
    EXPECT_EQ(pf::LinkNewIn(folder, file, "f"), pf::LinkResult::Linked);
    EXPECT_EQ(fault::Calls(fault::CallKind::Link), 2u);
  }
  EXPECT_TRUE(pf::CloseFile(file));
  EXPECT_EQ(ReadWhole(root_ / "f"), "bytes");
  // A failure of the folder (not of the right) is a failure, by either way.
  file = pf::CreateUnseenIn(folder, "g");
  ASSERT_NE(file, nullptr);
  {
    fault::ArmedScope armed(fault::CallKind::Link, 1, EIO, true);
    EXPECT_EQ(pf::LinkNewIn(folder, file, "g"), pf::LinkResult::Failed);
  }
  EXPECT_TRUE(pf::CloseFile(file));
  EXPECT_FALSE(fs::exists(root_ / "g"));
  pf::CloseFolder(folder);
}

TEST_F(PosixPlatformTest, OpeningTellsWhyAndNeverOpensWhatIsNoFile) {
  fs::create_directories(root_ / "dir");
  WriteWhole(root_ / "file", "bytes");
  ASSERT_EQ(mkfifo((root_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink(root_ / "fifo", root_ / "fifo link");
  fs::create_symlink(root_ / "file", root_ / "file link");
  fs::create_symlink(root_ / "gone", root_ / "dangling");
  const struct {
    std::string path;
    pf::OpenFailure why;
  } cases[] = {{Lib("missing"), pf::OpenFailure::Missing},
               {Lib("dangling"), pf::OpenFailure::Missing},
               {Lib("file/below"), pf::OpenFailure::Missing},
               {Lib("dir"), pf::OpenFailure::NotRegular},
               {Lib("fifo"), pf::OpenFailure::NotRegular},
               {Lib("fifo link"), pf::OpenFailure::NotRegular},
               {"/dev/null", pf::OpenFailure::NotRegular},
               {std::string(kPathCapacity, 'p'), pf::OpenFailure::Missing}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 80));
    pf::OpenFailure why = pf::OpenFailure::None;
    fault::Count();
    EXPECT_EQ(pf::OpenForReading(c.path.c_str(), &why), nullptr);
    fault::Disarm();
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(fault::Calls(fault::CallKind::Open), 0u) << "opened to find out";
  }
  // A link to a file opens what it leads to.
  pf::OpenFailure why = pf::OpenFailure::Other;
  pf::File* file = pf::OpenForReading(Lib("file link").c_str(), &why);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(why, pf::OpenFailure::None);
  pf::OpenFailure second = pf::OpenFailure::None;
  EXPECT_EQ(pf::OpenForReading(Lib("file").c_str(), &second), nullptr);
  EXPECT_EQ(second, pf::OpenFailure::Held);
  EXPECT_TRUE(pf::CloseFile(file));
}

// What the system says at each step of an open, as the reason it gives.
TEST_F(PosixPlatformTest, OpeningMapsTheSystemsErrors) {
  WriteWhole(root_ / "file", "bytes");
  const struct {
    fault::CallKind kind;
    int error;
    pf::OpenFailure why;
  } cases[] = {{fault::CallKind::Query, EACCES, pf::OpenFailure::NoAccess},
               {fault::CallKind::Query, ENOENT, pf::OpenFailure::Missing},
               {fault::CallKind::Open, EACCES, pf::OpenFailure::NoAccess},
               {fault::CallKind::Open, EPERM, pf::OpenFailure::NoAccess},
               {fault::CallKind::Open, ENOMEM, pf::OpenFailure::NoMemory},
               {fault::CallKind::Open, EIO, pf::OpenFailure::Other},
               {fault::CallKind::Lock, EWOULDBLOCK, pf::OpenFailure::Held},
               {fault::CallKind::Lock, EIO, pf::OpenFailure::Other}};
  const int descriptors = rotpack::testing::OpenDescriptorCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strerror(c.error)) + " at call kind " +
                 std::to_string(static_cast<int>(c.kind)));
    pf::OpenFailure why = pf::OpenFailure::None;
    {
      fault::ArmedScope armed(c.kind, 1, c.error);
      EXPECT_EQ(pf::OpenForReading(Lib("file").c_str(), &why), nullptr);
    }
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(fault::Failed(), 1u);
    EXPECT_EQ(rotpack::testing::OpenDescriptorCount(), descriptors);
  }
  // The old form tells only a lack of memory.
  bool noMemory = false;
  {
    fault::ArmedScope armed(fault::CallKind::Open, 1, ENOMEM);
    EXPECT_EQ(pf::OpenForReading(Lib("file").c_str(), &noMemory), nullptr);
  }
  EXPECT_TRUE(noMemory);
}

TEST_F(PosixPlatformTest, IdentityIsTheFileWhateverPathReachesIt) {
  WriteWhole(root_ / "a", "a");
  WriteWhole(root_ / "b", "b");
  fs::create_hard_link(root_ / "a", root_ / "hard");
  fs::create_directories(root_ / "dir");
  fs::create_directory_symlink(root_ / "dir", root_ / "dir link");
  auto identityOf = [&](const char* name) {
    pf::FileIdentity id{};
    pf::File* file = pf::OpenForReading(Lib(name).c_str());
    EXPECT_NE(file, nullptr) << name;
    if (file == nullptr) return id;
    EXPECT_TRUE(pf::QueryIdentity(file, &id));
    pf::CloseFile(file);
    return id;
  };
  EXPECT_EQ(identityOf("a"), identityOf("hard"));
  EXPECT_FALSE(identityOf("a") == identityOf("b"));
  pf::FileIdentity byPath{};
  ASSERT_TRUE(pf::QueryPathIdentity(Lib("hard").c_str(), &byPath));
  EXPECT_EQ(byPath, identityOf("a"));
  pf::FileIdentity dir{};
  pf::FileIdentity link{};
  ASSERT_TRUE(pf::QueryPathIdentity(Lib("dir").c_str(), &dir));
  ASSERT_TRUE(pf::QueryPathIdentity(Lib("dir link").c_str(), &link));
  EXPECT_EQ(dir, link);
  EXPECT_FALSE(pf::QueryPathIdentity(Lib("missing").c_str(), &dir));
  EXPECT_FALSE(pf::QueryIdentity(nullptr, &dir));
}

// ---- The fault seam

TEST_F(PosixPlatformTest, SeamCountsCallsByKindAndFailsTheChosenOne) {
  WriteWhole(root_ / "file", std::string(100, 'x'));
  fault::Count();
  pf::File* file = pf::OpenForReading(Lib("file").c_str());
  ASSERT_NE(file, nullptr);
  char bytes[200];
  EXPECT_EQ(pf::ReadBytes(file, bytes, sizeof bytes), 100u);
  EXPECT_TRUE(pf::CloseFile(file));
  fault::Disarm();
  EXPECT_EQ(fault::Calls(fault::CallKind::Open), 1u);
  EXPECT_EQ(fault::Calls(fault::CallKind::Lock), 1u);
  EXPECT_EQ(fault::Calls(fault::CallKind::Close), 1u);
  EXPECT_EQ(fault::Calls(fault::CallKind::Read), 2u);   // the bytes, then the end
  EXPECT_EQ(fault::Calls(fault::CallKind::Query), 2u);  // the look, and the look again
  EXPECT_EQ(fault::Calls(fault::CallKind::Any), 7u);
  EXPECT_EQ(fault::Failed(), 0u);
  EXPECT_EQ(fault::FailedKind(), fault::CallKind::Any);

  // Disarmed, nothing is counted any more.
  file = pf::OpenForReading(Lib("file").c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(pf::CloseFile(file));
  EXPECT_EQ(fault::Calls(fault::CallKind::Any), 7u);

  // The second read fails: the bytes before it arrive, the failure shows.
  {
    fault::ArmedScope armed(fault::CallKind::Read, 1, EIO);
    file = pf::OpenForReading(Lib("file").c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(pf::ReadBytes(file, bytes, 10), 0u);
    EXPECT_TRUE(pf::FileFailed(file));
    EXPECT_EQ(fault::FailedKind(), fault::CallKind::Read);
  }
  EXPECT_FALSE(pf::CloseFile(file));
  // A read that meets the end is no failure.
  file = pf::OpenForReading(Lib("file").c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(pf::ReadBytes(file, bytes, sizeof bytes), 100u);
  EXPECT_FALSE(pf::FileFailed(file));
  EXPECT_TRUE(pf::CloseFile(file));

  // The Nth of any kind, once or from then on.
  for (const bool persist : {false, true}) {
    SCOPED_TRACE(persist ? "persisting" : "once");
    fault::ArmedScope armed(fault::CallKind::Any, 2, EIO, persist);
    EXPECT_TRUE(pf::MakeFolder(Lib("one").c_str()) == pf::MakeFolderResult::Made);
    EXPECT_TRUE(pf::MakeFolder(Lib("two").c_str()) == pf::MakeFolderResult::Failed);
    EXPECT_EQ(pf::MakeFolder(Lib("three").c_str()) == pf::MakeFolderResult::Made, !persist);
    EXPECT_EQ(fault::Failed(), persist ? 2u : 1u);
    EXPECT_EQ(fault::FailedKind(), fault::CallKind::MakeFolder);
    fs::remove(root_ / "one");
    fs::remove(root_ / "three");
  }
}

// A failing close still gives the descriptor back, as close does; a failing
// directory read tells a failure, not the end.
TEST_F(PosixPlatformTest, SeamFailuresLookLikeTheSystems) {
  WriteWhole(root_ / "file", "x");
  const int descriptors = rotpack::testing::OpenDescriptorCount();
  pf::File* file = pf::CreateNew(Lib("new").c_str(), nullptr);
  ASSERT_NE(file, nullptr);
  {
    fault::ArmedScope armed(fault::CallKind::Close, 1, EIO);
    EXPECT_FALSE(pf::CloseFile(file));
  }
  EXPECT_EQ(rotpack::testing::OpenDescriptorCount(), descriptors);

  pf::FindData entry{};
  pf::Finder* finder = pf::StartFind((Lib() + "\\*").c_str(), &entry);
  ASSERT_NE(finder, nullptr);
  {
    fault::ArmedScope armed(fault::CallKind::ListNext, 1, EIO);
    EXPECT_EQ(pf::NextEntry(finder, &entry), pf::FindStep::Failed);
  }
  int entries = 1;
  pf::FindStep step;
  while ((step = pf::NextEntry(finder, &entry)) == pf::FindStep::Entry) ++entries;
  EXPECT_EQ(step, pf::FindStep::End);
  EXPECT_GE(entries, 3);  // ".", "..", "file", "new", less the one lost
  {
    fault::ArmedScope armed(fault::CallKind::ListEnd, 1, EIO);
    pf::EndFind(finder);
  }
  EXPECT_EQ(rotpack::testing::OpenDescriptorCount(), descriptors);

  // A failed write shows at the write or at the close.
  file = pf::CreateNew(Lib("written").c_str(), nullptr);
  ASSERT_NE(file, nullptr);
  {
    fault::ArmedScope armed(fault::CallKind::Write, 1, ENOSPC);
    const bool wrote = pf::WriteBytes(file, "abc", 3);
    EXPECT_FALSE(wrote && pf::CloseFile(file));
    if (!wrote) pf::CloseFile(file);
  }
  EXPECT_EQ(rotpack::testing::OpenDescriptorCount(), descriptors);
}

// Runs ShowMessage with standard error redirected into a file; gives what
// arrived there.
std::string CaptureMessage(const char* text, const fs::path& sink) {
  const int capture = open(sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(capture, 0);
  fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(capture, STDERR_FILENO);
  pf::ShowMessage(text);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(capture);
  return ReadWhole(sink);
}

TEST_F(PosixPlatformTest, MessageIsOneUtf8LineOnStandardError) {
  const fs::path sink = root_ / "stderr.txt";
  EXPECT_EQ(CaptureMessage("Datei und/oder Passwort ung\xFC"
                           "ltig !!!",
                           sink),
            "Datei und/oder Passwort ung\xC3\xBCltig !!!\n");
  // The 0x80 .. 0x9F range maps through the code page, its gaps to U+FFFD.
  EXPECT_EQ(CaptureMessage("\x80\x81\x9F\xA0\xFF", sink),
            "\xE2\x82\xAC\xEF\xBF\xBD\xC5\xB8\xC2\xA0\xC3\xBF\n");
  EXPECT_EQ(CaptureMessage("", sink), "\n");

  std::string longText(3000, '\xE4');
  std::string longUtf8;
  for (size_t i = 0; i < longText.size(); ++i) longUtf8 += "\xC3\xA4";
  EXPECT_EQ(CaptureMessage(longText.c_str(), sink), longUtf8 + "\n");
}

}  // namespace
