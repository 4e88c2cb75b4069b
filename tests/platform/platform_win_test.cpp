// The Win32 backend against real folders below the temporary directory.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/enumeration.h"
#include "support/fault_seam.h"
#include "support/win_scratch.h"

#include <winioctl.h>

namespace pf = rotpack::platform;
using rotpack::testing::win32::ReadFile;
using rotpack::testing::win32::ScratchDir;
using rotpack::testing::win32::StartUnix;
using rotpack::testing::win32::ThroughDriveZ;
using rotpack::testing::win32::WriteFile;

namespace {

// Exercises a Win32 file layer through its public calls, using real files and folders made for
// each test, and checks return values, out-parameters and what is left on disk. Each fixture test
// works below its own dir_, and most of them prepare files with the helpers, call the layer, close
// its files, then read the result back independently. That order matters because written bytes may
// sit in a buffer until the close, and an open file is held without sharing. Later tests inject
// system errors through the fault seam, or use Linux links, FIFOs and devices under Wine, and skip
// themselves elsewhere. The constant here is the buffer size from which the tests derive requests
// that fit the buffer or overrun it.
constexpr uint32_t kBackendBuffer = 64 * 1024;

using rotpack::testing::Enumerate;

// Bytes that differ from their neighbours, so that a misplaced run shows.
std::string Pattern(size_t length) {
  std::string bytes(length, '\0');
  // Since 131 is odd, the first term alone would repeat every 256 bytes, and data displaced by a
  // whole buffer would look right. The i / 251 term breaks that period: byte 0 is 0, byte 256 is
  // 1, and byte 65536 is 5, because 65536 / 251 is 261 and 261 & 0xFF is 5.
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

// Equal byte strings, or where they first part; never prints them whole.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // The scan stops at the end of the shorter string, so a pure prefix is reported at its own
  // length: "abc" against "abcd" gives sizes 3 and 4 with the first difference at byte 3.
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at byte " << at;
}

// GoogleTest constructs a new fixture object for each TEST_F, so every test gets its own dir_. The
// tests that compare whole listings rely on the folder holding nothing but what they put there
// themselves.
class Win32PlatformTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
};

TEST_F(Win32PlatformTest, QueryPathTellsMissingFilesAndDirectories) {
  ASSERT_TRUE(CreateDirectoryA((dir_ / "sub").c_str(), nullptr));
  ASSERT_TRUE(WriteFile(dir_ / "file.txt", "x"));
  // Each row varies one thing: a trailing separator, the letter case, a ".." step, a missing last
  // part and a missing parent. The last two must give the same answer, so callers cannot tell from
  // it which part was absent.
  const struct {
    std::string path;
    pf::PathKind kind;
  } cases[] = {
      {dir_.Path(), pf::PathKind::Directory},
      {dir_.Path() + "\\", pf::PathKind::Directory},
      {dir_ / "sub", pf::PathKind::Directory},
      {dir_ / "file.txt", pf::PathKind::File},
      {dir_ / "FILE.TXT", pf::PathKind::File},
      {dir_ / "sub\\..\\file.txt", pf::PathKind::File},
      {dir_ / "missing", pf::PathKind::Missing},
      {dir_ / "missing\\file.txt", pf::PathKind::Missing},
  };
  for (const auto& c : cases) EXPECT_EQ(pf::QueryPath(c.path.c_str()), c.kind) << c.path;
  // A null path is a defined input and is answered like an absent one.
  EXPECT_EQ(pf::QueryPath(nullptr), pf::PathKind::Missing);
}

