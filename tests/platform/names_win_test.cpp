// Names on Windows: the platform layer's UTF-8 mode (the W functions, as the
// tool uses them) packs and unpacks names outside the ANSI code page, and the
// default A mode, the library's own, stays as it was.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive/pack/pack.h"
#include "archive/unpack/unpack.h"
#include "buffer/byte_buffer.h"
#include "platform/platform.h"
#include "support/archive_model.h"
#include "support/fault_seam.h"
#include "support/portable_calls.h"
#include "support/win_scratch.h"

namespace rotpack {
namespace {

namespace pf = platform;
namespace fault = platform::fault;
using testing::win32::ScratchDir;

// Pack, Unpack and StoredFiles all use this one password, so StoredFiles can only read archives
// that Pack made.
constexpr char kPassword[] = "names travel";

// UTF-8 and the system's UTF-16, for checking the backend against the system.
std::wstring Wide(const std::string& utf8) {
  // One UTF-16 unit per UTF-8 byte is always room enough: three bytes of a Japanese character give
  // one unit, and a four-byte sequence gives two. The surplus is cut off below.
  std::wstring wide(utf8.size(), L'\0');
  const int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                        wide.data(), static_cast<int>(wide.size()));
  // A count of 0 means a failed conversion or an empty input; both give an empty string.
  wide.resize(count > 0 ? static_cast<size_t>(count) : 0);
  return wide;
}
std::string Utf8(const std::wstring& wide) {
  // Three bytes per UTF-16 unit is the upper bound, since a character that needs four bytes takes
  // two units.
  std::string utf8(wide.size() * 3, '\0');
  const int count =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(),
                          static_cast<int>(utf8.size()), nullptr, nullptr);
  utf8.resize(count > 0 ? static_cast<size_t>(count) : 0);
  return utf8;
}

// A tree by UTF-8 relative path (backslashes): a file's bytes, or "<dir>".
using Tree = std::map<std::string, std::string>;

// Makes the tree with the W functions directly, so the result does not depend on the platform
// layer's mode. The root must exist. A folder's key is a prefix of the keys below it and so sorts
// first in the map, which means each folder is made before its contents, provided the tree lists
// it. Stops at the first failure and leaves what was already made.
bool WriteWideTree(const std::string& root, const Tree& tree) {
  for (const auto& [relative, content] : tree) {
    const std::wstring path = Wide(root + "\\" + relative);
    if (content == "<dir>") {
      if (!CreateDirectoryW(path.c_str(), nullptr)) return false;
      continue;
    }
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok =
        content.empty() ||
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    // CloseHandle stands first so that the handle is closed even when the write failed.
    if (!CloseHandle(file) || !ok) return false;
  }
  return true;
}

