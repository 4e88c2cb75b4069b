// Pack and Unpack on real trees, through CreateInstance and Init as a host
// calls them: round trips, archives checked byte for byte against the model,
// both rotator paths writing the same archive, and the exact calls a host's
// rotator receives.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/archive_model.h"
#include "support/archive_scratch.h"

namespace model = rotpack::testing::model;
using model::Bytes;
using rotpack::testing::ArchiveDescribes;
using rotpack::testing::ArchiveSession;
using rotpack::testing::Describe;
using rotpack::testing::Entries;
using rotpack::testing::kBothRotators;
using rotpack::testing::Lib;
using rotpack::testing::MakeTree;
using rotpack::testing::PackBoth;
using rotpack::testing::ParseArchive;
using rotpack::testing::ReadBytes;
using rotpack::testing::RotatorKind;
using rotpack::testing::ScratchDir;
using rotpack::testing::Snapshot;
using rotpack::testing::Tree;
using rotpack::testing::WriteFile;
namespace fs = std::filesystem;

namespace {

std::string RandomBytes(std::mt19937& random, size_t count) {
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Every byte value, then noise.
std::string BinaryContent(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes = RandomBytes(random, count);
  for (size_t i = 0; i < 256 && i < count; ++i) bytes[i] = static_cast<char>(i);
  return bytes;
}

// Unpacks archive with both rotators into fresh targets and expects tree in
// each, with no message.
void ExpectUnpacksTo(const ScratchDir& scratch, const fs::path& archive,
                     const std::string& password, const Tree& tree) {
  for (RotatorKind kind : kBothRotators) {
    SCOPED_TRACE(::testing::Message() << "unpacking with the " << kind);
    const fs::path target = scratch / ("out-" + std::to_string(kind == RotatorKind::Own));
    fs::remove_all(target);
    ArchiveSession session(kind);
    const auto outcome = session.Unpack(archive, target, password);
    EXPECT_EQ(outcome.result, 1);
    if (outcome.message) {
      EXPECT_EQ(*outcome.message, "");
    }
    EXPECT_EQ(Snapshot(target), tree) << Describe(Snapshot(target));
  }
}

// Packs source with both rotators, checks the archive against the model, and
// unpacks it again with both.
void ExpectRoundTrip(const ScratchDir& scratch, const fs::path& source, const std::string& password,
                     const Tree& tree) {
  const Bytes archive = PackBoth(scratch, source, password);
  ASSERT_FALSE(archive.empty());
  EXPECT_TRUE(ArchiveDescribes(archive, password, tree));
  const fs::path archivePath = scratch / "archive.rp";
  WriteFile(archivePath, archive);
  ExpectUnpacksTo(scratch, archivePath, password, tree);
}

struct PasswordCase {
  const char* label;
  std::string password;
};

std::vector<PasswordCase> Passwords() {
  return {{"one byte", "k"},
          {"two bytes", "\x01\xFE"},
          {"three bytes", "abc"},
          {"eight bytes", "Pa55w0rd"},
          {"sixty-four bytes", std::string(BinaryContent(320, 5), 1, 64)},
          {"non-ASCII", "\xE4\xF6\xFC\xDF\xA7\x80"}};
}

class RoundTrip : public ::testing::TestWithParam<PasswordCase> {};

INSTANTIATE_TEST_SUITE_P(Passwords, RoundTrip, ::testing::ValuesIn(Passwords()),
                         [](const auto& info) {
                           std::string name = info.param.label;
                           for (char& c : name) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// The 64-byte case has no zero byte, which would end the password early.
TEST(RoundTripPasswords, HoldNoZeroByte) {
  for (const PasswordCase& entry : Passwords()) {
    EXPECT_EQ(entry.password.find('\0'), std::string::npos) << entry.label;
  }
}

TEST_P(RoundTrip, NestedTreeWithEmptyFoldersAndSmallFiles) {
  ScratchDir scratch;
  const Tree tree = {
      {"empty", std::nullopt},
      {"zero", ""},
      {"one", "1"},
      {"seven", "7777777"},
      {"eight", "88888888"},
      {"nine", "999999999"},
      {"with space.txt", "a file whose name has a space"},
      {"A", std::nullopt},
      {"A/zero", ""},
      {"A/binary", BinaryContent(3000, 1)},
      {"A/A1", std::nullopt},
      {"A/A1/deep empty", std::nullopt},
      {"A/A1/deep empty/deeper", std::nullopt},
      {"A/A1/n", "\n"},
      {"B folder", std::nullopt},
      {"B folder/y y", "why"},
      {"B folder/zero last", ""},
  };
  MakeTree(scratch / "src", tree);
  ExpectRoundTrip(scratch, scratch / "src", GetParam().password, tree);
}

TEST_P(RoundTrip, SingleFileIsRecreatedUnderItsNameInTheTarget) {
  ScratchDir scratch;
  const std::string content = BinaryContent(517, 2);
  fs::create_directories(scratch / "dir");
  WriteFile(scratch / "dir" / "single file.bin", content);
  WriteFile(scratch / "dir" / "neighbour", "not packed");
  ExpectRoundTrip(scratch, scratch / "dir" / "single file.bin", GetParam().password,
                  Tree{{"single file.bin", content}});
}

TEST_P(RoundTrip, EmptyDirectoryIsTheTwentyBytesAndTheirFill) {
  ScratchDir scratch;
  fs::create_directories(scratch / "src");
  const std::string& password = GetParam().password;
  const Bytes archive = PackBoth(scratch, scratch / "src", password);
  Bytes plain = model::PlainArchive({}, {});
  ASSERT_EQ(plain.size(), 20u);
  plain.resize(model::ScrambledLength(password, plain.size()), 0);
  EXPECT_EQ(model::Unscramble(password, archive).plain, plain);
  EXPECT_EQ(archive, model::Scramble(password, model::PlainArchive({}, {})));
  WriteFile(scratch / "archive.rp", archive);
  ExpectUnpacksTo(scratch, scratch / "archive.rp", password, Tree{});
}

// Several MiB pass through both paths' chunks and buffers many times over.
TEST(RoundTripLarge, FilesOfSomeMebibytes) {
  ScratchDir scratch;
  const Tree tree = {
      {"big.bin", BinaryContent(3 * 1024 * 1024 + 13, 3)},
      {"after big", "small file behind a large one"},
      {"sub", std::nullopt},
      {"sub/exact chunk", BinaryContent(256 * 1024, 4)},
      {"sub/chunk and one", BinaryContent(256 * 1024 + 1, 5)},
  };
  MakeTree(scratch / "src", tree);
  for (const std::string password : {"x", "Pa55w0rd!"}) {
    SCOPED_TRACE(password);
    const Bytes archive = PackBoth(scratch, scratch / "src", password);
    ASSERT_FALSE(archive.empty());
    const model::Parsed parsed = ParseArchive(archive, password);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    Tree stored;
    for (const model::FileEntry& file : parsed.files) {
      stored[(file.folderId == 0 ? "" : "sub/") + file.name] = file.data;
    }
    stored["sub"] = std::nullopt;
    EXPECT_TRUE(stored == tree);
    WriteFile(scratch / "archive.rp", archive);
    ExpectUnpacksTo(scratch, scratch / "archive.rp", password, tree);
  }
}

// Archives whose last blocks fall around the edges of the own path's chunks
// (1 MiB when packing, 256 KiB when reading): its archive must be the host
// path's, and both must read it.
TEST(RoundTripLarge, SizesAroundTheRunEdges) {
  ScratchDir scratch;
  fs::create_directories(scratch / "dir");
  const std::string content = BinaryContent(1024 * 1024 + 64, 9);
  const std::string password = "edge";
  std::vector<size_t> sizes;
  for (const size_t edge : {size_t{256 * 1024}, size_t{512 * 1024}}) {
    // A single file "f" adds 29 bytes before its data.
    for (size_t plain = edge - 12; plain <= edge + 9; ++plain) sizes.push_back(plain - 29);
  }
  // The pack writer's chunk edge, on either side of a block.
  for (size_t plain = (1024 * 1024) - 12; plain <= (1024 * 1024) + 9; plain += 3) {
    sizes.push_back(plain - 29);
  }
  for (const size_t size : sizes) {
    SCOPED_TRACE(size);
    WriteFile(scratch / "dir" / "f", content.substr(0, size));
    const Bytes archive = PackBoth(scratch, scratch / "dir" / "f", password);
    ASSERT_EQ(archive.size(), model::ScrambledLength(password, 29 + size));
    WriteFile(scratch / "archive.rp", archive);
    ExpectUnpacksTo(scratch, scratch / "archive.rp", password,
                    Tree{{"f", content.substr(0, size)}});
    if (::testing::Test::HasFailure()) break;
  }
}

// Passwords whose step period is too long to tabulate: the key's bits are
// read where they stand, across the wrap from the last byte to the first.
TEST(RoundTripLongPasswords, PeriodsBeyondTheTabulatedLength) {
  ScratchDir scratch;
  const Tree tree = {{"a", BinaryContent(2000, 6)}, {"d", std::nullopt}, {"d/b", "bee"}};
  MakeTree(scratch / "src", tree);
  std::mt19937 random(11);
  // 16384 and 49152 bytes are the longest whose periods (65536 steps) are
  // tabulated.
  for (const size_t length : {size_t{16384}, size_t{16385}, size_t{49152}, size_t{50001}}) {
    std::string password = RandomBytes(random, length);
    for (char& c : password) {
      if (c == '\0') c = 'z';
    }
    SCOPED_TRACE(length);
    const Bytes archive = PackBoth(scratch, scratch / "src", password);
    ASSERT_FALSE(archive.empty());
    const model::Parsed parsed = ParseArchive(archive, password);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.files.size(), 2u);
    WriteFile(scratch / "archive.rp", archive);
    ExpectUnpacksTo(scratch, scratch / "archive.rp", password, tree);
  }
}

TEST(PackSource, TrailingSeparatorGivesTheSameArchive) {
  ScratchDir scratch;
  MakeTree(scratch / "src", {{"f", "data"}, {"A", std::nullopt}, {"A/g", "more"}});
  for (RotatorKind kind : kBothRotators) {
    ArchiveSession session(kind);
    const std::string source = Lib(scratch / "src");
    const std::string plainArchive = Lib(scratch / "plain.rp");
    const std::string slashArchive = Lib(scratch / "slash.rp");
    ASSERT_EQ(session.Codec()->Pack(source.c_str(), plainArchive.c_str(), "pw"), 1);
    ASSERT_EQ(session.Codec()->Pack((source + "\\").c_str(), slashArchive.c_str(), "pw"), 1);
    EXPECT_EQ(ReadBytes(scratch / "plain.rp"), ReadBytes(scratch / "slash.rp")) << kind;
  }
}

// One Codec packs and unpacks several times: nothing of one call reaches the
// next.
TEST(PackSource, OneSessionPacksAndUnpacksRepeatedly) {
  ScratchDir scratch;
  const Tree first = {{"one", "1"}, {"F", std::nullopt}, {"F/two", "22"}};
  const Tree second = {{"three", BinaryContent(99, 7)}};
  MakeTree(scratch / "first", first);
  MakeTree(scratch / "second", second);
  for (RotatorKind kind : kBothRotators) {
    SCOPED_TRACE(::testing::Message() << kind);
    ArchiveSession session(kind);
    ASSERT_EQ(session.Pack(scratch / "first", scratch / "1.rp", "alpha"), 1);
    // A failed Unpack in between leaves bytes behind in the staging buffer.
    EXPECT_EQ(session.Unpack(scratch / "1.rp", scratch / "wrong", "\x01\x02\x03").result, 0);
    ASSERT_EQ(session.Pack(scratch / "second", scratch / "2.rp", "beta"), 1);
    EXPECT_TRUE(ArchiveDescribes(ReadBytes(scratch / "2.rp"), "beta", second));
    fs::remove_all(scratch / "out1");
    fs::remove_all(scratch / "out2");
    EXPECT_EQ(session.Unpack(scratch / "1.rp", scratch / "out1", "alpha").result, 1);
    EXPECT_EQ(session.Unpack(scratch / "2.rp", scratch / "out2", "beta").result, 1);
    EXPECT_EQ(Snapshot(scratch / "out1"), first);
    EXPECT_EQ(Snapshot(scratch / "out2"), second);
  }
}

// A random tree: up to depth levels of folders, each with a few files of
// mostly small sizes.
void AddRandomFolder(std::mt19937& random, Tree& tree, const std::string& prefix, int depth,
                     int& nameSerial) {
  const int files = static_cast<int>(random() % 5);
  for (int i = 0; i < files; ++i) {
    size_t size = random() % 24;
    const unsigned kind = random() % 20;
    if (kind == 0)
      size = 0;
    else if (kind < 4)
      size = random() % 5000;
    else if (kind == 4)
      size = random() % 70000;
    tree[prefix + "f" + std::to_string(nameSerial++)] = RandomBytes(random, size);
  }
  if (depth == 0) return;
  const int folders = static_cast<int>(random() % 4);
  for (int i = 0; i < folders; ++i) {
    const std::string folder = prefix + "d" + std::to_string(nameSerial++);
    tree[folder] = std::nullopt;
    AddRandomFolder(random, tree, folder + "/", depth - 1, nameSerial);
  }
}

TEST(RandomTrees, BothPathsWriteOneArchiveThatUnpacksExactly) {
  for (unsigned seed = 1; seed <= 36; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    Tree tree;
    int nameSerial = 0;
    AddRandomFolder(random, tree, "", 3, nameSerial);
    std::string password = RandomBytes(random, 1 + random() % 40);
    for (char& c : password) {
      if (c == '\0') c = '\x01';
    }
    ScratchDir scratch;
    MakeTree(scratch / "src", tree);
    ExpectRoundTrip(scratch, scratch / "src", password, tree);
    if (::testing::Test::HasFailure()) break;
  }
}

// The single file a.txt holding abc, as the format's worked example lays it
// out, under passwords whose cuts end it inside a block and at a boundary.
TEST(ByteExact, WorkedExampleIsItsThirtySixBytesAndTheFill) {
  const Bytes example = {'Q', 'V', 0, 0, 0, 1, 12, 0, 0, 0, 0,   0,   0,   0,   0,   0,   0,   0,
                         0,   0,   0, 0, 5, 0, 3,  0, 0, 0, 'a', '.', 't', 'x', 't', 'a', 'b', 'c'};
  std::vector<std::string> passwords = {"a", "secret", "\xFF\xFF", "key!"};
  for (int byte = 1; byte < 256; ++byte) {
    const std::string password(1, static_cast<char>(byte));
    if (model::ScrambledLength(password, example.size()) == example.size()) {
      passwords.push_back(password);  // no zero fill
      break;
    }
  }
  ASSERT_EQ(passwords.size(), 5u);
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    const size_t length = model::ScrambledLength(password, example.size());
    ScratchDir scratch;
    fs::create_directories(scratch / "dir");
    WriteFile(scratch / "dir" / "a.txt", "abc");
    const Bytes archive = PackBoth(scratch, scratch / "dir" / "a.txt", password);
    ASSERT_EQ(archive.size(), length);
    const model::Unscrambled plain = model::Unscramble(password, archive);
    EXPECT_FALSE(plain.endedInsideBlock);
    Bytes expected = example;
    expected.resize(length, 0);
    EXPECT_EQ(plain.plain, expected);
  }
}

TEST(ByteExact, ExampleTreeTable) {
  ScratchDir scratch;
  const Tree tree = {{"r", "root file"},     {"A", std::nullopt}, {"A/x", "ex"},
                     {"A/A1", std::nullopt}, {"B", std::nullopt}, {"B/y", "why"}};
  MakeTree(scratch / "src", tree);
  const Bytes archive = PackBoth(scratch, scratch / "src", "tree");
  EXPECT_TRUE(ArchiveDescribes(archive, "tree", tree));
  const model::Parsed parsed = ParseArchive(archive, "tree");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.tableLength, 22u);
  ASSERT_EQ(parsed.folders.size(), 3u);
  // A and B in the file system's order; A1 right behind A.
  const size_t a = parsed.folders[0].name == "A" ? 0 : 1;
  const size_t b = 2 - 2 * a;
  using Folder = model::FolderEntry;
  EXPECT_EQ(parsed.folders[a], (Folder{0, static_cast<uint16_t>(a + 1), "A"}));
  EXPECT_EQ(parsed.folders[a + 1],
            (Folder{static_cast<uint16_t>(a + 1), static_cast<uint16_t>(a + 2), "A1"}));
  EXPECT_EQ(parsed.folders[b], (Folder{0, static_cast<uint16_t>(b + 1), "B"}));
  using File = model::FileEntry;
  const File x{static_cast<uint16_t>(a + 1), "x", "ex"};
  const File y{static_cast<uint16_t>(b + 1), "y", "why"};
  const std::vector<File> expected = a == 0 ? std::vector<File>{{0, "r", "root file"}, x, y}
                                            : std::vector<File>{{0, "r", "root file"}, y, x};
  EXPECT_EQ(parsed.files, expected);
}

// What a host rotator sees: exactly the algorithm's calls, in order.
class HostCalls : public ::testing::Test {
 protected:
  std::vector<model::RotatorCall> Recorded(ArchiveSession& session) {
    std::vector<model::RotatorCall> calls;
    for (const auto& call : session.Host()->calls) {
      calls.push_back({call.right, call.length, call.bits});
    }
    return calls;
  }

