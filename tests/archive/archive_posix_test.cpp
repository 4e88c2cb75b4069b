// Pack and Unpack where only a POSIX system can set the scene: devices that
// refuse writes, a limit on file size, files that cannot be read, sparse
// files of 4 GiB, files whose size says other than their reads, paths at the
// buffers' edge, names Windows would not allow, links, FIFOs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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
using rotpack::testing::kMessageLine;
using rotpack::testing::Lib;
using rotpack::testing::MakeTree;
using rotpack::testing::PackBoth;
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

class ArchivePosix : public ::testing::TestWithParam<RotatorKind> {
 protected:
  ScratchDir scratch;
};

INSTANTIATE_TEST_SUITE_P(Rotators, ArchivePosix, ::testing::ValuesIn(kBothRotators),
                         [](const auto& info) {
                           return std::string(info.param == RotatorKind::Own ? "Own" : "Host");
                         });

// A device that refuses every write with "no space left", made inside the
// scratch directory where the system lets us (so that whatever happens to it
// happens to our copy); otherwise the system's own, which only root could
// remove.
fs::path FullDevice(const ScratchDir& scratch) {
  const fs::path own = scratch / "full";
  if (mknod(own.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) return own;
  if (geteuid() != 0) return "/dev/full";
  return {};
}

TEST_P(ArchivePosix, FailedArchiveWritesGiveZero) {
  const fs::path full = FullDevice(scratch);
  if (full.empty()) GTEST_SKIP() << "no full device that is safe to write to";
  MakeTree(scratch / "src", {{"f", std::string(100000, 'f')}, {"g", "g"}});
  ArchiveSession session(GetParam());
  EXPECT_EQ(session.Pack(scratch / "src", full, "pw"), 0);
  // Only a partial archive is removed, not a device that stood there.
  struct stat info;
  EXPECT_EQ(lstat(full.c_str(), &info), 0) << "Pack removed " << full;
  if (full.parent_path() == scratch.Path() && !fs::exists(full)) {
    // Put it back for the rest of the test.
    ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  }
  // Even a single block that cannot be stored counts.
  WriteFile(scratch / "tiny", "");
  EXPECT_EQ(session.Pack(scratch / "tiny", full, "pw"), 0);

  // Nothing of the failed call reaches the next archive.
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "a.rp", "pw"), 1);
  ArchiveSession fresh(GetParam());
  ASSERT_EQ(fresh.Pack(scratch / "src", scratch / "b.rp", "pw"), 1);
  EXPECT_EQ(ReadBytes(scratch / "a.rp"), ReadBytes(scratch / "b.rp"));
}

// Restores the file size limit and the signal it raises when it goes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved);
    previous = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved{};
  void (*previous)(int) = SIG_DFL;
};

// The archive breaks off in the middle: Pack gives 0 and removes it.
TEST_P(ArchivePosix, ArchiveThatCannotGrowIsRemoved) {
  MakeTree(scratch / "src", {{"big", std::string(600000, 'b')}, {"small", "s"}});
  ArchiveSession session(GetParam());
  {
    const FileSizeLimit limit(100000);
    EXPECT_EQ(session.Pack(scratch / "src", scratch / "a.rp", "pw"), 0);
  }
  EXPECT_FALSE(fs::exists(scratch / "a.rp"));
  EXPECT_EQ(session.Pack(scratch / "src", scratch / "a.rp", "pw"), 1);
}

// An output file that cannot take its bytes is an error, reported with the
// message.
TEST_P(ArchivePosix, OutputFileThatCannotGrowSetsTheError) {
  MakeTree(scratch / "src", {{"big", std::string(600000, 'b')}});
  ArchiveSession session(GetParam());
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "a.rp", "pw"), 1);
  rotpack::testing::UnpackOutcome outcome{};
  {
    const FileSizeLimit limit(100000);
    outcome = session.Unpack(scratch / "a.rp", scratch / "out", "pw");
  }
  EXPECT_EQ(outcome.result, 0);
  ASSERT_TRUE(outcome.message.has_value());
  EXPECT_EQ(*outcome.message, kMessageLine);

  // A link in the target to the full device is replaced by the file, never
  // written through.
  const fs::path full = FullDevice(scratch);
  if (full.empty()) return;
  fs::create_directories(scratch / "out2");
  fs::create_symlink(full, scratch / "out2" / "big");
  outcome = session.Unpack(scratch / "a.rp", scratch / "out2", "pw");
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.message.value_or(""), "");
  EXPECT_FALSE(fs::is_symlink(scratch / "out2" / "big"));
  EXPECT_EQ(fs::file_size(scratch / "out2" / "big"), 600000u);
}

