// The POSIX backend against real temporary directories. Paths are handed over
// in the library's form, with backslashes.
#include <fcntl.h>
#include <gtest/gtest.h>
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

namespace fs = std::filesystem;
namespace pf = rotpack::platform;

namespace {

// Every slash is swapped, so such a path reaches its file only if the backend maps backslashes
// back to separators.
std::string Backslashed(const fs::path& path) {
  std::string text = path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWhole(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Each test gets its own directory, made before its body and removed after it. Set-up and checks
// use std::filesystem on root_, while the calls under test take the paths Lib gives, so the
// backend is not checked against itself.
class PosixPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> serial{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The process id separates test processes running side by side, the clock value a reused id,
    // and the counter tests of one process that read the same clock value.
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
    // root_ / "" would end in a separator, and callers append their own, so the empty argument
    // gives root_ itself.
    return Backslashed(relative.empty() ? root_ : root_ / relative);
  }

  fs::path root_;
};

using rotpack::testing::Enumerate;

TEST_F(PosixPlatformTest, QueryPathMapsBackslashesAndFollowsLinks) {
  fs::create_directories(root_ / "dir" / "sub");
  WriteWhole(root_ / "dir" / "file.txt", "x");
  fs::create_directory_symlink(root_ / "dir" / "sub", root_ / "dirlink");
  // The link exists but its target does not: QueryPath follows it and must answer Missing,
  // although enumeration lists such a link.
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
  // The loop stops at 255 or 256 characters, since another "\\." is added only below 255. With
  // "\\d" that makes 257 or 258, and two or one trailing separators then bring justFits to exactly
  // 259.
  padded += "\\d";
  // A very long temporary directory stops the test here, before the unsigned subtraction below
  // could wrap.
  ASSERT_LE(padded.size(), pf::kPathCapacity - 1);
  const std::string justFits = padded + std::string(pf::kPathCapacity - 1 - padded.size(), '\\');
  ASSERT_EQ(justFits.size(), pf::kPathCapacity - 1);
  EXPECT_EQ(pf::QueryPath(justFits.c_str()), pf::PathKind::Directory);
  const std::string tooLong = justFits + "\\";
  EXPECT_EQ(pf::QueryPath(tooLong.c_str()), pf::PathKind::Missing);
  // The added "x" names a new entry in the existing directory d, which could be created if length
  // did not matter.
  EXPECT_FALSE(pf::MakeDirectory((tooLong + "x").c_str()));
  EXPECT_EQ(pf::CreateForWriting((tooLong + "x").c_str()), nullptr);
}

TEST_F(PosixPlatformTest, DirectoryPatternYieldsEveryEntryWithLinksFollowed) {
  fs::create_directories(root_ / "top" / "sub");
  WriteWhole(root_ / "top" / "plain.txt", "a");
  WriteWhole(root_ / "top" / ".hidden", "b");
  WriteWhole(root_ / "top" / "back\\slash", "c");  // not addressable: left out
  fs::create_directory_symlink(root_ / "top" / "sub", root_ / "top" / "dirlink");
  fs::create_symlink(root_ / "top" / "plain.txt", root_ / "top" / "filelink");
  fs::create_symlink(root_ / "nowhere", root_ / "top" / "dangling");

  // The value is true for a directory. A link takes the kind of its target, and a dangling one
  // counts as no directory. The map compares names without regard to the order in which the system
  // lists them.
  const std::map<std::string, bool> expected = {
      {".", true},          {"..", true},       {"sub", true},       {"dirlink", true},
      {"plain.txt", false}, {".hidden", false}, {"filelink", false}, {"dangling", false}};
  bool started = false;
  EXPECT_EQ(Enumerate(Lib("top") + "\\*", &started), expected);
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
  // Without a pattern the path's last name is looked up itself: Inner gives its own entry, not the
  // "." and ".." inside it.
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
  // In order: a pattern in a missing directory, a missing name, a file used as a directory, and
  // two paths ending in a separator. The last one names an existing directory, yet gives null
  // because no name follows the separator.
  for (const std::string& pattern : {Lib("missing") + "\\*", Lib("missing"), Lib("file") + "\\*",
                                     Lib("dir") + "\\", Lib() + "\\"}) {
    EXPECT_EQ(pf::StartFind(pattern.c_str(), &entry), nullptr) << pattern;
  }
  EXPECT_EQ(pf::StartFind(nullptr, &entry), nullptr);
  EXPECT_FALSE(pf::NextFind(nullptr, &entry));
  // There is no result to check; returning without a crash is the expectation.
  pf::EndFind(nullptr);
}

TEST_F(PosixPlatformTest, CompareNamesIsExact) {
  EXPECT_EQ(pf::CompareNames(".", "."), 0);
  EXPECT_EQ(pf::CompareNames("..", ".."), 0);
  // A comparison that stopped at the end of the shorter name would take these two as equal.
  EXPECT_NE(pf::CompareNames("...", ".."), 0);
  EXPECT_NE(pf::CompareNames("A", "a"), 0);
}

TEST_F(PosixPlatformTest, AHeldFileCannotBeOpenedAgain) {
  WriteWhole(root_ / "held.bin", "precious bytes");
  const std::string path = Lib("held.bin");

  pf::File* reader = pf::OpenForReading(path.c_str());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(pf::OpenForReading(path.c_str()), nullptr);
  // A create that truncated the file before finding it held would also return null, so the content
  // is checked as well.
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
  // Neither the failed read nor the failed create below "missing" may leave anything behind under
  // that name.
  EXPECT_FALSE(fs::exists(root_ / "missing"));
}

TEST_F(PosixPlatformTest, CreatingReplacesAFileAndWrongDirectionsFail) {
  // The old content has 25 bytes and the new one 2, so a create that did not truncate would leave
  // a tail behind "ab".
  WriteWhole(root_ / "old.txt", "a much longer old content");
  pf::File* writer = pf::CreateForWriting(Lib("old.txt").c_str());
  ASSERT_NE(writer, nullptr);
  char byte = 0;
  // A handle works in one direction only: reading from a writer gives 0 bytes, and writing to a
  // reader is refused below.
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
  // Also becomes part of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* label;
  std::vector<uint32_t> chunks;
};
// GoogleTest picks this up by its name and prints the label instead of the struct's raw bytes.
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.label; }

class BufferedRoundTrip : public PosixPlatformTest,
                          public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(BufferedRoundTrip, BytesSurviveAnyCut) {
  const std::vector<uint32_t>& chunks = GetParam().chunks;
  size_t total = 0;
  for (uint32_t size : chunks) total += size;
  std::vector<unsigned char> bytes(total);
  // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, byte 256 is 1
  // and byte 65536 is 5 (261 & 0xFF). A buffer served twice or data shifted by a round amount
  // therefore shows up.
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
  // Asked before the close, so the size has to include bytes that are still buffered; the size on
  // disk is checked only after closing.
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
  // The cuts {5, 65537, 8} are read as 8, 65537, 5. The sum stays the same, so no read crosses the
  // end and each must be filled completely.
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
  // The 100 spare bytes make a single request cross the end; they are cut off again before the
  // comparison.
  std::vector<unsigned char> whole(total + 100);
  EXPECT_EQ(pf::ReadBytes(reader, whole.data(), static_cast<uint32_t>(whole.size())), total);
  whole.resize(total);
  EXPECT_TRUE(whole == bytes);
  EXPECT_TRUE(pf::CloseFile(reader));
}

constexpr uint32_t kK = 64 * 1024;

// The cases place cuts around a 65536-byte buffer. BlocksAcrossTheBuffer writes 9412 chunks of 7:
// the first 9362 cover 65534 bytes, so the next one straddles the boundary. FillThenLarge leaves
// one byte free (65533 + 2 = 65535) before a chunk of more than three buffers arrives. Empty
// writes nothing and expects a file of size 0.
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
  // The shift needs a 64-bit operand, as 5 << 30 overflows a 32-bit int. A size cut to 32 bits
  // would come back as 1073741827 instead of 5368709123.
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

TEST_F(PosixPlatformTest, WriteFailuresAreReported) {
  // Linux provides this device, which opens normally but fails writes as if the disk were full.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Small writes stay buffered: the failure surfaces at close.
  pf::File* full = pf::CreateForWriting("\\dev\\full");
  ASSERT_NE(full, nullptr);
  const bool written = pf::WriteBytes(full, "abc", 3);
  const bool closed = pf::CloseFile(full);
  // WriteBytes may report success while the bytes are only buffered, so its result alone is not
  // pinned down; the close must report the loss.
  EXPECT_FALSE(written && closed);
  EXPECT_FALSE(closed);

  // A large write goes to the system at once and fails there; the file
  // stays failed.
  full = pf::CreateForWriting("/dev/full");
  ASSERT_NE(full, nullptr);
  std::vector<char> block(kK, 'x');
  EXPECT_FALSE(pf::WriteBytes(full, block.data(), kK));
  // One byte would fit into an empty buffer, so refusing it shows that the earlier failure is
  // remembered.
  EXPECT_FALSE(pf::WriteBytes(full, "a", 1));
  EXPECT_FALSE(pf::CloseFile(full));

  // Filling the buffer forces a flush, which fails.
  full = pf::CreateForWriting("/dev/full");
  ASSERT_NE(full, nullptr);
  // 8193 writes of 8 bytes make 65544, 8 more than the buffer holds. The call stands to the left
  // of &&, so the writes go on after a failure and allWritten stays false.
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
  // Same content as a.txt, so a comparison by content would wrongly call the two files the same.
  WriteWhole(root_ / "b.txt", "a");
  fs::create_symlink(root_ / "made" / "a.txt", root_ / "alias");
  const std::string a = Lib("made/a.txt");
  EXPECT_TRUE(pf::IsSameFile(a.c_str(), a.c_str()));
  EXPECT_TRUE(pf::IsSameFile(a.c_str(), (Lib() + "\\made\\.\\..\\made\\a.txt").c_str()));
  EXPECT_TRUE(pf::IsSameFile(a.c_str(), Lib("alias").c_str()));
  EXPECT_FALSE(pf::IsSameFile(a.c_str(), Lib("b.txt").c_str()));
  EXPECT_FALSE(pf::IsSameFile(a.c_str(), Lib("missing").c_str()));
  // Equal text is not enough: a path that names nothing is not the same file even as itself.
  EXPECT_FALSE(pf::IsSameFile(Lib("missing").c_str(), Lib("missing").c_str()));
}

// Runs ShowMessage with standard error redirected into a file; gives what
// arrived there.
std::string CaptureMessage(const char* text, const fs::path& sink) {
  // O_TRUNC empties the sink, so several captures in one test do not add up.
  const int capture = open(sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(capture, 0);
  fflush(stderr);
  // Keeps the real standard error open under a second descriptor while the sink takes its place.
  const int saved = dup(STDERR_FILENO);
  dup2(capture, STDERR_FILENO);
  pf::ShowMessage(text);
  // Nothing is flushed after the call, so ShowMessage must have written its text by the time it
  // returns; anything later would miss the sink.
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(capture);
  return ReadWhole(sink);
}

TEST_F(PosixPlatformTest, MessageIsOneUtf8LineOnStandardError) {
  const fs::path sink = root_ / "stderr.txt";
  // 0xFC becomes two bytes: 0xC0 | (0xFC >> 6) is 0xC3 and 0x80 | (0xFC & 0x3F) is 0xBC.
  EXPECT_EQ(CaptureMessage("Datei und/oder Passwort ung\xFC"
                           "ltig !!!",
                           sink),
            "Datei und/oder Passwort ung\xC3\xBCltig !!!\n");
  // The 0x80 .. 0x9F range maps through the code page, its gaps to U+FFFD.
  EXPECT_EQ(CaptureMessage("\x80\x81\x9F\xA0\xFF", sink),
            "\xE2\x82\xAC\xEF\xBF\xBD\xC5\xB8\xC2\xA0\xC3\xBF\n");
  EXPECT_EQ(CaptureMessage("", sink), "\n");

  // 3000 bytes grow to 6000 in UTF-8 plus the newline, so a fixed or input-sized buffer would cut
  // the text.
  std::string longText(3000, '\xE4');
  std::string longUtf8;
  for (size_t i = 0; i < longText.size(); ++i) longUtf8 += "\xC3\xA4";
  EXPECT_EQ(CaptureMessage(longText.c_str(), sink), longUtf8 + "\n");
}

}  // namespace
