// What Pack and Unpack do to the files around them: the archive inside its
// own source, unpacking over the archive, existing files and folders in the
// target, missing places, calls that must touch nothing, files held open
// elsewhere, and the limit of 65535 folders.
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/archive_model.h"
#include "support/archive_scratch.h"

namespace model = rotpack::testing::model;
namespace platform = rotpack::platform;
using model::Bytes;
using rotpack::testing::ArchiveDescribes;
using rotpack::testing::ArchiveSession;
using rotpack::testing::Entries;
using rotpack::testing::kBothRotators;
using rotpack::testing::kMessageLine;
using rotpack::testing::Lib;
using rotpack::testing::MakeTree;
using rotpack::testing::ParseArchive;
using rotpack::testing::ReadBytes;
using rotpack::testing::ReadFile;
using rotpack::testing::RotatorKind;
using rotpack::testing::ScratchDir;
using rotpack::testing::Snapshot;
using rotpack::testing::StandardErrorCapture;
using rotpack::testing::Tree;
using rotpack::testing::WriteFile;
namespace fs = std::filesystem;

namespace {

// Holds a file open the way the library opens files, without sharing.
class HeldFile {
 public:
  explicit HeldFile(const fs::path& path) : file(platform::OpenForReading(Lib(path).c_str())) {
    EXPECT_NE(file, nullptr) << "cannot hold " << path;
  }
  ~HeldFile() {
    if (file != nullptr) platform::CloseFile(file);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  platform::File* file;
};

class ArchiveFiles : public ::testing::TestWithParam<RotatorKind> {
 protected:
  ScratchDir scratch;
};

INSTANTIATE_TEST_SUITE_P(Rotators, ArchiveFiles, ::testing::ValuesIn(kBothRotators),
                         [](const auto& info) {
                           return std::string(info.param == RotatorKind::Own ? "Own" : "Host");
                         });

// The archive is listed with the other files of its folder, but Pack holds
// it open: it is skipped, new or replacing an older file.
TEST_P(ArchiveFiles, ArchiveInsideTheSourceNeverContainsItself) {
  const Tree tree = {{"a", "alpha"}, {"S", std::nullopt}, {"S/b", "beta"}};
  MakeTree(scratch / "src", tree);
  for (const char* archiveName : {"new.rp", "S/old.rp"}) {
    SCOPED_TRACE(archiveName);
    const fs::path archive = scratch / "src" / archiveName;
    if (std::string(archiveName) == "S/old.rp") WriteFile(archive, std::string(5000, 'o'));
    ArchiveSession session(GetParam());
    ASSERT_EQ(session.Pack(scratch / "src", archive, "self"), 1);
    EXPECT_TRUE(ArchiveDescribes(ReadBytes(archive), "self", tree));
    fs::remove(archive);
  }
}

TEST_P(ArchiveFiles, UnpackingOverTheArchiveItselfFailsWithoutDamagingIt) {
  const Bytes archive = model::Scramble(
      "pw",
      model::PlainArchive({}, {{0, "first", "1"}, {0, "archive.rp", "over"}, {0, "after", "2"}}));
  fs::create_directories(scratch / "out");
  WriteFile(scratch / "out" / "archive.rp", archive);
  ArchiveSession session(GetParam());
  const auto outcome = session.Unpack(scratch / "out" / "archive.rp", scratch / "out", "pw");
  EXPECT_EQ(outcome.result, 0);
  if (outcome.message) {
    EXPECT_EQ(*outcome.message, kMessageLine);
  }
  EXPECT_EQ(ReadBytes(scratch / "out" / "archive.rp"), archive);
  EXPECT_EQ(Entries(scratch / "out"), (std::vector<std::string>{"archive.rp", "first"}));
}

TEST_P(ArchiveFiles, ExistingFilesAreReplacedAndFoldersReused) {
  const Tree tree = {{"f", "new"}, {"D", std::nullopt}, {"D/g", "gg"}, {"D/empty", ""}};
  MakeTree(scratch / "src", tree);
  ArchiveSession session(GetParam());
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "a.rp", "pw"), 1);
  MakeTree(scratch / "out", {{"f", std::string(1000, 'F')},
                             {"D/g", std::string(70000, 'G')},
                             {"D/empty", "not empty yet"},
                             {"D/keep", "stays"},
                             {"other", std::nullopt}});
  EXPECT_EQ(session.Unpack(scratch / "a.rp", scratch / "out", "pw").result, 1);
  Tree expected = tree;
  expected["D/keep"] = "stays";
  expected["other"] = std::nullopt;
  EXPECT_EQ(Snapshot(scratch / "out"), expected);
}