// The single source under another name: a hard link or a symbolic link to
// it is the same file, which creating the archive would empty.
TEST_P(ArchivePosix, SingleSourceIsNotPackedOverItselfUnderAnotherName) {
  fs::create_directories(scratch / "dir");
  WriteFile(scratch / "dir" / "f", "the only copy");
  fs::create_hard_link(scratch / "dir" / "f", scratch / "hard");
  fs::create_symlink(scratch / "dir" / "f", scratch / "soft");
  ArchiveSession session(GetParam());
  EXPECT_EQ(session.Pack(scratch / "dir" / "f", scratch / "hard", "pw"), 0);
  EXPECT_EQ(session.Pack(scratch / "dir" / "f", scratch / "soft", "pw"), 0);
  EXPECT_EQ(session.Pack(scratch / "soft", scratch / "dir" / "f", "pw"), 0);
  EXPECT_EQ(ReadFile(scratch / "dir" / "f"), "the only copy");
}

// Held under a lock as the library holds files, or, where permissions stop
// the process, without read permission.
TEST_P(ArchivePosix, UnreadableFilesAreSkippedWithoutAWord) {
  MakeTree(scratch / "src", {{"a", "alpha"}, {"locked", "secret"}, {"D/b", "beta"}});
  int lock = -1;
  if (geteuid() == 0) {
    // Root reads whatever the permissions say; an exclusive lock stops the
    // library's open instead.
    lock = open((scratch / "src" / "locked").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  } else {
    fs::permissions(scratch / "src" / "locked", fs::perms::none);
  }
  ArchiveSession session(GetParam());
  StandardErrorCapture capture;
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "a.rp", "pw"), 1);
  EXPECT_EQ(capture.Text().value_or(""), "");
  if (lock >= 0) close(lock);
  EXPECT_TRUE(ArchiveDescribes(ReadBytes(scratch / "a.rp"), "pw",
                               {{"a", "alpha"}, {"D", std::nullopt}, {"D/b", "beta"}}));
}

TEST_P(ArchivePosix, UnlistableFolderIsKeptEmpty) {
  if (geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  MakeTree(scratch / "src", {{"a", "alpha"}, {"D/b", "beta"}, {"D/E/c", "gamma"}});
  fs::permissions(scratch / "src" / "D", fs::perms::owner_write);
  ArchiveSession session(GetParam());
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "a.rp", "pw"), 1);
  EXPECT_TRUE(
      ArchiveDescribes(ReadBytes(scratch / "a.rp"), "pw", {{"a", "alpha"}, {"D", std::nullopt}}));
}

// A size field holds 32 bits: files of 4 GiB and more get no entry.
TEST_P(ArchivePosix, FilesOfFourGibibytesAreSkipped) {
  MakeTree(scratch / "src", {{"a", "alpha"}, {"z", "zulu"}});
  for (const char* name : {"four", "five"}) {
    const int file = open((scratch / "src" / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    const off_t size = (off_t{4} << 30) + (name[1] == 'i' ? (off_t{1} << 30) : 0);
    ASSERT_EQ(ftruncate(file, size), 0);
    close(file);
  }
  ArchiveSession session(GetParam());
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "a.rp", "pw"), 1);
  EXPECT_TRUE(ArchiveDescribes(ReadBytes(scratch / "a.rp"), "pw", {{"a", "alpha"}, {"z", "zulu"}}));
}

