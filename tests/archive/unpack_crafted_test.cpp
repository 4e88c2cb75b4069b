// Unpack on archives that Pack cannot make: written field by field with the
// model's plain stream writer and scrambled by the model. Each case runs on
// both rotator paths; what the target holds afterwards, the result and the
// message (where standard error shows it) are checked, and nothing may appear
// beside the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/archive_model.h"
#include "support/archive_scratch.h"

namespace model = rotpack::testing::model;
using model::Bytes;
using model::FileEntry;
using model::FolderEntry;
using model::PlainStream;
using rotpack::testing::ArchiveSession;
using rotpack::testing::Describe;
using rotpack::testing::Entries;
using rotpack::testing::kBothRotators;
using rotpack::testing::kMessageLine;
using rotpack::testing::RotatorKind;
using rotpack::testing::ScratchDir;
using rotpack::testing::Snapshot;
using rotpack::testing::Tree;
using rotpack::testing::WriteFile;
namespace fs = std::filesystem;

namespace {

const std::string kPassword = "crafted";

// The plain stream of a well-formed archive with these entries.
Bytes Plain(const std::vector<FolderEntry>& folders, const std::vector<FileEntry>& files) {
  return model::PlainArchive(folders, files);
}

struct Expected {
  uint8_t result;
  bool message;
  Tree tree;
};

class CraftedArchive : public ::testing::Test {
 protected:
  // Unpacks archive (already scrambled) with both rotators and checks the
  // outcome; gives whether every check held.
  void ExpectUnpack(const Bytes& archive, const Expected& expected,
                    const std::string& password = kPassword) {
    WriteFile(archivePath, archive);
    for (RotatorKind kind : kBothRotators) {
      SCOPED_TRACE(::testing::Message() << kind);
      fs::remove_all(target);
      ArchiveSession session(kind);
      const auto outcome = session.Unpack(archivePath, target, password);
      EXPECT_EQ(outcome.result, expected.result);
      if (outcome.message) {
        EXPECT_EQ(*outcome.message, expected.message ? kMessageLine : "");
      }
      const Tree unpacked = Snapshot(target);
      EXPECT_EQ(unpacked, expected.tree) << Describe(unpacked);
      EXPECT_TRUE(fs::is_directory(target));
      // Nothing lands beside the target.
      EXPECT_EQ(Entries(scratch.Path()), (std::vector<std::string>{"archive.rp", "out"}));
    }
  }

  void ExpectPlain(const Bytes& plain, const Expected& expected) {
    ExpectUnpack(model::Scramble(kPassword, plain), expected);
  }

