// Portable names on Linux, as the tool packs and unpacks: what the archive
// holds for non-ASCII names, that they come back under the same names, how
// archives of Windows hosts read, what is left out and why; and that the
// library's own faces still store names as the file system gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "archive/pack/pack.h"
#include "archive/unpack/unpack.h"
#include "buffer/byte_buffer.h"
#include "support/archive_model.h"
#include "support/archive_scratch.h"
#include "support/portable_calls.h"

namespace rotpack::testing {
namespace {

// One password for packing, unpacking and the model's decoding, so an archive made by any of them
// can be read by the others.
constexpr char kPassword[] = "names travel";

// Takes its own copy and sorts by byte value. A packed tree's entries may follow the file system's
// order, so tests compare names sorted on both sides.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

::testing::AssertionResult SameTree(const Tree& expected, const Tree& actual) {
  // Passes on full equality of paths and contents; a failure prints both trees, so a name that
  // differs by a few bytes shows in context.
  if (expected == actual) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected:\n"
                                       << Describe(expected) << "found:\n"
                                       << Describe(actual);
}

// Packs and unpacks through the tool's calls, with portable names switched on or off per call, and
// looks at the stored bytes through the model. That way a test can tell a name stored wrongly from
// one read back wrongly.
class PortableNames : public ::testing::Test {
 protected:
  PackOutcome Pack(const fs::path& source, const fs::path& archive, bool portable,
                   ArchiveObserver* observer = nullptr) {
    return PackAsTool(Lib(source), Lib(archive), kPassword, portable, observer);
  }
  ReadOutcome Unpack(const fs::path& archive, const fs::path& target, bool portable,
                     ArchiveObserver* observer = nullptr) {
    return UnpackAsTool(Lib(archive), Lib(target), kPassword, portable, observer);
  }

  // The archive's entries as stored.
  static model::Parsed Stored(const fs::path& archive) {
    // Decodes with the model instead of Unpack, so the names are the raw stored bytes before any
    // conversion for the file system.
    return model::Parse(model::Unscramble(kPassword, ReadBytes(archive)).plain);
  }
  static std::vector<std::string> FolderNames(const model::Parsed& parsed) {
    std::vector<std::string> names;
    for (const model::FolderEntry& folder : parsed.folders) names.push_back(folder.name);
    return Sorted(std::move(names));
  }
  static std::vector<std::string> FileNames(const model::Parsed& parsed) {
    std::vector<std::string> names;
    for (const model::FileEntry& file : parsed.files) names.push_back(file.name);
    return Sorted(std::move(names));
  }

  // Writes the archive of a plain stream as a Windows host would have packed it.
  void WriteArchive(const fs::path& archive, const std::vector<model::FolderEntry>& folders,
                    const std::vector<model::FileEntry>& files) {
    // Folder entries are parent id, own id, name; file entries are folder id, name, data, with 0
    // as the root. The model writes the names byte for byte, which lets a test store bytes the
    // tool's own Pack might not.
    WriteFile(archive, model::Scramble(kPassword, model::PlainArchive(folders, files)));
  }