// Files whose size says other than their reads: the entry holds exactly the
// size's bytes, completed with zeros, and everything behind it stays in
// place.
TEST_P(ArchivePosix, EntriesCarryExactlyTheSizeTheFileReported) {
  struct Source {
    const char* path;
    const char* why;
  };
  const std::vector<Source> sources = {
      {"/sys/devices/system/cpu/online", "a size of 4096 and a few bytes to read"},
      {"/proc/version", "a size of 0 and bytes to read"}};
  for (const Source& source : sources) {
    SCOPED_TRACE(source.why);
    struct stat info;
    if (stat(source.path, &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const std::string content = ReadFile(source.path);
    if (static_cast<size_t>(info.st_size) == content.size()) continue;
    // The rotator variants run as processes side by side and read the same
    // system file, which packing locks while it reads: a sibling holding it
    // would make it left out as held. They take turns.
    const int turn = open("/tmp/rotpack-test-system-file.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(turn, 0);
    ASSERT_EQ(flock(turn, LOCK_EX), 0);
    ArchiveSession session(GetParam());
    const uint8_t packed = session.Codec()->Pack(source.path, Lib(scratch / "a.rp").c_str(), "pw");
    close(turn);
    ASSERT_EQ(packed, 1);
    const model::Parsed parsed = ParseArchive(ReadBytes(scratch / "a.rp"), "pw");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ASSERT_EQ(parsed.files.size(), 1u);
    std::string expected = content.substr(0, static_cast<size_t>(info.st_size));
    expected.resize(static_cast<size_t>(info.st_size), '\0');
    EXPECT_EQ(parsed.files[0].data, expected);
    EXPECT_EQ(parsed.files[0].name, fs::path(source.path).filename().string());
    EXPECT_TRUE(ArchiveDescribes(ReadBytes(scratch / "a.rp"), "pw",
                                 {{fs::path(source.path).filename().string(), expected}}));
  }
}

// A folder is recorded when its pattern (path, backslash, "*") fits 259
// characters; a file is packed when its path does.
TEST_P(ArchivePosix, PathsAtTheEdgeOfTheBuffers) {
  const std::string root = Lib(scratch / "src");
  ASSERT_LT(root.size(), 200u);
  // Names that bring a path of root, a backslash and the name to length.
  const auto nameFor = [&](const std::string& base, size_t length, char fill) {
    return std::string(length - base.size() - 1, fill);
  };
  const std::string fits = nameFor(root, 257, 'a');      // pattern of 259
  const std::string tooLong = nameFor(root, 258, 'b');   // pattern of 260
  const std::string fileFits = nameFor(root, 259, 'c');  // path of 259
  const std::string fileLong = nameFor(root, 260, 'd');  // path of 260
  Tree tree = {{fits, std::nullopt},
               {fits + "/e", "in a folder at the edge"},
               {tooLong, std::nullopt},
               {tooLong + "/f", "never packed"},
               {fileFits, "at the edge"},
               {fileLong, "never packed"},
               {"short", "s"}};
  MakeTree(scratch / "src", tree);
  tree.erase(tooLong);
  tree.erase(tooLong + "/f");
  tree.erase(fileLong);
  const Bytes archive = PackBoth(scratch, scratch / "src", "pw");
  EXPECT_TRUE(ArchiveDescribes(archive, "pw", tree));

  // Into a target of the same length everything fits again; one character
  // longer, the edge cases do not.
  WriteFile(scratch / "a.rp", archive);
  ArchiveSession session(GetParam());
  EXPECT_EQ(session.Unpack(scratch / "a.rp", scratch / "out", "pw").result, 1);
  EXPECT_EQ(Snapshot(scratch / "out"), tree);
  const auto outcome = session.Unpack(scratch / "a.rp", scratch / "out2", "pw");
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.message.value_or(""), kMessageLine);
}

// Names POSIX allows: any byte but '/' and the zero byte.
TEST_P(ArchivePosix, NamesOfAnyBytesComeBack) {
  const Tree tree = {{"\xE4\xF6\xFC", "latin-1"},
                     {"\xC3\xA4\xC3\xB6", "utf-8"},
                     {"tab\tand\nnewline", "controls"},
                     {" lead and trail ", "spaces"},
                     {"\x7F\xFF\xFE\x80", "high bytes"},
                     {"-dash #hash ~tilde *star ?query \"quote\" <angle>|", "punctuation"},
                     {"\xE9t\xE9", std::nullopt},
                     {"\xE9t\xE9/\xFC", "below a latin-1 folder"}};
  MakeTree(scratch / "src", tree);
  const Bytes archive = PackBoth(scratch, scratch / "src", "pw");
  EXPECT_TRUE(ArchiveDescribes(archive, "pw", tree));
  WriteFile(scratch / "a.rp", archive);
  ArchiveSession session(GetParam());
  const auto outcome = session.Unpack(scratch / "a.rp", scratch / "out", "pw");
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.message.value_or(""), "");
  EXPECT_EQ(Snapshot(scratch / "out"), tree);
}

// A name with a backslash cannot be addressed through the library's paths,
// and one with a colon could not be unpacked: neither may reach an archive,
// which would then not come back as it went in.
TEST_P(ArchivePosix, NamesUnpackWouldRefuseAreNotPacked) {
  const Tree tree = {
      {"plain", "p"}, {"back\\slash", "b"}, {"c:colon", "c"}, {"D", std::nullopt}, {"D/x", "in D"}};
  MakeTree(scratch / "src", tree);
  ArchiveSession session(GetParam());
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "a.rp", "pw"), 1);
  const model::Parsed parsed = ParseArchive(ReadBytes(scratch / "a.rp"), "pw");
  ASSERT_TRUE(parsed.ok);
  for (const model::FileEntry& file : parsed.files) {
    EXPECT_EQ(file.name.find_first_of("\\:/"), std::string::npos) << file.name;
  }
  const auto outcome = session.Unpack(scratch / "a.rp", scratch / "out", "pw");
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.message.value_or(""), "");
  const Tree expected = {{"plain", "p"}, {"D", std::nullopt}, {"D/x", "in D"}};
  EXPECT_EQ(Snapshot(scratch / "out"), expected) << Describe(Snapshot(scratch / "out"));
}