  ScratchDir scratch;
  const fs::path archivePath = scratch / "archive.rp";
  const fs::path target = scratch / "out";
};

TEST_F(CraftedArchive, LongerHeadersAreSkippedByTheirLength) {
  const std::vector<FolderEntry> folders = {{0, 1, "D"}};
  for (const uint16_t headerLength : {uint16_t{13}, uint16_t{20}, uint16_t{300}, uint16_t{65535}}) {
    SCOPED_TRACE(headerLength);
    PlainStream stream;
    stream.Header(headerLength).Table(folders).TableReserved();
    stream.File({1, "f", "data"}).File({0, "g", ""});
    ExpectPlain(stream.bytes(), {1, false, {{"D", std::nullopt}, {"D/f", "data"}, {"g", ""}}});
  }
}

// Below 12, the length still says where tableLength begins: at 8 it takes
// the place of the reserved word.
TEST_F(CraftedArchive, HeaderLengthOfEightPutsTheTableInTheReservedWord) {
  PlainStream stream;
  stream.Header(8).Table({{0, 1, "D"}}).TableReserved().File({1, "f", "xyz"});
  ExpectPlain(stream.bytes(), {1, false, {{"D", std::nullopt}, {"D/f", "xyz"}}});
}

TEST_F(CraftedArchive, WrongMagicOrVersionLeavesAnEmptyTarget) {
  struct Header {
    Bytes magic;
    uint16_t version;
  };
  const std::vector<Header> headers = {{{'Q', 'V', 0, 1}, 256}, {{'q', 'V', 0, 0}, 256},
                                       {{'V', 'Q', 0, 0}, 256}, {{'Q', 'V', ' ', 0}, 256},
                                       {model::kMagic, 0},      {model::kMagic, 1},
                                       {model::kMagic, 255},    {model::kMagic, 257}};
  for (const Header& header : headers) {
    SCOPED_TRACE(::testing::Message() << "version " << header.version);
    PlainStream stream;
    stream.Header(12, header.version, header.magic).Table({{0, 1, "D"}}).TableReserved();
    stream.File({0, "f", "data"});
    ExpectPlain(stream.bytes(), {0, true, {}});
  }
}

TEST_F(CraftedArchive, WrongPasswordLeavesAnEmptyTarget) {
  const Bytes plain = Plain({{0, 1, "D"}}, {{0, "f", "some data"}, {1, "g", "more"}});
  const Bytes archive = model::Scramble(kPassword, plain);
  for (const std::string wrong : {"wrong", "\x01", "ZZZZZZZZ", "\xE4\xF6\xFC"}) {
    SCOPED_TRACE(wrong);
    // Meaningful only where the wrong key does not happen to restore the
    // header.
    const Bytes seen = model::Unscramble(wrong, archive).plain;
    ASSERT_GE(seen.size(), 12u);
    ASSERT_NE(Bytes(seen.begin(), seen.begin() + 6), Bytes(plain.begin(), plain.begin() + 6));
    ExpectUnpack(archive, {0, true, {}}, wrong);
  }
}

TEST_F(CraftedArchive, EmptyArchiveGivesAnEmptyTarget) { ExpectUnpack({}, {1, false, {}}); }

// An end at a block boundary is accepted in every state but inside a file's
// data, however little has arrived.
// An archive cut at a block boundary inside its header is no archive Pack
// wrote (nor is a wrong password's cut of one): it is reported, not taken
// for an empty one.
TEST_F(CraftedArchive, EndAtABlockBoundaryBeforeTheHeaderIsCompleteIsReported) {
  const Bytes plain = Plain({{0, 1, "D"}}, {{0, "f", "data"}});
  const std::vector<model::Step> steps = model::KeySteps(kPassword, 12);
  size_t boundary = 0;
  for (const model::Step& step : steps) {
    if (boundary + step.length >= 12) break;
    boundary += step.length;
    SCOPED_TRACE(boundary);
    ExpectPlain(Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(boundary)),
                {0, true, {}});
  }
  EXPECT_GT(boundary, 0u) << "the password cuts no block boundary before byte 12";
}

// The folders, each file's entry and each file's data in a well-formed
// stream, to say what an archive cut after some plain bytes leaves behind.
struct Layout {
  std::vector<FolderEntry> folders;
  std::vector<std::string> folderPaths;  // by id - 1
  std::vector<FileEntry> files;

  Bytes PlainStream() const { return Plain(folders, files); }

  // The tree after plainLength plain bytes; insideData tells whether they
  // end inside a file's data (its entry complete, its data not).
  Tree After(size_t plainLength, bool* insideData) const {
    Tree tree;
    *insideData = false;
    size_t at = 16;
    for (const FolderEntry& folder : folders) at += 6 + folder.name.size();
    if (plainLength < at) return tree;
    for (const std::string& path : folderPaths) tree[path] = std::nullopt;
    at += 4;
    for (const FileEntry& file : files) {
      const size_t dataStart = at + 8 + file.name.size();
      if (plainLength < dataStart) return tree;
      const std::string path =
          file.folderId == 0 ? file.name : folderPaths[file.folderId - 1] + "/" + file.name;
      const size_t arrived = std::min(file.data.size(), plainLength - dataStart);
      tree[path] = file.data.substr(0, arrived);
      if (arrived < file.data.size()) {
        *insideData = true;
        return tree;
      }
      at = dataStart + file.data.size();
    }
    return tree;
  }

  // Whether an archive may end after plainLength plain bytes: before its
  // first byte, or between file entries with less than an entry's fixed part
  // (the zero fill) behind.
  bool MayEndAfter(size_t plainLength) const {
    if (plainLength == 0) return true;
    size_t at = 16;
    for (const FolderEntry& folder : folders) at += 6 + folder.name.size();
    at += 4;
    if (plainLength < at) return false;
    for (const FileEntry& file : files) {
      if (plainLength < at + 8) return true;
      at += 8 + file.name.size() + file.data.size();
      if (plainLength < at) return false;
    }
    return plainLength < at + 8;
  }
};

// No file shares a folder's name in any case: Windows would not tell them apart.
Layout SampleLayout() {
  return Layout{{{0, 1, "D"}, {1, 2, "E"}},
                {"D", "D/E"},
                {{0, "a", "0123456789"},
                 {2, "b", std::string(40, 'b') + "\x01\xFF"},
                 {1, "c", ""},
                 {0, "z", std::string(30, 'z')}}};
}