// Names taken and free in turn, in one folder and across folders: each file
// is made or replaced as what stands at its own name asks, whatever the
// names before it met.
TEST_P(ArchiveFiles, TakenAndFreeNamesInTurnAreEachMadeRight) {
  Tree tree;
  Tree standing;
  // The folders' names differ from every file's in any case, as Windows
  // compares them.
  for (const char* folder : {"", "P/", "Q/"}) {
    for (int i = 0; i < 8; ++i) {
      const std::string name = std::string(folder) + static_cast<char>('a' + i);
      // e is larger than one write: it takes the other way a free name has.
      tree[name] = "new " + name + std::string(i == 4 ? 70000 : i * 100, 'n');
      // Taken in runs and alone: a b taken, c free, d taken, e f g free, h taken.
      if (i == 0 || i == 1 || i == 3 || i == 7) standing[name] = "old " + name;
    }
  }
  MakeTree(scratch / "src", tree);
  ArchiveSession session(GetParam());
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "a.rp", "pw"), 1);
  MakeTree(scratch / "out", standing);
  EXPECT_EQ(session.Unpack(scratch / "a.rp", scratch / "out", "pw").result, 1);
  Tree expected = tree;
  expected["P"] = std::nullopt;
  expected["Q"] = std::nullopt;
  EXPECT_EQ(Snapshot(scratch / "out"), expected);
}

TEST_P(ArchiveFiles, TargetWhoseParentIsMissingIsNotCreated) {
  MakeTree(scratch / "src", {{"f", "data"}});
  ArchiveSession session(GetParam());
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "a.rp", "pw"), 1);
  const auto outcome = session.Unpack(scratch / "a.rp", scratch / "missing" / "out", "pw");
  EXPECT_EQ(outcome.result, 0);
  if (outcome.message) {
    EXPECT_EQ(*outcome.message, kMessageLine);
  }
  EXPECT_FALSE(fs::exists(scratch / "missing"));
}

TEST_P(ArchiveFiles, ExistingArchiveIsReplacedWhenThereIsNothingToPack) {
  fs::create_directories(scratch / "empty");
  WriteFile(scratch / "a.rp", std::string(4096, 'x'));
  ArchiveSession session(GetParam());
  ASSERT_EQ(session.Pack(scratch / "empty", scratch / "a.rp", "pw"), 1);
  EXPECT_EQ(ReadBytes(scratch / "a.rp"), model::Scramble("pw", model::PlainArchive({}, {})));
}

TEST_P(ArchiveFiles, SingleSourceFileIsNeverPackedOverItself) {
  fs::create_directories(scratch / "dir");
  const std::string content = "the only copy";
  WriteFile(scratch / "dir" / "f", content);
  ArchiveSession session(GetParam());
  const std::string source = Lib(scratch / "dir" / "f");
  for (const std::string& archive :
       {source, Lib(scratch / "dir") + "\\.\\f", Lib(scratch / "dir") + "\\..\\dir\\f"}) {
    SCOPED_TRACE(archive);
    EXPECT_EQ(session.Codec()->Pack(source.c_str(), archive.c_str(), "pw"), 0);
    EXPECT_EQ(ReadFile(scratch / "dir" / "f"), content);
  }
  EXPECT_EQ(Entries(scratch / "dir"), std::vector<std::string>{"f"});
}