  // GoogleTest builds a new fixture for each test, so the fixed names used below, such as a.qv and
  // out, don't collide between tests.
  ScratchDir scratch;
};

// Mixes names that get a single-byte form in the archive (kCafe, kEuro) with names that stay
// UTF-8: the Japanese ones, the lookalike and plain ASCII.
const Tree kTravellingTree = {
    {kCafe, "coffee"},
    {kEuro, "money"},
    {kJapaneseDir, std::nullopt},
    {std::string(kJapaneseDir) + "/" + kJapaneseFile, "file"},
    {kLatinLookalike, "looks like latin-1 read as utf-8"},
    {"plain.txt", "ascii"},
};

TEST_F(PortableNames, TreeComesBackUnderItsNamesStoredForWindowsWhereTheyCanBe) {
  MakeTree(scratch / "tree", kTravellingTree);
  ASSERT_EQ(Pack(scratch / "tree", scratch / "a.qv", true), PackOutcome::Packed);

  const model::Parsed stored = Stored(scratch / "a.qv");
  ASSERT_TRUE(stored.ok) << stored.error;
  EXPECT_EQ(FolderNames(stored), std::vector<std::string>{kJapaneseDir});
  // The café and euro names change to their Windows bytes; the other three are expected exactly as
  // they are on disk.
  EXPECT_EQ(FileNames(stored),
            Sorted({kEuroAnsi, kLatinLookalike, kCafeAnsi, "plain.txt", kJapaneseFile}));

  // Names of both stored forms sit in one archive, so unpacking has to decide name by name which
  // ones to convert.
  ASSERT_EQ(Unpack(scratch / "a.qv", scratch / "out", true), ReadOutcome::Done);
  EXPECT_TRUE(SameTree(kTravellingTree, Snapshot(scratch / "out")));
}

TEST_F(PortableNames, LibraryFacesStoreTheNamesAsTheFileSystemGivesThem) {
  MakeTree(scratch / "tree", kTravellingTree);
  ArchiveSession host(RotatorKind::Own);
  ASSERT_EQ(host.Pack(scratch / "tree", scratch / "a.qv", kPassword), 1);
  const model::Parsed stored = Stored(scratch / "a.qv");
  ASSERT_TRUE(stored.ok) << stored.error;
  // Same tree as in the portable test, but here kCafe and kEuro keep their UTF-8 bytes.
  EXPECT_EQ(FileNames(stored), Sorted({kLatinLookalike, kCafe, "plain.txt", kEuro, kJapaneseFile}));
  // The request's default is the library's way too.
  ASSERT_EQ(Pack(scratch / "tree", scratch / "b.qv", false), PackOutcome::Packed);
  EXPECT_EQ(FileNames(Stored(scratch / "b.qv")), FileNames(stored));
}

TEST_F(PortableNames, ArchiveOfAWindowsHostUnpacksUnderUtf8Names) {
  // Names in Windows-1252, as a host there gives them; 0x81 is one of the
  // bytes the code page leaves undefined.
  WriteArchive(scratch / "host.qv", {{0, 1, "Caf\xE9"}},
               {{1, "\x80.txt", "euro"}, {0, "\x81", "undefined byte"}, {0, "a.txt", "abc"}});
  ASSERT_EQ(Unpack(scratch / "host.qv", scratch / "tool", true), ReadOutcome::Done);
  // Each stored byte becomes its code point in UTF-8: E9 is U+00E9, so C3 A9; 80 is the euro sign
  // U+20AC, so E2 82 AC. The undefined 81 maps to U+0081, so C2 81, and its file is still created.
  EXPECT_TRUE(SameTree({{"Caf\xC3\xA9", std::nullopt},
                        {"Caf\xC3\xA9/\xE2\x82\xAC.txt", "euro"},
                        {"\xC2\x81", "undefined byte"},
                        {"a.txt", "abc"}},
                       Snapshot(scratch / "tool")));
  // The library's own Unpack keeps the bytes.
  ASSERT_EQ(Unpack(scratch / "host.qv", scratch / "library", false), ReadOutcome::Done);
  EXPECT_TRUE(SameTree({{"Caf\xE9", std::nullopt},
                        {"Caf\xE9/\x80.txt", "euro"},
                        {"\x81", "undefined byte"},
                        {"a.txt", "abc"}},
                       Snapshot(scratch / "library")));
}

TEST_F(PortableNames, NamesThatAreNotUtf8AreLeftOutWithTheirReason) {
  // Latin-1 names: a file, and a folder with a subtree; around them folders
  // whose ids must close up over the gap.
  const Tree kept = {
      {"a", std::nullopt}, {"a/in-a", "1"},       {"c", std::nullopt},
      {"c/in-c", "3"},     {"c/d", std::nullopt}, {"c/d/in-d", "4"},
      {"e", std::nullopt}, {"e/in-e", "5"},       {"top.txt", "0"},
  };
  MakeTree(scratch / "tree", kept);
  // Kept apart from the first tree so that kept can serve unchanged as the expected result after
  // unpacking.
  MakeTree(scratch / "tree", {{"caf\xE9", "latin-1 file"},
                              {"b\xE9/sub", std::nullopt},
                              {"b\xE9/sub/deep", "2"},
                              {"b\xE9/x", "2"}});
  Told told;
  ASSERT_EQ(Pack(scratch / "tree", scratch / "a.qv", true, &told), PackOutcome::Packed);
  // The observer hears of entries in the order packing meets them, which the test doesn't rely on.
  std::sort(told.leftOut.begin(), told.leftOut.end());
  // The folder is told once, by its own name; sub, deep and x beneath it get no entries of their
  // own.
  EXPECT_EQ(told.leftOut,
            (std::vector<std::pair<std::string, LeftOutReason>>{
                {"b\xE9", LeftOutReason::NotUtf8}, {"caf\xE9", LeftOutReason::NotUtf8}}));

  const model::Parsed stored = Stored(scratch / "a.qv");
  ASSERT_TRUE(stored.ok) << stored.error;
  // Ids must run 1, 2, 3 and so on in table order, with a parent's id below its child's. An id
  // used up by the left-out folder would show here as a jump.
  for (size_t i = 0; i < stored.folders.size(); ++i) {
    EXPECT_EQ(stored.folders[i].folderId, i + 1);
    EXPECT_LT(stored.folders[i].parentId, stored.folders[i].folderId);
  }
  ASSERT_EQ(Unpack(scratch / "a.qv", scratch / "out", true), ReadOutcome::Done);
  EXPECT_TRUE(SameTree(kept, Snapshot(scratch / "out")));
}

TEST_F(PortableNames, SingleFileNotUtf8IsLeftOut) {
  WriteFile(scratch / "caf\xE9", "latin-1");
  Told told;
  // Even when the source itself is the entry left out, packing succeeds and writes an archive, one
  // without files.
  ASSERT_EQ(Pack(scratch / "caf\xE9", scratch / "a.qv", true, &told), PackOutcome::Packed);
  EXPECT_EQ(
      told.leftOut,
      (std::vector<std::pair<std::string, LeftOutReason>>{{"caf\xE9", LeftOutReason::NotUtf8}}));
  EXPECT_TRUE(Stored(scratch / "a.qv").files.empty());
}

// Each E9 byte turns into two bytes of UTF-8, which takes both names past the 255 bytes Linux file
// systems commonly allow for one name.
TEST_F(PortableNames, NameTooLongAsUtf8IsNotCreatedAndSaysSo) {
  // 200 and 150 bytes stored, 400 and 300 as UTF-8.
  const std::string longFile(200, '\xE9');
  const std::string longFolder(150, '\xE9');
  WriteArchive(scratch / "host.qv", {{0, 1, longFolder}, {0, 2, "short"}},
               {{0, longFile, "x"}, {1, "in-long", "y"}, {2, "in-short", "z"}, {0, "a", "a"}});
  Told told;
  // Refused doesn't mean nothing was written: the entries that can be created are, including those
  // that come after a failed one.
  EXPECT_EQ(Unpack(scratch / "host.qv", scratch / "out", true, &told), ReadOutcome::Refused);
  EXPECT_TRUE(SameTree({{"short", std::nullopt}, {"short/in-short", "z"}, {"a", "a"}},
                       Snapshot(scratch / "out")));
  // The long file, the long folder and in-long, whose own name is short but whose folder doesn't
  // exist; it is told with the same reason.
  ASSERT_EQ(told.notCreated.size(), 3u);
  for (const auto& [path, failure] : told.notCreated) {
    EXPECT_EQ(failure, CreateFailure::PathTooLong) << path;
  }
}

}  // namespace
}  // namespace rotpack::testing