// Every length the archive could be cut to: the files before the cut are
// complete, the cut file holds the bytes that arrived, and the result and the
// message follow from where the cut lies.
TEST_F(CraftedArchive, CutAtEveryLength) {
  const Layout layout = SampleLayout();
  const Bytes archive = model::Scramble(kPassword, layout.PlainStream());
  for (size_t length = 0; length <= archive.size(); ++length) {
    SCOPED_TRACE(::testing::Message() << "cut to " << length << " of " << archive.size());
    const Bytes cut(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(length));
    const model::Unscrambled arrived = model::Unscramble(kPassword, cut);
    bool insideData = false;
    const Tree tree = layout.After(arrived.plain.size(), &insideData);
    const bool invalid =
        arrived.endedInsideBlock || insideData || !layout.MayEndAfter(arrived.plain.size());
    ExpectUnpack(cut, {static_cast<uint8_t>(invalid ? 0 : 1), invalid, tree});
    if (HasFailure()) break;
  }
}

// The same around the edges of the own path's 256 KiB reads.
TEST_F(CraftedArchive, CutsAroundTheRunEdges) {
  Layout layout = SampleLayout();
  layout.files.insert(layout.files.begin() + 1, {0, "big", std::string(600 * 1024, 'B')});
  const Bytes plain = layout.PlainStream();
  const Bytes archive = model::Scramble(kPassword, plain);
  // Where the blocks begin and end.
  std::vector<size_t> boundaries = {0};
  model::KeyModel key(kPassword);
  while (boundaries.back() < archive.size())
    boundaries.push_back(boundaries.back() + key.Next().length);
  std::vector<size_t> cuts;
  for (const size_t edge : {size_t{256 * 1024}, size_t{512 * 1024}}) {
    for (size_t length = edge - 10; length <= edge + 10; ++length) cuts.push_back(length);
  }
  for (size_t length = archive.size() - 9; length <= archive.size(); ++length)
    cuts.push_back(length);
  for (const size_t length : cuts) {
    SCOPED_TRACE(::testing::Message() << "cut to " << length << " of " << archive.size());
    const size_t whole = *(std::upper_bound(boundaries.begin(), boundaries.end(), length) - 1);
    bool insideData = false;
    const Tree tree = layout.After(std::min(whole, plain.size()), &insideData);
    const bool invalid = whole != length || insideData || !layout.MayEndAfter(whole);
    ExpectUnpack(Bytes(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(length)),
                 {static_cast<uint8_t>(invalid ? 0 : 1), invalid, tree});
    if (HasFailure()) break;
  }
}

TEST_F(CraftedArchive, TrailingBytesShortOfABlockAreReportedAfterEverything) {
  const Layout layout = SampleLayout();
  const Bytes plain = layout.PlainStream();
  const Bytes archive = model::Scramble(kPassword, plain);
  // The step after the last block says how long the next one would be.
  size_t blocks = 0;
  for (size_t covered = 0; covered < archive.size(); ++blocks) {
    covered += model::KeySteps(kPassword, blocks + 1).back().length;
  }
  const uint32_t nextLength = model::KeySteps(kPassword, blocks + 1).back().length;
  bool insideData = false;
  const Tree complete = layout.After(plain.size(), &insideData);
  for (uint32_t extra = 1; extra < nextLength; ++extra) {
    SCOPED_TRACE(extra);
    Bytes longer = archive;
    longer.insert(longer.end(), extra, 0x5A);
    ExpectUnpack(longer, {0, true, complete});
  }
  EXPECT_GT(nextLength, 1u) << "pick a password whose next block holds more than one byte";
}

// A name that is not one plain path component is never created; the loop
// ends there, with the message.
TEST_F(CraftedArchive, FileNamesThatAreNoSinglePathComponent) {
  const std::vector<std::string> names = {
      "..", ".",          "",          "a/b",      "a\\b",    "c:x",  ":",
      "C:", "..\\escape", "../escape", "\\escape", "/escape", "esc/", std::string("ok\0hidden", 9)};
  for (const std::string& name : names) {
    SCOPED_TRACE(::testing::Message() << "name \"" << name << "\" of " << name.size() << " bytes");
    ExpectPlain(Plain({{0, 1, "D"}}, {{0, "first", "1"}, {0, name, "evil"}, {0, "after", "2"}}),
                {0, true, {{"D", std::nullopt}, {"first", "1"}}});
    // Also inside a folder.
    ExpectPlain(Plain({{0, 1, "D"}}, {{1, name, "evil"}}), {0, true, {{"D", std::nullopt}}});
  }
}