// Refused before anything is touched: no archive file, no target directory,
// an existing archive left as it was.
TEST_P(ArchiveFiles, CallsWithoutBindingOrPasswordTouchNothing) {
  MakeTree(scratch / "src", {{"f", "data"}});
  ArchiveSession packer(GetParam());
  ASSERT_EQ(packer.Pack(scratch / "src", scratch / "good.rp", "pw"), 1);
  WriteFile(scratch / "old.rp", "older archive");
  const std::string source = Lib(scratch / "src");
  const std::string archive = Lib(scratch / "a.rp");
  const std::string old = Lib(scratch / "old.rp");
  const std::string good = Lib(scratch / "good.rp");
  const std::string target = Lib(scratch / "out");

  ArchiveSession unbound(GetParam(), false);
  ArchiveSession unbind(GetParam());
  ASSERT_EQ(unbind.Codec()->Init(nullptr, nullptr), 1);
  ArchiveSession halfBound(GetParam(), false);
  void* buffer = nullptr;
  ASSERT_EQ(CreateInstance(rotpack::CLSID_BYTE_BUFFER, rotpack::IID_MAIN, &buffer), 1);
  EXPECT_EQ(halfBound.Codec()->Init(static_cast<rotpack::IBase*>(buffer), nullptr), 0);
  static_cast<rotpack::IBase*>(buffer)->Release();

  struct Case {
    const char* label;
    rotpack::IArchiveCodec* codec;
    const char* password;
  };
  const std::vector<Case> cases = {{"before Init", unbound.Codec(), "pw"},
                                   {"after the binding was dropped", unbind.Codec(), "pw"},
                                   {"without a rotator", halfBound.Codec(), "pw"},
                                   {"null password", packer.Codec(), nullptr},
                                   {"empty password", packer.Codec(), ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StandardErrorCapture capture;
    EXPECT_EQ(c.codec->Pack(source.c_str(), archive.c_str(), c.password), 0);
    EXPECT_EQ(c.codec->Pack(source.c_str(), old.c_str(), c.password), 0);
    EXPECT_EQ(c.codec->Unpack(good.c_str(), target.c_str(), c.password), 0);
    const auto message = capture.Text();
    if (message) {
      EXPECT_EQ(*message, "");
    }
    EXPECT_FALSE(fs::exists(scratch / "a.rp"));
    EXPECT_EQ(ReadFile(scratch / "old.rp"), "older archive");
    EXPECT_FALSE(fs::exists(scratch / "out"));
  }
}

TEST_P(ArchiveFiles, MissingPlacesFailWithoutLeavingAnything) {
  MakeTree(scratch / "src", {{"f", "data"}});
  fs::create_directories(scratch / "dir");
  ArchiveSession session(GetParam());
  StandardErrorCapture capture;
  // Pack: no source, an archive path in a missing folder, a directory.
  EXPECT_EQ(session.Pack(scratch / "nothing", scratch / "a.rp", "pw"), 0);
  EXPECT_EQ(session.Pack(scratch / "src", scratch / "missing" / "a.rp", "pw"), 0);
  EXPECT_EQ(session.Pack(scratch / "src", scratch / "dir", "pw"), 0);
  // Unpack: no archive, or a directory in its place.
  EXPECT_EQ(session.Unpack(scratch / "nothing.rp", scratch / "out", "pw").result, 0);
  EXPECT_EQ(session.Unpack(scratch / "dir", scratch / "out", "pw").result, 0);
  const auto message = capture.Text();
  if (message) {
    EXPECT_EQ(*message, "");
  }
  EXPECT_EQ(Entries(scratch.Path()), (std::vector<std::string>{"dir", "src"}));
  EXPECT_TRUE(Entries(scratch / "dir").empty());
}

TEST_P(ArchiveFiles, CallersStringsAreUnchanged) {
  MakeTree(scratch / "src", {{"f", "data"}, {"D/g", "more"}});
  char source[260];
  char archive[260];
  char target[260];
  char password[80];
  snprintf(source, sizeof source, "%s\\", Lib(scratch / "src").c_str());
  snprintf(archive, sizeof archive, "%s", Lib(scratch / "a.rp").c_str());
  snprintf(target, sizeof target, "%s", Lib(scratch / "out").c_str());
  snprintf(password, sizeof password, "%s", "a password of some length, \xE4\xF6\xFC");
  const std::string sourceCopy = source;
  const std::string archiveCopy = archive;
  const std::string targetCopy = target;
  const std::string passwordCopy = password;
  ArchiveSession session(GetParam());
  ASSERT_EQ(session.Codec()->Pack(source, archive, password), 1);
  ASSERT_EQ(session.Codec()->Unpack(archive, target, password), 1);
  EXPECT_EQ(source, sourceCopy);
  EXPECT_EQ(archive, archiveCopy);
  EXPECT_EQ(target, targetCopy);
  EXPECT_EQ(password, passwordCopy);
}

// A file that cannot be opened gets no entry, and nothing is said.
TEST_P(ArchiveFiles, FileHeldElsewhereIsSkippedSilently) {
  MakeTree(scratch / "src", {{"a", "alpha"}, {"held", "locked"}, {"D/b", "beta"}});
  const HeldFile held(scratch / "src" / "held");
  ArchiveSession session(GetParam());
  StandardErrorCapture capture;
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "a.rp", "pw"), 1);
  const auto message = capture.Text();
  if (message) {
    EXPECT_EQ(*message, "");
  }
  EXPECT_TRUE(ArchiveDescribes(ReadBytes(scratch / "a.rp"), "pw",
                               {{"a", "alpha"}, {"D", std::nullopt}, {"D/b", "beta"}}));
}