  // The key steps (the calls isKeyStep picks by their place) all rotate the
  // one key stream, and no block is rotated in it.
  template <typename IsKeyStep>
  void ExpectKeyStepsOnOneBuffer(ArchiveSession& session, IsKeyStep isKeyStep) {
    std::set<const uint8_t*> keyBuffers;
    std::set<const uint8_t*> blockBuffers;
    const auto& calls = session.Host()->calls;
    for (size_t i = 0; i < calls.size(); ++i) {
      (isKeyStep(i, calls[i].right) ? keyBuffers : blockBuffers).insert(calls[i].buffer);
    }
    EXPECT_EQ(keyBuffers.size(), 1u);
    if (!keyBuffers.empty()) {
      EXPECT_EQ(blockBuffers.count(*keyBuffers.begin()), 0u);
    }
  }

  // A file size s that makes the single file "f" end its plain stream (29 + s
  // bytes) at a block boundary, or not.
  static size_t SizeEndingAt(const std::string& password, bool boundary) {
    for (size_t size = 0; size < 64; ++size) {
      const bool atBoundary = model::ScrambledLength(password, 29 + size) == 29 + size;
      if (atBoundary == boundary) return size;
    }
    ADD_FAILURE() << "no such size";
    return 0;
  }

  ScratchDir scratch;
};

TEST_F(HostCalls, PackStepsBeforeEachBlockAndOnceMoreOnlyAtABoundary) {
  for (const std::string password : {"p", "pw", "\xC3\xA9t\xC3\xA9", "longer password"}) {
    for (const bool boundary : {true, false}) {
      SCOPED_TRACE(::testing::Message() << password << (boundary ? " at a boundary" : " inside"));
      fs::create_directories(scratch / "dir");
      WriteFile(scratch / "dir" / "f", std::string(SizeEndingAt(password, boundary), 'q'));
      ArchiveSession session(RotatorKind::Host);
      session.Host()->recordCalls = true;
      ASSERT_EQ(session.Pack(scratch / "dir" / "f", scratch / "f.rp", password), 1);
      const Bytes archive = ReadBytes(scratch / "f.rp");
      const size_t plainLength = 29 + fs::file_size(scratch / "dir" / "f");
      EXPECT_EQ(archive.size() == plainLength, boundary);
      EXPECT_EQ(Recorded(session), model::PackCalls(password, plainLength));
      ExpectKeyStepsOnOneBuffer(session, [](size_t, bool right) { return !right; });

      session.Host()->calls.clear();
      const auto outcome = session.Unpack(scratch / "f.rp", scratch / "out", password);
      EXPECT_EQ(outcome.result, 1);
      EXPECT_EQ(Recorded(session), model::UnpackCalls(password, archive.size()));
      // Unpack's passes alternate: key step, block.
      ExpectKeyStepsOnOneBuffer(session, [](size_t i, bool) { return i % 2 == 0; });
      fs::remove_all(scratch / "out");
    }
  }
}

TEST_F(HostCalls, PackOfATreeMatchesTheModelsSequence) {
  const Tree tree = {{"a", BinaryContent(300, 8)}, {"S", std::nullopt}, {"S/b", "bb"},
                     {"S/T", std::nullopt},        {"S/T/c", ""},       {"z", "zzz"}};
  MakeTree(scratch / "src", tree);
  const std::string password = "tree key";
  ArchiveSession session(RotatorKind::Host);
  session.Host()->recordCalls = true;
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "t.rp", password), 1);
  const Bytes archive = ReadBytes(scratch / "t.rp");
  const model::Unscrambled unscrambled = model::Unscramble(password, archive);
  const model::Parsed parsed = model::Parse(unscrambled.plain);
  ASSERT_TRUE(parsed.ok);
  const size_t plainLength = unscrambled.plain.size() - parsed.rest.size();
  EXPECT_EQ(Recorded(session), model::PackCalls(password, plainLength));

  session.Host()->calls.clear();
  EXPECT_EQ(session.Unpack(scratch / "t.rp", scratch / "out", password).result, 1);
  EXPECT_EQ(Recorded(session), model::UnpackCalls(password, archive.size()));
}