// Walks the folder recursively into one flat map. The prefix carries the UTF-8 path so far with
// its trailing backslash, while root carries the same place in UTF-16 for the system calls. A
// folder that cannot be listed adds nothing, so a missing root gives an empty tree.
void ReadWideTree(const std::wstring& root, const std::string& prefix, Tree* tree) {
  WIN32_FIND_DATAW found;
  const HANDLE finder = FindFirstFileW((root + L"\\*").c_str(), &found);
  if (finder == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    // Without this the walk would descend into the same folder again and again.
    if (name == L"." || name == L"..") continue;
    const std::string relative = prefix + Utf8(name);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      (*tree)[relative] = "<dir>";
      ReadWideTree(root + L"\\" + name, relative + "\\", tree);
      continue;
    }
    const HANDLE file = CreateFileW((root + L"\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string content;
    char chunk[4096];
    DWORD got = 0;
    // ReadFile reports the end of the file as success with 0 bytes, so the count has to be tested
    // as well as the result.
    while (file != INVALID_HANDLE_VALUE && ReadFile(file, chunk, sizeof chunk, &got, nullptr) &&
           got > 0) {
      content.append(chunk, got);
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    (*tree)[relative] = content;
  } while (FindNextFileW(finder, &found));
  FindClose(finder);
}

Tree ReadWideTree(const std::string& root) {
  Tree tree;
  ReadWideTree(Wide(root), "", &tree);
  return tree;
}

// UTF-8 paths while alive: the tool's mode.
class Utf8Paths {
 public:
  Utf8Paths() { pf::UseUtf8Paths(true); }
  // Switches to the A mode outright instead of restoring an earlier state, so two of these must
  // not overlap. It also runs when an ASSERT leaves a test early, which keeps the mode from
  // leaking into the next test.
  ~Utf8Paths() { pf::UseUtf8Paths(false); }
  // A copy's destructor would switch the mode off while the original is still alive.
  Utf8Paths(const Utf8Paths&) = delete;
  Utf8Paths& operator=(const Utf8Paths&) = delete;
};

using testing::kCafe;
using testing::kJapaneseDir;
using testing::kJapaneseFile;
using testing::Told;

// Holds a name that Windows-1252 can spell, a folder and a file that it cannot, and a plain ASCII
// name. The folder needs an entry of its own because ReadWideTree reports folders too.
const Tree kTravellingTree = {
    {kCafe, "coffee"},
    {std::string(kJapaneseDir), "<dir>"},
    {std::string(kJapaneseDir) + "\\" + kJapaneseFile, "file"},
    {"plain.txt", "ascii"},
};

class NamesWin : public ::testing::Test {
 protected:
  PackOutcome Pack(const std::string& source, const std::string& archive, bool portable,
                   ArchiveObserver* observer = nullptr) {
    return testing::PackAsTool(source, archive, kPassword, portable, observer);
  }
  ReadOutcome Unpack(const std::string& archive, const std::string& target, bool portable) {
    return testing::UnpackAsTool(archive, target, kPassword, portable);
  }
  // The archive's file names as stored.
  std::map<std::string, std::string> StoredFiles(const std::string& archive) {
    // Decodes the archive with the test model instead of the library's own reader, so a mistake
    // shared by packing and unpacking still shows. Keys are the bare stored names without their
    // folders: the file inside the Japanese folder appears as kJapaneseFile alone, and two files
    // of one name would fall together.
    const std::string bytes = testing::win32::ReadFile(archive);
    const testing::model::Parsed parsed = testing::model::Parse(
        testing::model::Unscramble(kPassword, testing::model::ToBytes(bytes)).plain);
    std::map<std::string, std::string> files;
    for (const auto& file : parsed.files) files[file.name] = file.data;
    for (const auto& folder : parsed.folders) files[folder.name] = "<dir>";
    return files;
  }

  ScratchDir dir_;
};

TEST_F(NamesWin, Utf8ModePacksAndUnpacksNamesOutsideTheCodePage) {
  ASSERT_TRUE(CreateDirectoryA((dir_ / "tree").c_str(), nullptr));
  ASSERT_TRUE(WriteWideTree(dir_ / "tree", kTravellingTree));
  Utf8Paths utf8;
  Told told;
  ASSERT_EQ(Pack(dir_ / "tree", dir_ / "a.qv", true, &told), PackOutcome::Packed);
  EXPECT_TRUE(told.leftOut.empty());
  // café in Windows-1252, the rest in UTF-8.
  EXPECT_EQ(StoredFiles(dir_ / "a.qv"),
            (std::map<std::string, std::string>{{"caf\xE9", "coffee"},
                                                {kJapaneseDir, "<dir>"},
                                                {kJapaneseFile, "file"},
                                                {"plain.txt", "ascii"}}));
  ASSERT_EQ(Unpack(dir_ / "a.qv", dir_ / "out", true), ReadOutcome::Done);
  EXPECT_EQ(ReadWideTree(dir_ / "out"), kTravellingTree);
}

// The name goes in through the ANSI code page and comes out through UTF-8 mode, and must still be
// the same name on disk. Japanese names are left out because Windows-1252 has no bytes for them.
TEST_F(NamesWin, ArchiveOfTheAnsiFacesUnpacksUnderTheSameNamesInUtf8Mode) {
  ASSERT_TRUE(CreateDirectoryA((dir_ / "tree").c_str(), nullptr));
  ASSERT_TRUE(WriteWideTree(dir_ / "tree", {{kCafe, "coffee"}, {"plain.txt", "ascii"}}));
  // The library's own way: the A functions, names in the ANSI code page.
  ASSERT_EQ(Pack(dir_ / "tree", dir_ / "a.qv", false), PackOutcome::Packed);
  // Which byte is stored for the accented letter depends on the system's code page; 0xE9 is
  // certain only for Windows-1252.
  if (GetACP() == 1252) {
    EXPECT_EQ(StoredFiles(dir_ / "a.qv"),
              (std::map<std::string, std::string>{{"caf\xE9", "coffee"}, {"plain.txt", "ascii"}}));
  }
  Utf8Paths utf8;
  ASSERT_EQ(Unpack(dir_ / "a.qv", dir_ / "out", true), ReadOutcome::Done);
  EXPECT_EQ(ReadWideTree(dir_ / "out"), (Tree{{kCafe, "coffee"}, {"plain.txt", "ascii"}}));
}

TEST_F(NamesWin, AnsiModeStaysTheDefaultAndTakesCodePagePaths) {
  // Also catches an earlier test that left UTF-8 mode switched on.
  ASSERT_FALSE(pf::Utf8Paths());
  ASSERT_TRUE(WriteWideTree(dir_.Path(), {{kCafe, "coffee"}}));
  if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page here is not Windows-1252";
  pf::File* file = pf::OpenForReading((dir_ / "caf\xE9").c_str());
  ASSERT_NE(file, nullptr);
  pf::CloseFile(file);
  // The UTF-8 spelling names another file there (cafÃ©).
  EXPECT_EQ(pf::OpenForReading((dir_ / kCafe).c_str()), nullptr);
  pf::FindData entry{};
  // The wildcard makes the name come from the system's listing and not from the path that was
  // passed in.
  pf::Finder* finder = pf::StartFind((dir_ / "caf*").c_str(), &entry);
  ASSERT_NE(finder, nullptr);
  EXPECT_STREQ(entry.name, "caf\xE9");
  pf::EndFind(finder);
}

TEST_F(NamesWin, Utf8ModeCallsTheWideFunctionsForEveryOperation) {
  Utf8Paths utf8;
  const std::string folder = dir_ / kJapaneseDir;
  EXPECT_EQ(pf::MakeFolder(folder.c_str()), pf::MakeFolderResult::Made);
  EXPECT_EQ(pf::QueryPath(folder.c_str()), pf::PathKind::Directory);
  EXPECT_EQ(pf::QueryEntry(folder.c_str()), pf::EntryKind::Directory);
  const std::string path = folder + "\\" + kJapaneseFile;
  char temporary[kPathCapacity];
  // CreateBeside fills temporary with the path it chose. The file is written and closed under that
  // path before RenameOver gives it the final name.
  pf::File* file = pf::CreateBeside(path.c_str(), temporary);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(pf::WriteBytes(file, "abc", 3));
  EXPECT_TRUE(pf::CloseFile(file));
  EXPECT_TRUE(pf::RenameOver(temporary, path.c_str()));
  // Comparing the whole tree through the system's W functions shows that the names on disk are the
  // right ones and that no temporary file is left.
  EXPECT_EQ(
      ReadWideTree(dir_.Path()),
      (Tree{{kJapaneseDir, "<dir>"}, {std::string(kJapaneseDir) + "\\" + kJapaneseFile, "abc"}}));
  // Found names come back as UTF-8.
  pf::FindData entry{};
  pf::Finder* finder = pf::StartFind((folder + "\\*").c_str(), &entry);
  ASSERT_NE(finder, nullptr);
  std::map<std::string, bool> names;
  // StartFind has already filled entry with the first result, so it is recorded before NextFind
  // overwrites it.
  do {
    names[entry.name] = entry.isDirectory;
  } while (pf::NextFind(finder, &entry));
  pf::EndFind(finder);
  EXPECT_EQ(names,
            (std::map<std::string, bool>{{".", true}, {"..", true}, {kJapaneseFile, false}}));
  pf::FileIdentity a{};
  pf::FileIdentity b{};
  EXPECT_TRUE(pf::QueryPathIdentity(path.c_str(), &a));
  file = pf::OpenForReading(path.c_str());
  ASSERT_NE(file, nullptr);
  // The identity taken from the open file must equal the one taken from its path.
  EXPECT_TRUE(pf::QueryIdentity(file, &b));
  EXPECT_EQ(a, b);
  pf::CloseFile(file);
  EXPECT_TRUE(pf::IsSameFile(path.c_str(), path.c_str()));
  bool exists = false;
  EXPECT_EQ(pf::CreateNew(path.c_str(), &exists), nullptr);
  EXPECT_TRUE(exists);
  EXPECT_TRUE(pf::RemoveFile(path.c_str()));
  EXPECT_EQ(pf::QueryEntry(path.c_str()), pf::EntryKind::Missing);
}

TEST_F(NamesWin, Utf8ModeRefusesPathsThatAreNotUtf8OrTooLong) {
  // The file does exist under its ANSI name. In UTF-8 the byte 0xE9 opens a three-byte sequence
  // that never follows here, so the path is invalid and must be reported as Missing, not converted
  // to some other name.
  ASSERT_TRUE(testing::win32::WriteFile(dir_ / "caf\xE9", "coffee"));
  Utf8Paths utf8;
  pf::OpenFailure why = pf::OpenFailure::None;
  EXPECT_EQ(pf::OpenForReading((dir_ / "caf\xE9").c_str(), &why), nullptr);
  EXPECT_EQ(why, pf::OpenFailure::Missing);
  EXPECT_EQ(pf::QueryPath((dir_ / "caf\xE9").c_str()), pf::PathKind::Missing);
  // 259 bytes still name a path; 260 do not.
  std::string longest = dir_ / "";
  while (longest.size() < kPathCapacity - 1) longest += 'n';
  // Creation at 259 bytes may still be refused by the system, so a null result is accepted here;
  // only the refusal one byte later is required.
  pf::File* file = pf::CreateForWriting(longest.c_str());
  if (file != nullptr) {
    pf::CloseFile(file);
    EXPECT_TRUE(pf::RemoveFile(longest.c_str()));
  }
  EXPECT_EQ(pf::CreateForWriting((longest + "n").c_str()), nullptr);
}

TEST_F(NamesWin, Utf8ModeNameTooLongForAPathIsReportedNotLost) {
  // 85 characters of 3 bytes each: 255 bytes in UTF-8, 85 in UTF-16, so the
  // A functions' 259 would hold them, but no library path below the source
  // does. (A name longer than an entry holds cannot be made under Wine, whose
  // Linux file system takes 255 bytes.)
  std::string name;
  for (int i = 0; i < 84; ++i) name += "\xE6\x97\xA5";
  // A different last character keeps the two long names apart: name.substr(3) drops one whole
  // character, leaving 252 bytes of valid UTF-8, and the added "d" makes 253. With the source
  // folder and a separator in front, both exceed 259 bytes.
  name += "\xE6\x9C\xAC";
  ASSERT_TRUE(CreateDirectoryA((dir_ / "tree").c_str(), nullptr));
  ASSERT_TRUE(
      WriteWideTree(dir_ / "tree", {{name, "long"}, {name.substr(3) + "d", "<dir>"}, {"ok", "x"}}));
  Utf8Paths utf8;
  Told told;
  // Entries that are left out do not fail the pack; the observer is how the caller learns of them.
  ASSERT_EQ(Pack(dir_ / "tree", dir_ / "a.qv", true, &told), PackOutcome::Packed);
  ASSERT_EQ(told.leftOut.size(), 2u);
  for (const auto& [path, reason] : told.leftOut) {
    EXPECT_EQ(reason, LeftOutReason::PathTooLong) << path;
  }
  EXPECT_EQ(StoredFiles(dir_ / "a.qv"), (std::map<std::string, std::string>{{"ok", "x"}}));
}

TEST_F(NamesWin, FaultSeamFailsTheWideCallsToo) {
  ASSERT_TRUE(WriteWideTree(dir_.Path(), {{kCafe, "coffee"}}));
  Utf8Paths utf8;
  const std::string path = dir_ / kCafe;
  // Counting ends at Disarm but the totals stay readable, so the CloseFile below is not part of
  // them.
  fault::Count();
  pf::File* file = pf::OpenForReading(path.c_str());
  fault::Disarm();
  ASSERT_NE(file, nullptr);
  pf::CloseFile(file);
  EXPECT_EQ(fault::Calls(fault::CallKind::Open), 1u);
  EXPECT_GE(fault::Calls(fault::CallKind::Query), 1u);
  {
    // Nothing really holds the file: the first Open call is made to fail with this error, which
    // must come back as Held. Each block ends its own fault before the next one starts.
    fault::ArmedScope armed(fault::CallKind::Open, 1, ERROR_SHARING_VIOLATION);
    pf::OpenFailure why = pf::OpenFailure::None;
    EXPECT_EQ(pf::OpenForReading(path.c_str(), &why), nullptr);
    EXPECT_EQ(why, pf::OpenFailure::Held);
  }
  {
    // The folder exists and has an entry, so only the injected fault can make the listing fail.
    fault::ArmedScope armed(fault::CallKind::ListStart, 1, ERROR_ACCESS_DENIED);
    pf::FindData entry{};
    EXPECT_EQ(pf::StartFind((dir_ / "*").c_str(), &entry), nullptr);
  }
  {
    fault::ArmedScope armed(fault::CallKind::MakeFolder, 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(pf::MakeFolder((dir_ / kJapaneseDir).c_str()), pf::MakeFolderResult::Failed);
  }
  {
    fault::ArmedScope armed(fault::CallKind::Remove, 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(pf::RemoveFile(path.c_str()));
  }
  {
    fault::ArmedScope armed(fault::CallKind::Rename, 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(pf::RenameOver(path.c_str(), (dir_ / "other").c_str()));
  }
  // The file is still there under its old name, so neither the failed removal nor the failed
  // rename touched the disk.
  EXPECT_EQ(pf::QueryEntry(path.c_str()), pf::EntryKind::File);
}

}  // namespace
}  // namespace rotpack