// An archive held elsewhere cannot be opened: no message, and the target was
// made before.
TEST_P(ArchiveFiles, ArchiveHeldElsewhereCannotBeUnpacked) {
  MakeTree(scratch / "src", {{"a", "alpha"}});
  ArchiveSession session(GetParam());
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "a.rp", "pw"), 1);
  const HeldFile held(scratch / "a.rp");
  const auto outcome = session.Unpack(scratch / "a.rp", scratch / "out", "pw");
  EXPECT_EQ(outcome.result, 0);
  if (outcome.message) {
    EXPECT_EQ(*outcome.message, "");
  }
  EXPECT_TRUE(fs::is_directory(scratch / "out"));
  EXPECT_TRUE(Entries(scratch / "out").empty());
}

// An output file held elsewhere cannot be created; it keeps its bytes.
TEST_P(ArchiveFiles, OutputFileHeldElsewhereIsNotReplaced) {
  MakeTree(scratch / "src", {{"a", "alpha"}});
  ArchiveSession session(GetParam());
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "a.rp", "pw"), 1);
  MakeTree(scratch / "out", {{"a", "held content"}});
  {
    const HeldFile held(scratch / "out" / "a");
    const auto outcome = session.Unpack(scratch / "a.rp", scratch / "out", "pw");
    EXPECT_EQ(outcome.result, 0);
    if (outcome.message) {
      EXPECT_EQ(*outcome.message, kMessageLine);
    }
  }
  // Read once it is no longer held (Windows lets nobody read it before).
  EXPECT_EQ(ReadFile(scratch / "out" / "a"), "held content");
}

TEST_P(ArchiveFiles, TargetWithATrailingSeparatorGetsNoDoubledOne) {
  const Tree tree = {{"f", "data"}, {"D", std::nullopt}, {"D/g", "more"}};
  MakeTree(scratch / "src", tree);
  ArchiveSession session(GetParam());
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "a.rp", "pw"), 1);
  const std::string archive = Lib(scratch / "a.rp");
  const std::string target = Lib(scratch / "out") + "\\";
  EXPECT_EQ(session.Codec()->Unpack(archive.c_str(), target.c_str(), "pw"), 1);
  EXPECT_EQ(Snapshot(scratch / "out"), tree);
}

TEST_P(ArchiveFiles, TargetThatIsAFileStaysAsItWas) {
  MakeTree(scratch / "src", {{"f", "data"}});
  ArchiveSession session(GetParam());
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "a.rp", "pw"), 1);
  WriteFile(scratch / "out", "a file, not a folder");
  const auto outcome = session.Unpack(scratch / "a.rp", scratch / "out", "pw");
  EXPECT_EQ(outcome.result, 0);
  if (outcome.message) {
    EXPECT_EQ(*outcome.message, kMessageLine);
  }
  EXPECT_EQ(ReadFile(scratch / "out"), "a file, not a folder");
}