// An archive found invalid ends the loop right after the block that showed
// it: no further step or block.
TEST_F(HostCalls, UnpackStopsAtTheBlockThatShowsTheArchiveInvalid) {
  const std::string password = "stop";
  struct Case {
    const char* label;
    Bytes plain;
    size_t decisiveBytes;  // plain bytes up to the one that makes it invalid
  };
  model::PlainStream badMagic;
  badMagic.Header(12, 256, {'Q', 'W', 0, 0}).Table({}).TableReserved();
  model::PlainStream badVersion;
  badVersion.Header(40, 255).Table({}).TableReserved();
  model::PlainStream hugeTable;
  hugeTable.Header().U32(0xFFFFFFF0u).Raw(std::string(200, 'T'));
  model::PlainStream longName;
  longName.Header().Table({}).TableReserved().U16(0).U16(260).U32(1).Raw(std::string(300, 'n'));
  const std::vector<Case> cases = {
      {"magic", badMagic.bytes(), 12},
      {"version tested before the long header is complete", badVersion.bytes(), 12},
      {"tableLength", hugeTable.bytes(), 16},
      {"file nameLength", longName.bytes(), 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes archive = model::Scramble(password, c.plain);
    WriteFile(scratch / "bad.rp", archive);
    // Blocks up to and including the one that holds the decisive byte.
    size_t blocks = 0;
    for (size_t covered = 0; covered < c.decisiveBytes; ++blocks) {
      covered += model::KeySteps(password, blocks + 1).back().length;
    }
    ArchiveSession session(RotatorKind::Host);
    session.Host()->recordCalls = true;
    const auto outcome = session.Unpack(scratch / "bad.rp", scratch / "out", password);
    EXPECT_EQ(outcome.result, 0);
    if (outcome.message) {
      EXPECT_EQ(*outcome.message, rotpack::testing::kMessageLine);
    }
    EXPECT_EQ(Recorded(session), model::UnpackCalls(password, archive.size(), blocks));
    EXPECT_TRUE(Entries(scratch / "out").empty());
    fs::remove_all(scratch / "out");
  }
}

}  // namespace