// A folder that cannot be resolved is not created; files with its id land
// in the target itself, with no message.
TEST_F(CraftedArchive, FolderTablesThatCannotBeResolved) {
  struct Case {
    const char* label;
    std::vector<FolderEntry> folders;
    Tree tree;  // besides the file f, which lands in the target
  };
  const std::vector<Case> cases = {
      {"..", {{0, 1, ".."}}, {}},
      {".", {{0, 1, "."}}, {}},
      {"empty name", {{0, 1, ""}}, {}},
      {"slash", {{0, 1, "a/b"}}, {}},
      {"backslash", {{0, 1, "a\\b"}}, {}},
      {"colon", {{0, 1, "c:"}}, {}},
      {"escape", {{0, 1, "..\\..\\escape"}}, {}},
      {"cycle of two", {{2, 1, "A"}, {1, 2, "B"}}, {}},
      {"cycle of one", {{1, 1, "A"}}, {}},
      {"wrong id", {{0, 5, "A"}}, {}},
      {"parent is a bad folder", {{0, 2, "A"}, {1, 2, "B"}}, {}},
      {"ancestor ..", {{0, 1, ".."}, {1, 2, "B"}, {2, 3, "C"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Tree tree = c.tree;
    tree["f"] = "data";
    ExpectPlain(Plain(c.folders, {{1, "f", "data"}}), {1, false, tree});
  }
  // Another folder's path through a bad entry fails; a good one is made.
  ExpectPlain(Plain({{0, 1, "A"}, {1, 2, ".."}, {0, 3, "B"}}, {{2, "f", "x"}, {3, "g", "y"}}),
              {1, false, {{"A", std::nullopt}, {"B", std::nullopt}, {"B/g", "y"}, {"f", "x"}}});
  // A file whose folder id is above the table's count lands in the target.
  ExpectPlain(Plain({{0, 1, "A"}}, {{7, "f", "x"}, {1, "g", "y"}}),
              {1, false, {{"A", std::nullopt}, {"A/g", "y"}, {"f", "x"}}});
}

// A parent recorded behind its child: the child's folder cannot be made
// while its parent is missing, and a file in it cannot be created.
TEST_F(CraftedArchive, ParentBehindItsChild) {
  ExpectPlain(Plain({{2, 1, "A"}, {0, 2, "B"}}, {{2, "g", "y"}, {1, "f", "x"}}),
              {0, true, {{"B", std::nullopt}, {"B/g", "y"}}});
}

TEST_F(CraftedArchive, FolderEntriesRunningPastTheTable) {
  const std::vector<FolderEntry> folders = {{0, 1, "Long"}, {1, 2, "E"}};
  // 10 + 7 bytes of entries.
  for (const uint32_t tableLength : {1u, 3u, 5u, 6u, 8u, 9u, 11u, 16u}) {
    SCOPED_TRACE(tableLength);
    PlainStream stream;
    stream.Header().Table(folders, tableLength).TableReserved().File({0, "f", "x"});
    stream.Raw(std::string(40, '\0'));
    ExpectPlain(stream.bytes(), {0, true, {}});
  }
  // Exactly the entries.
  PlainStream exact;
  exact.Header().Table(folders, 17).TableReserved().File({2, "f", "x"});
  ExpectPlain(exact.bytes(),
              {1, false, {{"Long", std::nullopt}, {"Long/E", std::nullopt}, {"Long/E/f", "x"}}});
}

// Lengths no archive of this reader's limits can have are refused as soon as
// they are read, without waiting for what they announce: the archive below
// ends right behind them, at a block boundary.
TEST_F(CraftedArchive, ImpossibleLengthsAreRefusedAtOnce) {
  const auto endingAtABoundary = [](const Bytes& plain) {
    size_t length = model::ScrambledLength(kPassword, plain.size());
    Bytes padded = plain;
    padded.resize(length, 0);
    return model::Scramble(kPassword, padded);
  };
  // A header is tested once its first 12 bytes are there, however long it
  // says it is.
  for (const uint16_t version : {uint16_t{255}, uint16_t{256}}) {
    SCOPED_TRACE(::testing::Message() << "version " << version);
    PlainStream header;
    header.Header(60000, version, version == 256 ? Bytes{'Q', 'V', 0, 9} : model::kMagic);
    ExpectUnpack(endingAtABoundary(Bytes(header.bytes().begin(), header.bytes().begin() + 12)),
                 {0, true, {}});
  }
  const uint32_t maxTable = 65535u * (6u + 259u);
  for (const uint32_t tableLength : {maxTable + 1, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(tableLength);
    PlainStream stream;
    stream.Header().U32(tableLength);
    ExpectUnpack(endingAtABoundary(stream.bytes()), {0, true, {}});
  }
  for (const uint16_t nameLength : {uint16_t{260}, uint16_t{4096}, uint16_t{65535}}) {
    SCOPED_TRACE(nameLength);
    PlainStream file;
    file.Header().Table({}).TableReserved().U16(0).U16(nameLength).U32(1);
    ExpectUnpack(endingAtABoundary(file.bytes()), {0, true, {}});
    // In the folder table, which is all there.
    PlainStream folder;
    folder.Header().Table({{0, 1, std::string(nameLength, 'n')}}).TableReserved();
    ExpectPlain(folder.bytes(), {0, true, {}});
  }
}

// The same for what the table's entries say: a name too long for a record, or
// one entry too many, is refused when that entry arrives, not once the whole
// table is there.
TEST_F(CraftedArchive, ImpossibleFolderEntriesAreRefusedAsTheyArrive) {
  const auto endingAtABoundary = [](const Bytes& plain) {
    Bytes padded = plain;
    padded.resize(model::ScrambledLength(kPassword, plain.size()), 0);
    return model::Scramble(kPassword, padded);
  };
  PlainStream longName;
  longName.Header().U32(1000000).U16(0).U16(1).U16(260);
  ExpectUnpack(endingAtABoundary(longName.bytes()), {0, true, {}});
  PlainStream afterGoodOnes;
  afterGoodOnes.Header().U32(1000000);
  afterGoodOnes.U16(0).U16(1).U16(1).Raw("A").U16(1).U16(2).U16(2).Raw("BB");
  afterGoodOnes.U16(2).U16(3).U16(300);
  ExpectUnpack(endingAtABoundary(afterGoodOnes.bytes()), {0, true, {}});

  PlainStream tooMany;
  tooMany.Header().U32(65536u * 6 + 500000);
  for (uint32_t id = 1; id <= 65536; ++id) tooMany.U16(0).U16(static_cast<uint16_t>(id)).U16(0);
  ExpectUnpack(endingAtABoundary(tooMany.bytes()), {0, true, {}});
}

TEST_F(CraftedArchive, MoreFolderEntriesThanIdsAreRefused) {
  std::vector<FolderEntry> folders(65536);
  for (size_t i = 0; i < folders.size(); ++i) {
    folders[i] = FolderEntry{0, static_cast<uint16_t>(i + 1), "d"};
  }
  ExpectPlain(Plain(folders, {{0, "f", "x"}}), {0, true, {}});
}

// Entries are unpacked one after the other, whatever they repeat.
TEST_F(CraftedArchive, RepeatedNamesReplaceOrCollide) {
  ExpectPlain(Plain({}, {{0, "f", "first version, longer"}, {0, "f", "second"}}),
              {1, false, {{"f", "second"}}});
  ExpectPlain(Plain({{0, 1, "D"}, {0, 2, "D"}}, {{1, "f", "x"}, {2, "g", "y"}}),
              {1, false, {{"D", std::nullopt}, {"D/f", "x"}, {"D/g", "y"}}});
  // A file named like a folder cannot be created over it.
  ExpectPlain(Plain({{0, 1, "D"}}, {{0, "D", "x"}, {0, "after", "y"}}),
              {0, true, {{"D", std::nullopt}}});
}

// Paths that would not fit the 260-byte buffers: such a folder is not
// created, such a file cannot be.
TEST_F(CraftedArchive, PathsTooLongForTheBuffers) {
  const std::string longest(259, 'n');
  ExpectPlain(Plain({{0, 1, longest}}, {}), {1, false, {}});
  ExpectPlain(Plain({{0, 1, "D"}, {1, 2, longest}}, {}), {1, false, {{"D", std::nullopt}}});
  ExpectPlain(Plain({}, {{0, "first", "1"}, {0, longest, "x"}}), {0, true, {{"first", "1"}}});
  ExpectPlain(Plain({{0, 1, longest}}, {{1, "f", "x"}}), {0, true, {}});
}

}  // namespace