// The same for a folder: files below one that Unpack cannot create must not
// land in the target's root instead.
TEST_P(ArchivePosix, FolderNamesUnpackWouldRefuseAreNotPacked) {
  const Tree tree = {{"plain", "p"}, {"c:folder", std::nullopt}, {"c:folder/plain", "q"}};
  MakeTree(scratch / "src", tree);
  ArchiveSession session(GetParam());
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "a.rp", "pw"), 1);
  const auto outcome = session.Unpack(scratch / "a.rp", scratch / "out", "pw");
  EXPECT_EQ(outcome.message.value_or(""), "");
  EXPECT_EQ(ReadFile(scratch / "out" / "plain"), "p") << "another folder's file replaced it";
}

TEST_P(ArchivePosix, LinksFifosAndLoops) {
  MakeTree(scratch / "src", {{"a", "alpha"}, {"D/b", "beta"}});
  fs::create_symlink("a", scratch / "src" / "file link");
  fs::create_symlink("missing", scratch / "src" / "dangling");
  fs::create_directory_symlink("D", scratch / "src" / "folder link");
  ASSERT_EQ(mkfifo((scratch / "src" / "fifo").c_str(), 0644), 0);
  ArchiveSession session(GetParam());
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "a.rp", "pw"), 1);
  // Links are followed; a dangling one and the FIFO are no files to read.
  const Tree expected = {{"a", "alpha"},  {"file link", "alpha"},        {"D", std::nullopt},
                         {"D/b", "beta"}, {"folder link", std::nullopt}, {"folder link/b", "beta"}};
  EXPECT_TRUE(ArchiveDescribes(ReadBytes(scratch / "a.rp"), "pw", expected));
}

// A link back up the tree ends where the paths no longer fit.
// A link back into a folder on the walked path is a loop: left out, so the
// tree is stored once, not again and again until the path limit.
TEST_P(ArchivePosix, FolderLinkLoopIsLeftOut) {
  MakeTree(scratch / "src", {{"a", "alpha"}, {"D/b", "beta"}});
  fs::create_directory_symlink("..", scratch / "src" / "D" / "up");
  ArchiveSession session(GetParam());
  ASSERT_EQ(session.Pack(scratch / "src", scratch / "b.rp", "pw"), 1);
  const model::Parsed parsed = ParseArchive(ReadBytes(scratch / "b.rp"), "pw");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.folders.size(), 1u);
  const auto outcome = session.Unpack(scratch / "b.rp", scratch / "out", "pw");
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(ReadFile(scratch / "out" / "D" / "b"), "beta");
  EXPECT_FALSE(fs::exists(scratch / "out" / "D" / "up"));
}

}  // namespace