TEST_F(Win32PlatformTest, DirectoryPatternYieldsEveryEntryWithDotsAndKinds) {
  ASSERT_TRUE(CreateDirectoryA((dir_ / "sub").c_str(), nullptr));
  ASSERT_TRUE(WriteFile(dir_ / "a.txt", "a"));
  // A file one level down must not turn up in the listing of its parent: the enumeration does not
  // descend.
  ASSERT_TRUE(WriteFile(dir_ / "sub\\inner.txt", "i"));
  ASSERT_TRUE(WriteFile(dir_ / "hidden", ""));
  ASSERT_TRUE(SetFileAttributesA((dir_ / "hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
  // Starts as false, so the assertion below passes only if the helper reports a successful start.
  bool started = false;
  const auto entries = Enumerate(dir_ / "*", &started);
  ASSERT_TRUE(started);
  // The flag is true for directories. Comparing whole maps makes an extra name fail as surely as a
  // missing one, and the hidden file has to be listed like any other.
  const std::map<std::string, bool> expected = {
      {".", true}, {"..", true}, {"a.txt", false}, {"hidden", false}, {"sub", true}};
  EXPECT_EQ(entries, expected);
}

TEST_F(Win32PlatformTest, FilePatternYieldsThatFileAsTheSystemSpellsIt) {
  ASSERT_TRUE(WriteFile(dir_ / "Mixed.Case", "m"));
  ASSERT_TRUE(WriteFile(dir_ / "other", "o"));
  bool started = false;
  // A pattern without wildcards selects by name regardless of case, but the entry must carry the
  // spelling stored on disk and not the one in the pattern.
  const auto entries = Enumerate(dir_ / "MIXED.CASE", &started);
  ASSERT_TRUE(started);
  const std::map<std::string, bool> expected = {{"Mixed.Case", false}};
  EXPECT_EQ(entries, expected);
}

TEST_F(Win32PlatformTest, EnumerationThatCannotStartGivesNull) {
  ASSERT_TRUE(WriteFile(dir_ / "file.txt", "x"));
  // Four ways to find nothing: a missing parent, a missing name, a wildcard without a match, and a
  // file used as if it were a folder. All of them must give null at the start, with no finder to
  // end.
  for (const std::string& pattern :
       {dir_ / "missing\\*", dir_ / "missing", dir_ / "*.none", dir_ / "file.txt\\*"}) {
    pf::FindData entry{};
    EXPECT_EQ(pf::StartFind(pattern.c_str(), &entry), nullptr) << pattern;
  }
}

TEST(Win32CompareNames, ZeroExactlyForEqualNames) {
  // Only zero or nonzero is checked, so the sign of the result is no part of what these rows
  // promise. Pairs such as "..." and ".." catch a comparison that stops at the shorter name, and
  // "a" against "A" shows that case counts here, unlike in path lookups.
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {".", ".", true},       {"..", "..", true}, {".", "..", false}, {"..", ".", false},
      {"...", "..", false},   {"a", "A", false},  {".a", ".", false}, {"", "", true},
      {"name", "name", true}, {"", ".", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pf::CompareNames(c.a, c.b) == 0, c.equal) << '"' << c.a << "\" \"" << c.b << '"';
  }
}

TEST_F(Win32PlatformTest, OpeningRefusesWhatIsNoFile) {
  ASSERT_TRUE(CreateDirectoryA((dir_ / "sub").c_str(), nullptr));
  EXPECT_EQ(pf::OpenForReading((dir_ / "missing").c_str()), nullptr);
  EXPECT_EQ(pf::OpenForReading((dir_ / "sub").c_str()), nullptr);
  EXPECT_EQ(pf::OpenForReading(nullptr), nullptr);
  // A directory at the name refuses writing as well as reading.
  EXPECT_EQ(pf::CreateForWriting((dir_ / "sub").c_str()), nullptr);
  EXPECT_EQ(pf::CreateForWriting((dir_ / "missing\\file").c_str()), nullptr);
  // The refused creation one line up must not have made the missing parent folder on the way.
  EXPECT_EQ(pf::QueryPath((dir_ / "missing").c_str()), pf::PathKind::Missing);
}

// Mixed request sizes: runs of 1 to 8 bytes as packing and unpacking make
// them, and requests larger than the backend's buffer that go straight
// through, so that buffered and direct bytes must stay in order.
std::vector<uint32_t> RequestSizes(size_t total) {
  // One round of the table asks for 262206 bytes. For the 328013 bytes of the mixed test the
  // second round has 65807 left, so its last entry is cut from 196608 to 209, giving 24 requests
  // in all.
  const uint32_t sizes[] = {1, 8, 3, 5, 2, 7, 4, 6, kBackendBuffer + 17, 8, 1, 3 * kBackendBuffer};
  std::vector<uint32_t> out;
  size_t used = 0;
  for (size_t i = 0; used < total; ++i) {
    uint32_t size = sizes[i % (sizeof sizes / sizeof sizes[0])];
    // Cutting the last request makes the sizes add up to exactly the total, so callers can walk a
    // buffer of that length without a bounds check. A total of zero gives an empty list.
    if (size > total - used) size = static_cast<uint32_t>(total - used);
    out.push_back(size);
    used += size;
  }
  return out;
}

TEST_F(Win32PlatformTest, MixedWritesAndReadsKeepEveryByteInOrder) {
  // 5 * 65536 + 333 is 328013 bytes, no multiple of the buffer, so a partly filled buffer is left
  // for the close to write out.
  const std::string bytes = Pattern(5 * kBackendBuffer + 333);
  const std::string path = dir_ / "data.bin";
  pf::File* out = pf::CreateForWriting(path.c_str());
  ASSERT_NE(out, nullptr);
  size_t at = 0;
  for (uint32_t size : RequestSizes(bytes.size())) {
    ASSERT_TRUE(pf::WriteBytes(out, bytes.data() + at, size));
    at += size;
  }
  // An empty write succeeds even with a null source, and the comparison below shows that it adds
  // nothing.
  EXPECT_TRUE(pf::WriteBytes(out, nullptr, 0));
  // The close has to come before the file is read back: it writes out what is still buffered and
  // ends the exclusive hold.
  ASSERT_TRUE(pf::CloseFile(out));
  ASSERT_TRUE(SameBytes(ReadFile(path), bytes));

  pf::File* in = pf::OpenForReading(path.c_str());
  ASSERT_NE(in, nullptr);
  uint64_t size = 0;
  ASSERT_TRUE(pf::QuerySize(in, &size));
  EXPECT_EQ(size, bytes.size());
  // Reads cut differently from the writes.
  std::vector<uint32_t> reads = RequestSizes(bytes.size());
  // With the ends swapped the first read takes 209 bytes and the last takes 1, so from the first
  // request on the reads cross the boundaries the writes had.
  std::swap(reads.front(), reads.back());
  std::string back(bytes.size(), '\0');
  at = 0;
  for (uint32_t request : reads) {
    // Each request lies wholly inside the file, so anything less than the full count is an error
    // here and not the end of the file.
    ASSERT_EQ(pf::ReadBytes(in, &back[at], request), request) << "at " << at;
    at += request;
  }
  EXPECT_TRUE(SameBytes(back, bytes));
  char extra[8];
  // All bytes are consumed by now; the end shows as a count of zero, and the close after it still
  // succeeds.
  EXPECT_EQ(pf::ReadBytes(in, extra, sizeof extra), 0u);
  EXPECT_TRUE(pf::CloseFile(in));
}

TEST_F(Win32PlatformTest, ReadsComeShortOnlyAtTheEnd) {
  // The file has 65546 bytes, ten more than one buffer, so its tail cannot come from a single
  // fill.
  const std::string bytes = Pattern(kBackendBuffer + 10);
  const std::string path = dir_ / "data.bin";
  ASSERT_TRUE(WriteFile(path, bytes));
  pf::File* in = pf::OpenForReading(path.c_str());
  ASSERT_NE(in, nullptr);
  // Room for every byte asked for: the system refuses a read into too small
  // a buffer.
  std::string back(2 * kBackendBuffer + 5, '\0');
  // Five bytes leave the position inside the buffer. The large read that follows must first hand
  // out what is buffered and then fetch the rest directly.
  ASSERT_EQ(pf::ReadBytes(in, &back[0], 5), 5u);
  // A zero-length read returns zero without being at the end, and it must not move the position,
  // which the next read confirms.
  EXPECT_EQ(pf::ReadBytes(in, &back[5], 0), 0u);
  // More than the buffer holds, starting inside it: the rest of the file.
  EXPECT_EQ(pf::ReadBytes(in, &back[5], kBackendBuffer * 2), bytes.size() - 5);
  // The large read asked for 131072 bytes and got the remaining 65541. Together with the first
  // five they must form the file without a gap or a repeat.
  EXPECT_TRUE(SameBytes(back.substr(0, bytes.size()), bytes));
  EXPECT_EQ(pf::ReadBytes(in, &back[0], 8), 0u);
  // Asked a second time, the end must still be the end.
  EXPECT_EQ(pf::ReadBytes(in, &back[0], 8), 0u);
  EXPECT_TRUE(pf::CloseFile(in));

  // The same rule on a file far smaller than the buffer: ten bytes read in eights come as 8, then
  // 2, then 0.
  ASSERT_TRUE(WriteFile(path, "0123456789"));
  in = pf::OpenForReading(path.c_str());
  ASSERT_NE(in, nullptr);
  char small[8];
  EXPECT_EQ(pf::ReadBytes(in, small, 8), 8u);
  EXPECT_EQ(pf::ReadBytes(in, small, 8), 2u);
  // The short read puts its bytes at the start of the caller's buffer; what lies behind the
  // returned count is left over from the read before, so only two bytes are compared.
  EXPECT_EQ(std::string(small, 2), "89");
  EXPECT_EQ(pf::ReadBytes(in, small, 8), 0u);
  EXPECT_TRUE(pf::CloseFile(in));
}

TEST_F(Win32PlatformTest, EachFileOnlyMovesItsOwnDirection) {
  const std::string path = dir_ / "data.bin";
  pf::File* out = pf::CreateForWriting(path.c_str());
  ASSERT_NE(out, nullptr);
  char byte = 'x';
  // Reading from a file opened for writing gives zero bytes, and the write after it shows that the
  // refused read did not spoil the file.
  EXPECT_EQ(pf::ReadBytes(out, &byte, 1), 0u);
  ASSERT_TRUE(pf::WriteBytes(out, "abc", 3));
  EXPECT_TRUE(pf::CloseFile(out));
  pf::File* in = pf::OpenForReading(path.c_str());
  ASSERT_NE(in, nullptr);
  // The refused write must not count as a failure at the close, and the content is checked
  // afterwards to be unchanged.
  EXPECT_FALSE(pf::WriteBytes(in, "d", 1));
  EXPECT_TRUE(pf::CloseFile(in));
  EXPECT_EQ(ReadFile(path), "abc");
  // Null files are refused by each call with its own failure value: false from closing and
  // writing, zero from reading.
  EXPECT_FALSE(pf::CloseFile(nullptr));
  EXPECT_EQ(pf::ReadBytes(nullptr, &byte, 1), 0u);
  EXPECT_FALSE(pf::WriteBytes(nullptr, "d", 1));
}

TEST_F(Win32PlatformTest, CreatingReplacesAnExistingFile) {
  const std::string path = dir_ / "old.txt";
  ASSERT_TRUE(WriteFile(path, "a longer earlier content"));
  pf::File* out = pf::CreateForWriting(path.c_str());
  ASSERT_NE(out, nullptr);
  // Shorter than the old content on purpose: were the file overwritten without being cut, the tail
  // of the old text would remain after "new".
  ASSERT_TRUE(pf::WriteBytes(out, "new", 3));
  ASSERT_TRUE(pf::CloseFile(out));
  EXPECT_EQ(ReadFile(path), "new");
  // Creating and closing without any write must still empty the file and leave it standing with no
  // bytes.
  out = pf::CreateForWriting(path.c_str());
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(pf::CloseFile(out));
  EXPECT_EQ(pf::QueryPath(path.c_str()), pf::PathKind::File);
  EXPECT_EQ(ReadFile(path), "");
}

TEST_F(Win32PlatformTest, SizeCountsBufferedWritesAndAllSixtyFourBits) {
  const std::string path = dir_ / "data.bin";
  pf::File* out = pf::CreateForWriting(path.c_str());
  ASSERT_NE(out, nullptr);
  // Set to something other than the expected answer, so a query that reports success without
  // storing a size is caught.
  uint64_t size = 1;
  ASSERT_TRUE(pf::QuerySize(out, &size));
  EXPECT_EQ(size, 0u);
  ASSERT_TRUE(pf::WriteBytes(out, "12345", 5));
  // Five bytes are far below the buffer size and may not have reached the system yet, so the size
  // has to include what is still pending.
  ASSERT_TRUE(pf::QuerySize(out, &size));
  EXPECT_EQ(size, 5u);
  ASSERT_TRUE(pf::CloseFile(out));
  EXPECT_FALSE(pf::QuerySize(nullptr, &size));

  // Past 4 GiB, with a low part of all ones: neither half may be lost, and
  // the low part must not be taken for the error answer. The file is sparse
  // where the file system allows.
  const std::string large = dir_ / "large.bin";
  const HANDLE handle = CreateFileA(large.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  DWORD ignored = 0;
  // The result is ignored because sparseness only saves disk space; without it the file is merely
  // extended in the ordinary way.
  DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER end;
  // This is 8589934591, one byte short of 8 GiB: the high half is 1 and the low half 0xFFFFFFFF,
  // the value GetFileSize also returns as INVALID_FILE_SIZE on failure.
  end.QuadPart = 0x1FFFFFFFFLL;
  // SetEndOfFile cuts or extends at the current position, so the pointer has to be moved first.
  const bool extended = SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
  // Closed before the skip, so the handle is released on both paths, and before the open below,
  // because the handle was created with a share mode of zero.
  CloseHandle(handle);
  if (!extended) GTEST_SKIP() << "this file system cannot hold a file past 4 GiB here";
  pf::File* in = pf::OpenForReading(large.c_str());
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(pf::QuerySize(in, &size));
  EXPECT_EQ(size, 0x1FFFFFFFFull);
  EXPECT_TRUE(pf::CloseFile(in));
}

// Under Wine, Z:\dev\full is the Linux device that refuses every write for
// lack of space: small writes wait in the buffer and the failure comes at
// the close; a large write fails at once, and so does every write after it.
TEST_F(Win32PlatformTest, WriteFailuresAreReportedAtTheWriteOrTheClose) {
  // An empty translation serves as the sign that the test is not running under Wine.
  if (ThroughDriveZ(dir_.Path()).empty()) GTEST_SKIP() << "not running under Wine";
  const char* full = "Z:\\dev\\full";
  pf::File* out = pf::CreateForWriting(full);
  if (out == nullptr) GTEST_SKIP() << "no /dev/full to write to here";
  // Three bytes fit in the buffer, so this write has nothing to report yet. A caller must
  // therefore check the close as well before trusting that the data arrived.
  EXPECT_TRUE(pf::WriteBytes(out, "abc", 3));
  EXPECT_FALSE(pf::CloseFile(out));

  out = pf::CreateForWriting(full);
  ASSERT_NE(out, nullptr);
  // Twice the buffer size, so the data cannot merely wait in memory and the device's refusal shows
  // in the write itself.
  const std::string large(2 * kBackendBuffer, 'x');
  EXPECT_FALSE(pf::WriteBytes(out, large.data(), static_cast<uint32_t>(large.size())));
  // One byte would fit in the buffer, yet it is refused: the failure sticks to the file, and the
  // close repeats it.
  EXPECT_FALSE(pf::WriteBytes(out, "a", 1));
  EXPECT_FALSE(pf::CloseFile(out));
}

// Files are held without sharing: a second opening of either kind fails while
// the first is open, and the failed creation does not truncate.
TEST_F(Win32PlatformTest, HeldFileIsNeitherOpenedAgainNorDamaged) {
  const std::string path = dir_ / "held.txt";
  ASSERT_TRUE(WriteFile(path, "precious"));
  pf::File* holder = pf::OpenForReading(path.c_str());
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(pf::OpenForReading(path.c_str()), nullptr);
  EXPECT_EQ(pf::CreateForWriting(path.c_str()), nullptr);
  // Asking what stands at a path still works while the file is held, in contrast to opening it.
  EXPECT_EQ(pf::QueryPath(path.c_str()), pf::PathKind::File);
  char bytes[16];
  // The holder asks for 16 bytes and gets all 8 of "precious", so the two refused openings
  // disturbed neither the content nor its position.
  EXPECT_EQ(pf::ReadBytes(holder, bytes, sizeof bytes), 8u);
  EXPECT_TRUE(pf::CloseFile(holder));
  EXPECT_EQ(ReadFile(path), "precious");

  pf::File* writer = pf::CreateForWriting(path.c_str());
  ASSERT_NE(writer, nullptr);
  // The same exclusion holds with a writer in place, for readers and for further writers.
  EXPECT_EQ(pf::OpenForReading(path.c_str()), nullptr);
  EXPECT_EQ(pf::CreateForWriting(path.c_str()), nullptr);
  ASSERT_TRUE(pf::WriteBytes(writer, "new", 3));
  EXPECT_TRUE(pf::CloseFile(writer));
  EXPECT_EQ(ReadFile(path), "new");
}

TEST_F(Win32PlatformTest, RemoveFileTakesOnlyFilesNobodyHolds) {
  const std::string path = dir_ / "doomed.txt";
  ASSERT_TRUE(WriteFile(path, "x"));
  pf::File* holder = pf::OpenForReading(path.c_str());
  ASSERT_NE(holder, nullptr);
  // The refused removal must also leave no delayed effect: after the holder closes, the file is
  // still there with its content.
  EXPECT_FALSE(pf::RemoveFile(path.c_str()));
  EXPECT_TRUE(pf::CloseFile(holder));
  EXPECT_EQ(ReadFile(path), "x");
  EXPECT_TRUE(pf::RemoveFile(path.c_str()));
  EXPECT_EQ(pf::QueryPath(path.c_str()), pf::PathKind::Missing);
  // Removing what is already gone counts as failure, so success means that this very call removed
  // a file.
  EXPECT_FALSE(pf::RemoveFile(path.c_str()));
  ASSERT_TRUE(CreateDirectoryA((dir_ / "sub").c_str(), nullptr));
  EXPECT_FALSE(pf::RemoveFile((dir_ / "sub").c_str()));
  EXPECT_EQ(pf::QueryPath((dir_ / "sub").c_str()), pf::PathKind::Directory);
  EXPECT_FALSE(pf::RemoveFile(nullptr));

  const std::string readOnly = dir_ / "read-only";
  ASSERT_TRUE(WriteFile(readOnly, "r"));
  ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  // The read-only attribute is respected and not cleared to force the removal.
  EXPECT_FALSE(pf::RemoveFile(readOnly.c_str()));
  EXPECT_EQ(pf::QueryPath(readOnly.c_str()), pf::PathKind::File);
}

// Whether an entry of that name is listed: Wine gives FIFOs and device
// nodes no attributes, but lists them.
bool Listed(const std::string& path) {
  // The path is used as a pattern without wildcards, so a start that succeeds means the name is
  // listed. The entry itself is not looked at, and the finder is ended at once.
  pf::FindData entry{};
  pf::Finder* finder = pf::StartFind(path.c_str(), &entry);
  if (finder != nullptr) pf::EndFind(finder);
  return finder != nullptr;
}

// What is no file on disk stays. Under Wine the Linux FIFOs and device nodes
// show through drive Z:: a failed Pack to Z:\dev\full removes what it wrote,
// and that must not take the device away. The nodes here live in the test's
// own folder, and the test removes them again.
TEST_F(Win32PlatformTest, RemoveFileLeavesFifosAndDevices) {
  // The reserved device name is tested outside Wine as well, before the skip.
  EXPECT_FALSE(pf::RemoveFile("NUL"));
  const std::string unixDir = rotpack::testing::WineUnixPath(dir_.Path());
  if (unixDir.empty()) GTEST_SKIP() << "not running under Wine";
  // StartUnix does not tell when the script has finished, so the file "done" serves as the signal.
  // The lambda polls for it to appear or vanish, at most 200 times 50 ms, about ten seconds. It
  // returns nothing because the ASSERT macros need a void function.
  const auto shell = [&](const std::string& script, bool doneListed) {
    ASSERT_TRUE(StartUnix("/bin/sh -c \"cd '" + unixDir + "' && " + script + "\""));
    for (int waited = 0; waited < 200 && Listed(dir_ / "done") != doneListed; ++waited) Sleep(50);
    ASSERT_EQ(Listed(dir_ / "done"), doneListed);
  };
  // A device node needs root; a copy of /dev/full is as harmless as the FIFO
  // if it goes.
  shell("mkfifo fifo; mknod full c 1 7; touch done", true);
  ASSERT_TRUE(Listed(dir_ / "fifo"));
  // Both the answer and the disk are checked: the call has to report false, and the entry has to
  // be listed afterwards.
  EXPECT_FALSE(pf::RemoveFile((dir_ / "fifo").c_str()));
  EXPECT_TRUE(Listed(dir_ / "fifo"));
  // The node exists only where mknod was permitted; otherwise this part is passed over without a
  // failure.
  if (Listed(dir_ / "full")) {
    EXPECT_FALSE(pf::RemoveFile((dir_ / "full").c_str()));
    EXPECT_TRUE(Listed(dir_ / "full"));
  }
  // "done" is named last, so rm has dealt with the other two by the time it vanishes, and -f keeps
  // a missing "full" from being an error.
  shell("rm -f fifo full done", false);
}

TEST_F(Win32PlatformTest, MakeDirectoryTellsWhetherItMadeOne) {
  const std::string path = dir_ / "made";
  EXPECT_TRUE(pf::MakeDirectory(path.c_str()));
  EXPECT_EQ(pf::QueryPath(path.c_str()), pf::PathKind::Directory);
  // Success means that this call made the folder; one that exists already gives false, the same
  // answer as a real failure.
  EXPECT_FALSE(pf::MakeDirectory(path.c_str()));
  // Only the last part of a path is made. The query after it shows that the missing parent was not
  // created along the way.
  EXPECT_FALSE(pf::MakeDirectory((dir_ / "missing\\child").c_str()));
  EXPECT_EQ(pf::QueryPath((dir_ / "missing").c_str()), pf::PathKind::Missing);
  ASSERT_TRUE(WriteFile(dir_ / "file", ""));
  EXPECT_FALSE(pf::MakeDirectory((dir_ / "file").c_str()));
  EXPECT_FALSE(pf::MakeDirectory(nullptr));
}

TEST_F(Win32PlatformTest, SameFileSeesThroughSpellings) {
  ASSERT_TRUE(CreateDirectoryA((dir_ / "sub").c_str(), nullptr));
  const std::string file = dir_ / "sub\\f.txt";
  ASSERT_TRUE(WriteFile(file, "f"));
  // Same content as f.txt, so a comparison by bytes would wrongly call the two files the same.
  ASSERT_TRUE(WriteFile(dir_ / "sub\\g.txt", "f"));
  std::string slashed = file;
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  // The rows reach one file by case, by dot steps, by forward slashes and by a trailing separator.
  // A missing path is not the same file even as itself, so a true answer also says that both paths
  // exist.
  const struct {
    std::string a;
    std::string b;
    bool same;
  } cases[] = {
      {file, file, true},
      {file, dir_ / "SUB\\F.TXT", true},
      {file, dir_ / "sub\\..\\sub\\.\\f.txt", true},
      {file, slashed, true},
      {dir_.Path(), dir_.Path() + "\\", true},
      {dir_ / "sub", dir_ / "sub\\.", true},
      {file, dir_ / "sub\\g.txt", false},
      {file, dir_ / "sub", false},
      {file, dir_ / "sub\\missing", false},
      {dir_ / "missing", dir_ / "missing", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pf::IsSameFile(c.a.c_str(), c.b.c_str()), c.same) << c.a << " / " << c.b;
  }
  EXPECT_FALSE(pf::IsSameFile(nullptr, file.c_str()));
  EXPECT_FALSE(pf::IsSameFile(file.c_str(), nullptr));
}

// Identity needs no access to the file, so it works while the file is held
// without sharing, by the library or anyone else.
TEST_F(Win32PlatformTest, SameFileWorksOnHeldFiles) {
  const std::string file = dir_ / "held.txt";
  pf::File* writer = pf::CreateForWriting(file.c_str());
  ASSERT_NE(writer, nullptr);
  // The writer is still open here, so an implementation that asked for read access would fail on
  // its exclusive hold.
  EXPECT_TRUE(pf::IsSameFile(file.c_str(), (dir_ / "HELD.TXT").c_str()));
  EXPECT_TRUE(pf::CloseFile(writer));
  pf::File* reader = pf::OpenForReading(file.c_str());
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(pf::IsSameFile(file.c_str(), file.c_str()));
  EXPECT_TRUE(pf::CloseFile(reader));
}

// ---- Creating anew, writing beside, renaming over, folders and links

namespace fault = rotpack::platform::fault;

TEST_F(Win32PlatformTest, CreateNewNeverOpensWhatStandsThere) {
  ASSERT_TRUE(WriteFile(dir_ / "file", "old bytes"));
  ASSERT_TRUE(CreateDirectoryA((dir_ / "folder").c_str(), nullptr));
  // Files and folders are both reported through the flag, which is reset to false before each call
  // so that true must come from the call.
  for (const char* name : {"file", "folder"}) {
    SCOPED_TRACE(name);
    bool exists = false;
    EXPECT_EQ(pf::CreateNew((dir_ / name).c_str(), &exists), nullptr);
    EXPECT_TRUE(exists);
  }
  EXPECT_EQ(ReadFile(dir_ / "file"), "old bytes");
  // Starts as true the other way round: a failure for another reason, here a missing parent, has
  // to clear the flag so that callers do not take it for a taken name.
  bool exists = true;
  EXPECT_EQ(pf::CreateNew((dir_ / "missing\\file").c_str(), &exists), nullptr);
  EXPECT_FALSE(exists);

  pf::File* file = pf::CreateNew((dir_ / "new").c_str(), &exists);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(exists);
  // The new file is held from its creation on, so no reader can see it half written.
  EXPECT_EQ(pf::OpenForReading((dir_ / "new").c_str()), nullptr) << "not held";
  EXPECT_TRUE(pf::WriteBytes(file, "fresh", 5));
  EXPECT_TRUE(pf::CloseFile(file));
  EXPECT_EQ(ReadFile(dir_ / "new"), "fresh");
}

TEST_F(Win32PlatformTest, WritingBesideAndRenamingReplacesAFileButNoFolder) {
  ASSERT_TRUE(WriteFile(dir_ / "file", "old bytes"));
  ASSERT_TRUE(CreateDirectoryA((dir_ / "folder").c_str(), nullptr));
  // One name is a file to replace, one is free and one is a folder. CreateBeside succeeds for all
  // three; it is the rename that refuses the folder.
  for (const char* name : {"file", "absent", "folder"}) {
    SCOPED_TRACE(name);
    const std::string target = dir_ / name;
    char temporary[rotpack::kPathCapacity];
    pf::File* file = pf::CreateBeside(target.c_str(), temporary);
    ASSERT_NE(file, nullptr);
    // A result of rfind(prefix, 0) equal to 0 means the string starts with that prefix; the search
    // cannot move past position 0.
    EXPECT_EQ(std::string(temporary).rfind(dir_.Path() + "\\", 0), 0u) << temporary;
    // The search starts behind the folder and its separator, so finding no further backslash
    // proves that the temporary file lies directly in the target's folder.
    EXPECT_EQ(std::string(temporary).find('\\', dir_.Path().size() + 1), std::string::npos);
    // Its name says which file it is for.
    EXPECT_EQ(std::string(temporary).rfind(dir_.Path() + "\\." + name + ".rotpack-", 0), 0u)
        << temporary;
    EXPECT_TRUE(pf::WriteBytes(file, "new bytes", 9));
    // The file is held without sharing, so it is closed before the rename touches its name.
    EXPECT_TRUE(pf::CloseFile(file));
    if (std::string(name) == "folder") {
      EXPECT_FALSE(pf::RenameOver(temporary, target.c_str()));
      EXPECT_EQ(pf::QueryEntry(target.c_str()), pf::EntryKind::Directory);
      // After a refused rename the temporary file is still there, and removing it is the caller's
      // task.
      EXPECT_TRUE(pf::RemoveFile(temporary));
    } else {
      EXPECT_TRUE(pf::RenameOver(temporary, target.c_str()));
      EXPECT_EQ(ReadFile(target), "new bytes");
      EXPECT_EQ(pf::QueryPath(temporary), pf::PathKind::Missing);
    }
  }
  char temporary[rotpack::kPathCapacity];
  const std::string tooDeep = dir_.Path() + "\\" + std::string(250, 'd') + "\\a";
  EXPECT_EQ(pf::CreateBeside(tooDeep.c_str(), temporary), nullptr);
  // The array was not initialised, so the empty string must have been written by the failing call.
  // Callers can look at the name after a failure without reading garbage.
  EXPECT_STREQ(temporary, "");
}

// Names in the folder, without "." and "..".
std::map<std::string, bool> Listing(const std::string& folder) {
  // The names map to whether they are directories. Dropping the two dot entries lets tests state
  // exactly what they expect in a folder.
  bool started = false;
  std::map<std::string, bool> found = Enumerate(folder + "\\*", &started);
  found.erase(".");
  found.erase("..");
  return found;
}

TEST_F(Win32PlatformTest, AnUnseenFileIsNamedOnlyWhereNothingStands) {
  pf::Folder* folder = pf::OpenFolder(dir_.Path().c_str());
  ASSERT_NE(folder, nullptr);
  // Until it is named it stands under a temporary name that says which file
  // it is for; named, it is whole, and the temporary name is gone.
  const std::string bytes = Pattern(3 * kBackendBuffer + 5);
  // 3 * 65536 + 5 bytes, more than the buffer holds, so content has to survive the naming both
  // from disk and from the buffer.
  pf::File* file = pf::CreateUnseenIn(folder, "new.txt");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(pf::WriteBytes(file, bytes.data(), static_cast<uint32_t>(bytes.size())));
  // Taken while the file is open and unnamed: exactly one entry may exist, and the final name must
  // not be among them.
  auto during = Listing(dir_.Path());
  ASSERT_EQ(during.size(), 1u);
  const std::string temporary = during.begin()->first;
  EXPECT_EQ(temporary.rfind(".new.txt.rotpack-", 0), 0u) << temporary;
  EXPECT_EQ(temporary.substr(temporary.size() - 4), ".tmp") << temporary;
  // Naming comes before closing, since closing an unnamed file discards it. Some bytes may still
  // be buffered at this point; the comparison after the close shows that they arrive too.
  EXPECT_EQ(pf::LinkNewIn(folder, file, "new.txt"), pf::LinkResult::Linked);
  EXPECT_TRUE(pf::CloseFile(file));
  EXPECT_EQ(Listing(dir_.Path()), (std::map<std::string, bool>{{"new.txt", false}}));
  EXPECT_TRUE(SameBytes(ReadFile(dir_ / "new.txt"), bytes));

  // A file or a folder at the name stays as it was, and the refused file
  // leaves nothing once closed.
  ASSERT_TRUE(WriteFile(dir_ / "file", "old bytes"));
  ASSERT_TRUE(CreateDirectoryA((dir_ / "folder").c_str(), nullptr));
  // The snapshot is compared after every refused attempt, so a leftover temporary file would show
  // in the very round that caused it.
  const auto before = Listing(dir_.Path());
  // "FILE" must collide with "file", because names in the folder are compared without regard to
  // case.
  for (const char* name : {"new.txt", "file", "FILE", "folder"}) {
    SCOPED_TRACE(name);
    file = pf::CreateUnseenIn(folder, name);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(pf::WriteBytes(file, "replacing", 9));
    EXPECT_EQ(pf::LinkNewIn(folder, file, name), pf::LinkResult::NameTaken);
    EXPECT_TRUE(pf::CloseFile(file));
    EXPECT_EQ(Listing(dir_.Path()), before);
  }
  EXPECT_EQ(ReadFile(dir_ / "file"), "old bytes");
  EXPECT_TRUE(SameBytes(ReadFile(dir_ / "new.txt"), bytes));

  // Closed without a name (a stop): nothing is left.
  file = pf::CreateUnseenIn(folder, "stopped");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(pf::WriteBytes(file, "part", 4));
  EXPECT_TRUE(pf::CloseFile(file));
  EXPECT_EQ(Listing(dir_.Path()), before);
  pf::CloseFolder(folder);
}

// Found taken, it keeps the temporary name it was written under, which
// closing no longer removes, and is renamed over the file there.
TEST_F(Win32PlatformTest, AnUnseenFileFoundTakenIsNamedBesideAndRenamedOver) {
  pf::Folder* folder = pf::OpenFolder(dir_.Path().c_str());
  ASSERT_NE(folder, nullptr);
  ASSERT_TRUE(WriteFile(dir_ / "file", "old bytes"));
  pf::File* file = pf::CreateUnseenIn(folder, "file");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(pf::WriteBytes(file, "new bytes", 9));
  ASSERT_EQ(pf::LinkNewIn(folder, file, "file"), pf::LinkResult::NameTaken);
  char temporary[rotpack::kPathCapacity];
  // This step has to come between the refusal and the close: without it the close would remove the
  // written bytes, and there would be nothing to rename over the old file.
  ASSERT_TRUE(pf::NameBesideIn(folder, file, "file", temporary));
  EXPECT_EQ(std::string(temporary).rfind(".file.rotpack-", 0), 0u) << temporary;
  EXPECT_TRUE(pf::CloseFile(file));
  // With the file closed, the old file and the complete replacement stand side by side until the
  // rename.
  EXPECT_EQ(Listing(dir_.Path()),
            (std::map<std::string, bool>{{"file", false}, {temporary, false}}));
  EXPECT_TRUE(pf::RenameOverIn(folder, temporary, "file", true));
  EXPECT_EQ(Listing(dir_.Path()), (std::map<std::string, bool>{{"file", false}}));
  EXPECT_EQ(ReadFile(dir_ / "file"), "new bytes");
  pf::CloseFolder(folder);
}

// A file whose path is near the limit is still replaced: its temporary name
// beside it is cut to fit the whole path, not the name alone.
TEST_F(Win32PlatformTest, AFileNearThePathLimitIsWrittenBesideUnderACutName) {
  // The folder path comes to 201 characters whatever the length of dir_: dir_ itself, one
  // separator, and 200 minus its length in padding. The subtraction is unsigned, so dir_ must not
  // be longer than 200.
  const std::string deep = dir_.Path() + "\\" + std::string(200 - dir_.Path().size(), 'd');
  ASSERT_TRUE(CreateDirectoryA(deep.c_str(), nullptr));
  pf::Folder* folder = pf::OpenFolder(deep.c_str());
  ASSERT_NE(folder, nullptr);
  // Room for the name and a few bytes more, never for the 22 a whole
  // temporary name adds.
  for (size_t spare : {size_t{0}, size_t{10}, size_t{21}}) {
    // Subtracts the terminator, the folder, the separator and the spare. With a spare of 0 the
    // full path has kPathCapacity - 1 characters and exactly fills a buffer with its terminator.
    const std::string name(rotpack::kPathCapacity - 1 - deep.size() - 1 - spare, 'n');
    SCOPED_TRACE(name.size());
    ASSERT_TRUE(WriteFile(deep + "\\" + name, "old bytes"));
    char temporary[rotpack::kPathCapacity];
    pf::File* file = pf::CreateBesideIn(folder, name.c_str(), temporary);
    ASSERT_NE(file, nullptr) << GetLastError();
    // The limit applies to the whole path, so the folder and the separator are added to the bare
    // name the call returned.
    EXPECT_LE(deep.size() + 1 + strlen(temporary), rotpack::kPathCapacity - 1u);
    // The marker tells a shortened name from a whole one.
    EXPECT_NE(std::string(temporary).find(".rotpack-cut-"), std::string::npos) << temporary;
    ASSERT_TRUE(pf::WriteBytes(file, "new bytes", 9));
    EXPECT_TRUE(pf::CloseFile(file));
    EXPECT_TRUE(pf::RenameOverIn(folder, temporary, name.c_str(), true));
    EXPECT_EQ(ReadFile(deep + "\\" + name), "new bytes");
    EXPECT_EQ(Listing(deep), (std::map<std::string, bool>{{name, false}}));
    // Removed so that the next round, which uses another name, again finds an empty folder for its
    // exact listing.
    EXPECT_TRUE(pf::RemoveFileIn(folder, name.c_str()));
  }
  pf::CloseFolder(folder);
}

TEST_F(Win32PlatformTest, MakeFolderAndQueryEntryTellWhatStandsThere) {
  ASSERT_TRUE(WriteFile(dir_ / "file", ""));
  // The four results keep apart what MakeDirectory folds into false: a folder that already stands
  // there, something else at the name, and a path that cannot be made.
  EXPECT_EQ(pf::MakeFolder((dir_ / "made").c_str()), pf::MakeFolderResult::Made);
  EXPECT_EQ(pf::MakeFolder((dir_ / "made").c_str()), pf::MakeFolderResult::Existed);
  EXPECT_EQ(pf::MakeFolder((dir_ / "file").c_str()), pf::MakeFolderResult::NotFolder);
  EXPECT_EQ(pf::MakeFolder((dir_ / "missing\\child").c_str()), pf::MakeFolderResult::Failed);
  EXPECT_EQ(pf::MakeFolder(nullptr), pf::MakeFolderResult::Failed);
  EXPECT_EQ(pf::QueryEntry((dir_ / "made").c_str()), pf::EntryKind::Directory);
  EXPECT_EQ(pf::QueryEntry((dir_ / "file").c_str()), pf::EntryKind::File);
  EXPECT_EQ(pf::QueryEntry((dir_ / "missing").c_str()), pf::EntryKind::Missing);
  // A null path counts as nothing there, as in QueryPath, while MakeFolder treats it as a failure.
  EXPECT_EQ(pf::QueryEntry(nullptr), pf::EntryKind::Missing);
}

// Links in a target, made on the Linux side under Wine: a folder link shows
// as a reparse point; a link to a file, and a hard link, show as files
// there, so only what they lead to can tell, and it must stay untouched.
TEST_F(Win32PlatformTest, LinksInATargetLeadNowhere) {
  const std::string unixDir = rotpack::testing::WineUnixPath(dir_.Path());
  if (unixDir.empty()) GTEST_SKIP() << "not running under Wine";
  // Every step is joined by &&, so "done" appears only if all the links were made; if one fails,
  // the wait runs out and the assertion after it stops the test.
  ASSERT_TRUE(StartUnix("/bin/sh -c \"cd '" + unixDir +
                        "' && mkdir -p outside/folder target && printf outside > outside/victim && "
                        "ln -s ../outside/folder target/folder && "
                        "ln -s ../outside/victim target/file && ln outside/victim target/hard && "
                        "ln -s ../outside/gone target/dangling && touch done\""));
  for (int waited = 0;
       waited < 200 && pf::QueryPath((dir_ / "done").c_str()) == pf::PathKind::Missing; ++waited) {
    Sleep(50);
  }
  ASSERT_EQ(pf::QueryPath((dir_ / "done").c_str()), pf::PathKind::File);
  const std::string target = dir_ / "target";

  EXPECT_EQ(pf::QueryEntry((target + "\\folder").c_str()), pf::EntryKind::Link);
  // Existing folder links get a result of their own, so a caller does not take one for a folder
  // and write through it to another place.
  EXPECT_EQ(pf::MakeFolder((target + "\\folder").c_str()), pf::MakeFolderResult::IsLink);
  EXPECT_FALSE(pf::RemoveFile((target + "\\folder").c_str()));
  // The dangling link counts as taken too: its name is in use although what it leads to does not
  // exist.
  for (const char* name : {"folder", "file", "hard", "dangling"}) {
    SCOPED_TRACE(name);
    bool exists = false;
    EXPECT_EQ(pf::CreateNew((target + "\\" + name).c_str(), &exists), nullptr);
    EXPECT_TRUE(exists);
  }
  for (const char* name : {"file", "hard", "dangling"}) {
    SCOPED_TRACE(name);
    char temporary[rotpack::kPathCapacity];
    pf::File* file = pf::CreateBeside((target + "\\" + name).c_str(), temporary);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(pf::WriteBytes(file, "replaced", 8));
    EXPECT_TRUE(pf::CloseFile(file));
    // The rename has to replace the link itself. Were it followed, the bytes would land in
    // outside/victim or create outside/gone, both of which are checked at the end.
    EXPECT_TRUE(pf::RenameOver(temporary, (target + "\\" + name).c_str()));
    EXPECT_EQ(ReadFile(target + "\\" + name), "replaced");
  }
  // A new file is never named through a link standing at its name.
  pf::Folder* folder = pf::OpenFolder(target.c_str());
  ASSERT_NE(folder, nullptr);
  for (const char* name : {"folder", "file", "dangling"}) {
    SCOPED_TRACE(name);
    pf::File* file = pf::CreateUnseenIn(folder, name);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(pf::WriteBytes(file, "through", 7));
    EXPECT_EQ(pf::LinkNewIn(folder, file, name), pf::LinkResult::NameTaken);
    EXPECT_TRUE(pf::CloseFile(file));
  }
  pf::CloseFolder(folder);
  // The hard link shared its data with this file, so writing in place instead of renaming over
  // would have changed it here.
  EXPECT_EQ(ReadFile(dir_ / "outside\\victim"), "outside");
  EXPECT_EQ(pf::QueryPath((dir_ / "outside\\gone").c_str()), pf::PathKind::Missing);
  bool started = false;
  // Two entries mean that nothing was written through the folder link.
  EXPECT_EQ(Enumerate(dir_ / "outside\\folder\\*", &started).size(), 2u);  // "." and ".."
}

// ---- Why opening fails, and which file it is

TEST_F(Win32PlatformTest, OpeningTellsWhyAndNeverOpensADevice) {
  ASSERT_TRUE(CreateDirectoryA((dir_ / "folder").c_str(), nullptr));
  ASSERT_TRUE(WriteFile(dir_ / "file", "bytes"));
  const struct {
    std::string path;
    pf::OpenFailure why;
  } cases[] = {{dir_ / "missing", pf::OpenFailure::Missing},
               {dir_ / "missing\\file", pf::OpenFailure::Missing},
               {dir_ / "folder", pf::OpenFailure::NotRegular},
               {"NUL", pf::OpenFailure::NotRegular},
               {"con", pf::OpenFailure::NotRegular},
               {dir_ / "COM1.txt", pf::OpenFailure::NotRegular},
               {"\\\\.\\PhysicalDrive0", pf::OpenFailure::NotRegular}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    pf::OpenFailure why = pf::OpenFailure::None;
    // Counting runs only around the one call, so the zero checked below means the refusal was
    // decided without opening the path. For a device, the opening itself can already have effects.
    fault::Count();
    EXPECT_EQ(pf::OpenForReading(c.path.c_str(), &why), nullptr);
    fault::Disarm();
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(fault::Calls(fault::CallKind::Open), 0u) << "opened to find out";
  }
  // Starts as Other, so that a successful open has to store None.
  pf::OpenFailure why = pf::OpenFailure::Other;
  pf::File* file = pf::OpenForReading((dir_ / "file").c_str(), &why);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(why, pf::OpenFailure::None);
  // The first reader is still open, so the same file under another spelling must be reported as
  // held and not as missing.
  EXPECT_EQ(pf::OpenForReading((dir_ / "FILE").c_str(), &why), nullptr);
  EXPECT_EQ(why, pf::OpenFailure::Held);
  EXPECT_TRUE(pf::CloseFile(file));

  // The system's own answers, as reasons.
  const struct {
    DWORD error;
    pf::OpenFailure why;
  } errors[] = {{ERROR_ACCESS_DENIED, pf::OpenFailure::NoAccess},
                {ERROR_SHARING_VIOLATION, pf::OpenFailure::Held},
                {ERROR_NOT_ENOUGH_MEMORY, pf::OpenFailure::NoMemory},
                {ERROR_PATH_NOT_FOUND, pf::OpenFailure::Missing},
                {ERROR_GEN_FAILURE, pf::OpenFailure::Other}};
  for (const auto& e : errors) {
    SCOPED_TRACE(e.error);
    {
      // Makes the first open in this scope fail with the given error. The file itself is there and
      // free, so the reason can come only from the injected code, and the inner block disarms the
      // seam before the next row.
      fault::ArmedScope armed(fault::CallKind::Open, 1, static_cast<int>(e.error));
      EXPECT_EQ(pf::OpenForReading((dir_ / "file").c_str(), &why), nullptr);
    }
    // Since the previous open left Held, each row expects a reason other than the one stored
    // before it, and a stale value would be noticed.
    EXPECT_EQ(why, e.why);
  }
}

TEST_F(Win32PlatformTest, IdentityIsTheFileWhateverSpellingReachesIt) {
  ASSERT_TRUE(WriteFile(dir_ / "a", "a"));
  ASSERT_TRUE(WriteFile(dir_ / "b", "b"));
  // The file is closed before returning, because it is held without sharing and two calls in one
  // expectation may reach the same file. If the open fails, the expectation records it and the
  // zeroed identity is returned.
  auto identityOf = [&](const std::string& path) {
    pf::FileIdentity id{};
    pf::File* file = pf::OpenForReading(path.c_str());
    EXPECT_NE(file, nullptr) << path;
    if (file == nullptr) return id;
    EXPECT_TRUE(pf::QueryIdentity(file, &id));
    pf::CloseFile(file);
    return id;
  };
  EXPECT_EQ(identityOf(dir_ / "a"), identityOf(dir_ / "A"));
  EXPECT_FALSE(identityOf(dir_ / "a") == identityOf(dir_ / "b"));
  pf::FileIdentity byPath{};
  // The identity asked by path has to match the one asked through an open file, so the two kinds
  // can be compared with each other.
  ASSERT_TRUE(pf::QueryPathIdentity((dir_ / "a").c_str(), &byPath));
  EXPECT_EQ(byPath, identityOf(dir_ / "a"));
  EXPECT_FALSE(pf::QueryPathIdentity((dir_ / "missing").c_str(), &byPath));
}

// ---- The fault seam

TEST_F(Win32PlatformTest, SeamCountsAndFailsCallsAsTheSystemWould) {
  ASSERT_TRUE(WriteFile(dir_ / "file", std::string(100, 'x')));
  fault::Count();
  pf::File* file = pf::OpenForReading((dir_ / "file").c_str());
  ASSERT_NE(file, nullptr);
  char bytes[200];
  EXPECT_EQ(pf::ReadBytes(file, bytes, sizeof bytes), 100u);
  EXPECT_TRUE(pf::CloseFile(file));
  fault::Disarm();
  EXPECT_EQ(fault::Calls(fault::CallKind::Open), 1u);
  EXPECT_EQ(fault::Calls(fault::CallKind::Close), 1u);
  // Opens and closes are counted exactly, but the number of system reads behind one request is
  // left free; at least one is needed.
  EXPECT_GE(fault::Calls(fault::CallKind::Read), 1u);
  EXPECT_EQ(fault::Failed(), 0u);

  {
    // Covers only the open and the first read. The read returns 0, just as at the end of a file,
    // and FileFailed is what tells the two apart.
    fault::ArmedScope armed(fault::CallKind::Read, 1, ERROR_GEN_FAILURE);
    file = pf::OpenForReading((dir_ / "file").c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(pf::ReadBytes(file, bytes, 10), 0u);
    EXPECT_TRUE(pf::FileFailed(file));
  }
  pf::CloseFile(file);
  file = pf::OpenForReading((dir_ / "file").c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(pf::ReadBytes(file, bytes, sizeof bytes), 100u);
  // Asking for 200 bytes and getting 100 is a normal end, and must not set the failure mark.
  EXPECT_FALSE(pf::FileFailed(file));
  // A failing close still closes: the file opens again.
  {
    fault::ArmedScope armed(fault::CallKind::Close, 1, ERROR_GEN_FAILURE);
    EXPECT_FALSE(pf::CloseFile(file));
  }
  // Were the handle still open after the failed close, its exclusive hold would make this opening
  // fail.
  file = pf::OpenForReading((dir_ / "file").c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(pf::CloseFile(file));

  // A listing that fails half way says so, and is not taken for its end.
  pf::FindData entry{};
  pf::Finder* finder = pf::StartFind((dir_ / "*").c_str(), &entry);
  ASSERT_NE(finder, nullptr);
  {
    fault::ArmedScope armed(fault::CallKind::ListNext, 1, ERROR_GEN_FAILURE);
    EXPECT_EQ(pf::NextEntry(finder, &entry), pf::FindStep::Failed);
  }
  pf::FindStep step;
  // Continues with the same finder after the injected failure. The loop also ends on Failed, so it
  // cannot spin on an error, and the check behind it requires the real end.
  while ((step = pf::NextEntry(finder, &entry)) == pf::FindStep::Entry) {
  }
  EXPECT_EQ(step, pf::FindStep::End);
  pf::EndFind(finder);
}

// Under Wine the Linux file system is reached through drive Z: as well; the
// temporary folder on C: and its Z: spelling name the same files.
TEST_F(Win32PlatformTest, DriveZSpellingNamesTheSameFiles) {
  const std::string file = dir_ / "f.txt";
  ASSERT_TRUE(WriteFile(file, "through z"));
  const std::string viaZ = ThroughDriveZ(file);
  if (viaZ.empty()) GTEST_SKIP() << "not running under Wine";
  ASSERT_EQ(viaZ.rfind("Z:\\", 0), 0u) << viaZ;
  EXPECT_EQ(pf::QueryPath(viaZ.c_str()), pf::PathKind::File);
  EXPECT_EQ(pf::QueryPath(ThroughDriveZ(dir_.Path()).c_str()), pf::PathKind::Directory);
  EXPECT_TRUE(pf::IsSameFile(file.c_str(), viaZ.c_str()));
  pf::File* in = pf::OpenForReading(viaZ.c_str());
  ASSERT_NE(in, nullptr);
  // The hold belongs to the file and not to the path, so a reader opened through Z: keeps out a
  // writer coming through the other spelling, and the 9 bytes of "through z" remain readable.
  EXPECT_EQ(pf::CreateForWriting(file.c_str()), nullptr) << "one file, held through either drive";
  char bytes[16];
  EXPECT_EQ(pf::ReadBytes(in, bytes, sizeof bytes), 9u);
  EXPECT_TRUE(pf::CloseFile(in));
}

}  // namespace