// Paths that do not fit the 260-byte buffers name nothing the library can
// reach: nothing is made.
TEST_P(ArchiveFiles, PathsLongerThanTheBuffers) {
  MakeTree(scratch / "src", {{"f", "data"}, {"D", std::nullopt}});
  ArchiveSession session(GetParam());
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "a.rp", "pw"), 1);
  const std::string tooLong = Lib(scratch.Path()) + "\\" + std::string(260, 'x');
  StandardErrorCapture capture;
  EXPECT_EQ(session.Codec()->Pack(tooLong.c_str(), Lib(scratch / "b.rp").c_str(), "pw"), 0);
  EXPECT_EQ(session.Codec()->Pack(Lib(scratch / "src").c_str(), tooLong.c_str(), "pw"), 0);
  EXPECT_EQ(session.Codec()->Unpack(tooLong.c_str(), Lib(scratch / "out").c_str(), "pw"), 0);
  const auto message = capture.Text();
  if (message) {
    EXPECT_EQ(*message, "");
  }
  EXPECT_EQ(Entries(scratch.Path()), (std::vector<std::string>{"a.rp", "src"}));

  // A target that does not fit: its folders are not made, its first file
  // cannot be.
  const auto outcome = session.Unpack(scratch / "a.rp", tooLong, "pw");
  EXPECT_EQ(outcome.result, 0);
  if (outcome.message) {
    EXPECT_EQ(*outcome.message, kMessageLine);
  }
  fs::remove(scratch / "src" / "f");
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "a.rp", "pw"), 1);
  const auto foldersOnly = session.Unpack(scratch / "a.rp", tooLong, "pw");
  EXPECT_EQ(foldersOnly.result, 1);
  if (foldersOnly.message) {
    EXPECT_EQ(*foldersOnly.message, "");
  }
  EXPECT_EQ(Entries(scratch.Path()), (std::vector<std::string>{"a.rp", "src"}));
}

// 256 folders of 255 subfolders each, and the 256 themselves: 65536.
TEST(FolderLimit, OneFolderTooManyLeavesNoArchiveAndTheLimitItselfPacks) {
  ScratchDir scratch;
  char name[16];
  for (int top = 0; top < 256; ++top) {
    snprintf(name, sizeof name, "%02x", top);
    const fs::path folder = scratch / "src" / name;
    fs::create_directories(folder);
    for (int sub = 0; sub < 255; ++sub) {
      snprintf(name, sizeof name, "%02x", sub);
      fs::create_directory(folder / name);
    }
  }
  WriteFile(scratch / "src" / "00" / "00" / "f", "in the first leaf");
  ArchiveSession session(RotatorKind::Own);
  EXPECT_EQ(session.Pack(scratch / "src", scratch / "a.rp", "pw"), 0);
  EXPECT_FALSE(fs::exists(scratch / "a.rp"));

  fs::remove(scratch / "src" / "ff" / "fe");
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "a.rp", "pw"), 1);
  const model::Parsed parsed = ParseArchive(ReadBytes(scratch / "a.rp"), "pw");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.folders.size(), 65535u);
  std::map<std::string, uint16_t> ids;
  for (const model::FolderEntry& folder : parsed.folders) {
    const std::string parent =
        folder.parentId == 0 ? "" : parsed.folders[folder.parentId - 1].name + "/";
    ids[parent + folder.name] = folder.folderId;
  }
  EXPECT_EQ(ids.size(), 65535u);
  EXPECT_EQ(ids.count("ff/fd"), 1u);
  EXPECT_EQ(ids.count("ff/fe"), 0u);
  EXPECT_EQ(parsed.files,
            (std::vector<model::FileEntry>{{ids["00/00"], "f", "in the first leaf"}}));
  EXPECT_EQ(session.Unpack(scratch / "a.rp", scratch / "out", "pw").result, 1);
  // Walking all of it twice would double the time; the table's paths were
  // checked above, so the ends and the counts tell enough.
  EXPECT_EQ(Entries(scratch / "out").size(), 256u);
  EXPECT_EQ(Entries(scratch / "out" / "00").size(), 255u);
  EXPECT_EQ(Entries(scratch / "out" / "ff").size(), 254u);
  EXPECT_TRUE(fs::is_directory(scratch / "out" / "ff" / "fd"));
  EXPECT_FALSE(fs::exists(scratch / "out" / "ff" / "fe"));
  EXPECT_EQ(ReadFile(scratch / "out" / "00" / "00" / "f"), "in the first leaf");
}

}  // namespace
