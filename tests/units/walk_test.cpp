// Directory walking against real trees built in a temporary directory. Paths
// reach the library joined with backslashes, as the library builds them; the
// platform layer maps them where the system wants another separator.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <errno.h>

#include "lists/entry_list.h"
#include "support/fault_seam.h"
#include "walk/left_out.h"
#include "walk/list_folder_files.h"
#include "walk/path_builder.h"
#include "walk/resolve_folder_path.h"
#include "walk/scan_folder_tree.h"

#if defined(_WIN32)
extern "C" __declspec(dllimport) int __stdcall SetFileAttributesA(const char* path,
                                                                  unsigned long attributes);
#endif

namespace fs = std::filesystem;
using rotpack::EntryList;
using rotpack::FileRecord;
using rotpack::FolderRecord;
using rotpack::kPathCapacity;
using rotpack::Resolution;

namespace {

std::string Backslashed(const fs::path& path) {
  std::string text = path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// A caller's 260-byte path buffer.
struct PathBuffer {
  explicit PathBuffer(const std::string& text) {
    EXPECT_LT(text.size(), kPathCapacity);
    bytes.fill('#');  // whatever lies past the terminator stays as it was
    std::copy(text.begin(), text.end(), bytes.begin());
    bytes[text.size()] = '\0';
  }
  char* data() { return bytes.data(); }
  std::string str() const { return std::string(bytes.data()); }
  std::array<char, kPathCapacity> bytes;
};

FolderRecord Folder(uint16_t parentId, uint16_t folderId, const std::string& name) {
  FolderRecord record{};
  record.parentId = parentId;
  record.folderId = folderId;
  std::copy(name.begin(), name.end(), record.name);
  return record;
}

void AddFolders(EntryList& table, const std::vector<FolderRecord>& records) {
  for (const FolderRecord& record : records) ASSERT_TRUE(table.AddFolder(record));
}

std::vector<FolderRecord> Folders(EntryList& table) {
  std::vector<FolderRecord> records;
  for (int32_t p = 0; p < table.GetCount(); ++p) records.push_back(table.GetAt(p)->folder);
  return records;
}

std::vector<std::string> FileNames(EntryList& list) {
  std::vector<std::string> names;
  for (int32_t p = 0; p < list.GetCount(); ++p) names.push_back(list.GetAt(p)->file.name);
  return names;
}

std::set<std::string> FileNameSet(EntryList& list) {
  const std::vector<std::string> names = FileNames(list);
  return std::set<std::string>(names.begin(), names.end());
}

// Checks the id rule and pre-order over the records from position `from` on
// (ids continue from `from` + 1, parents are recorded earlier or lie outside,
// at `outerParent`), and gives each record's path relative to the scanned
// root.
std::vector<std::string> RelativePaths(EntryList& table, int32_t from, uint16_t outerParent) {
  std::vector<FolderRecord> records = Folders(table);
  std::vector<std::string> paths;
  std::map<uint16_t, std::string> pathOf;
  std::vector<uint16_t> open;  // the ancestors of the last record, outermost first
  for (size_t p = static_cast<size_t>(from); p < records.size(); ++p) {
    const FolderRecord& record = records[p];
    EXPECT_EQ(record.folderId, p + 1) << "id rule at position " << p;
    EXPECT_EQ(record.nameLength, 0);
    // Pre-order: the parent is the last record or one of its ancestors.
    while (!open.empty() && open.back() != record.parentId) open.pop_back();
    std::string path;
    if (open.empty()) {
      EXPECT_EQ(record.parentId, outerParent) << record.name;
      path = record.name;
    } else {
      path = pathOf[record.parentId] + "\\" + record.name;
    }
    pathOf[record.folderId] = path;
    open.push_back(record.folderId);
    paths.push_back(path);
  }
  return paths;
}

std::set<std::string> RelativePathSet(EntryList& table, int32_t from = 0,
                                      uint16_t outerParent = 0) {
  const std::vector<std::string> paths = RelativePaths(table, from, outerParent);
  return std::set<std::string>(paths.begin(), paths.end());
}

bool SameRecords(const std::vector<FolderRecord>& a, const std::vector<FolderRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].parentId != b[i].parentId || a[i].folderId != b[i].folderId ||
        a[i].nameLength != b[i].nameLength || std::string(a[i].name) != b[i].name) {
      return false;
    }
  }
  return true;
}

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<unsigned> serial{0};
    std::random_device random;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = fs::temp_directory_path() /
            ("rotpack_walk_" + std::to_string(random()) + "_" + std::to_string(stamp % 1000000) +
             "_" + std::to_string(serial++));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::string Lib(const fs::path& relative = {}) const {
    return Backslashed(relative.empty() ? root_ : root_ / relative);
  }
  void Dir(const fs::path& relative) { fs::create_directories(root_ / relative); }
  void File(const fs::path& relative, const std::string& bytes = "x") {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream out(root_ / relative, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << relative;
  }
  // The usual example: a root holding A and B, A holding A1 and A2,
  // with files at every depth.
  void ExampleTree(const fs::path& at) {
    Dir(at / "A" / "A1");
    Dir(at / "A" / "A2");
    Dir(at / "B");
    File(at / "top.txt");
    File(at / "A" / "a.txt");
    File(at / "A" / "A1" / "deep.txt");
  }

  fs::path root_;
};

// ---- ScanFolderTree

TEST_F(WalkTest, ScanRecordsEveryFolderDepthFirstWithTheIdRule) {
  ExampleTree("src");
  EntryList table;
  ASSERT_EQ(rotpack::ScanFolderTree(Lib("src").c_str(), &table, 0, 1), 1);
  EXPECT_EQ(RelativePathSet(table), (std::set<std::string>{"A", "A\\A1", "A\\A2", "B"}));
  EXPECT_EQ(table.GetCount(), 4);
}

TEST_F(WalkTest, ScanGivesTheSameRecordsWithATrailingBackslash) {
  ExampleTree("src");
  Dir("src/A/A2/A21");
  EntryList plain;
  EntryList trailing;
  ASSERT_EQ(rotpack::ScanFolderTree(Lib("src").c_str(), &plain, 0, 1), 1);
  ASSERT_EQ(rotpack::ScanFolderTree((Lib("src") + "\\").c_str(), &trailing, 0, 1), 1);
  EXPECT_TRUE(SameRecords(Folders(plain), Folders(trailing)));
  EXPECT_EQ(RelativePathSet(trailing),
            (std::set<std::string>{"A", "A\\A1", "A\\A2", "A\\A2\\A21", "B"}));
}

TEST_F(WalkTest, ScanOfAnEmptyDirectoryEmptiesTheTableOnlyWhenAsked) {
  Dir("empty");
  EntryList table;
  AddFolders(table, {Folder(0, 1, "old")});
  ASSERT_EQ(rotpack::ScanFolderTree(Lib("empty").c_str(), &table, 0, 0), 1);
  EXPECT_EQ(table.GetCount(), 1);
  ASSERT_EQ(rotpack::ScanFolderTree(Lib("empty").c_str(), &table, 0, 1), 1);
  EXPECT_EQ(table.GetCount(), 0);
}

TEST_F(WalkTest, ScanOfAFileOrNothingFailsAndKeepsTheTable) {
  File("file.txt");
  EntryList table;
  AddFolders(table, {Folder(0, 1, "kept"), Folder(1, 2, "too")});
  for (const std::string& path : {Lib("file.txt"), Lib("missing"), Lib("missing") + "\\"}) {
    EXPECT_EQ(rotpack::ScanFolderTree(path.c_str(), &table, 0, 1), 0) << path;
    EXPECT_EQ(table.GetCount(), 2) << path;
  }
  EXPECT_EQ(rotpack::ScanFolderTree(nullptr, &table, 0, 1), 0);
  EXPECT_EQ(table.GetCount(), 2);
  EXPECT_EQ(rotpack::ScanFolderTree(Lib().c_str(), nullptr, 0, 1), 0);
}

TEST_F(WalkTest, ScanContinuesTheIdsOfAFilledTable) {
  ExampleTree("src");
  EntryList table;
  AddFolders(table, {Folder(0, 1, "x"), Folder(1, 2, "y"), Folder(0, 3, "z")});
  // Only the low 16 bits of the parent id are stored.
  ASSERT_EQ(rotpack::ScanFolderTree(Lib("src").c_str(), &table, 0x10002, 0), 1);
  ASSERT_EQ(table.GetCount(), 7);
  EXPECT_EQ(RelativePathSet(table, 3, 2), (std::set<std::string>{"A", "A\\A1", "A\\A2", "B"}));
  EXPECT_EQ(std::string(table.GetAt(0)->folder.name), "x");
}

TEST_F(WalkTest, ScanRecordsHiddenFoldersAndIgnoresFiles) {
  Dir("src/.hidden/inner");
  Dir("src/shown");
  File("src/.hidden/file");
  File("src/.dotfile");
#if defined(_WIN32)
  ASSERT_NE(SetFileAttributesA((root_ / "src" / ".hidden").string().c_str(), 0x2), 0);
#endif
  EntryList table;
  ASSERT_EQ(rotpack::ScanFolderTree(Lib("src").c_str(), &table, 0, 1), 1);
  EXPECT_EQ(RelativePathSet(table), (std::set<std::string>{".hidden", ".hidden\\inner", "shown"}));
}

TEST_F(WalkTest, ScanFollowsDirectoryLinks) {
  Dir("target/inside");
  Dir("src/real");
  std::error_code error;
  fs::create_directory_symlink(root_ / "target", root_ / "src" / "link", error);
  if (error) GTEST_SKIP() << "no directory links here: " << error.message();
  EntryList table;
  ASSERT_EQ(rotpack::ScanFolderTree(Lib("src").c_str(), &table, 0, 1), 1);
  EXPECT_EQ(RelativePathSet(table), (std::set<std::string>{"real", "link", "link\\inside"}));
}

// 65535 ids fit 16 bits: a table at 65533 takes two more folders; at 65534 a
// second folder has no id, and the scan stops with failure rather than
// recording a folder under an id that wraps.
TEST_F(WalkTest, ScanStopsWhenTheIdsRunOut) {
  Dir("src/one/below");
  Dir("src/two/below");
  for (const int32_t prefilled :
       {rotpack::kMaxFolders - 4, rotpack::kMaxFolders - 3, rotpack::kMaxFolders - 1}) {
    SCOPED_TRACE(prefilled);
    EntryList table;
    for (int32_t i = 1; i <= prefilled; ++i) {
      ASSERT_TRUE(table.AddFolder(Folder(0, static_cast<uint16_t>(i), "f")));
    }
    const uint8_t result = rotpack::ScanFolderTree(Lib("src").c_str(), &table, 0, 0);
    RelativePaths(table, prefilled, 0);  // the id rule holds for what was made
    if (prefilled + 4 <= rotpack::kMaxFolders) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(table.GetCount(), prefilled + 4);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(table.GetCount(), rotpack::kMaxFolders);
      EXPECT_EQ(table.GetAt(rotpack::kMaxFolders - 1)->folder.folderId, 65535);
    }
  }
}

TEST_F(WalkTest, ScanLeavesOutFoldersWhosePatternWouldNotFit) {
  // A folder's pattern is its path, a backslash and "*": a path of 257 bytes
  // is the longest that can still be listed.
  const std::string base = Lib("src");
  const size_t fitting = 257 - base.size() - 1;
  ASSERT_LT(fitting, 255u);
  const std::string fitName = "F" + std::string(fitting - 1, 'f');
  const std::string longName = "L" + std::string(fitting, 'l');
  std::error_code error;
  fs::create_directories(root_ / "src" / fitName, error);
  if (!error) fs::create_directories(root_ / "src" / longName, error);
  if (error) GTEST_SKIP() << "no directory paths of 258 bytes here: " << error.message();
  fs::create_directories(root_ / "src" / longName / "child", error);  // fine if refused
  ASSERT_EQ((base + "\\" + fitName).size(), 257u);

  EntryList table;
  ASSERT_EQ(rotpack::ScanFolderTree(base.c_str(), &table, 0, 1), 1);
  EXPECT_EQ(RelativePathSet(table), (std::set<std::string>{fitName}));

  // A root whose own pattern would not fit is refused, table untouched.
  EntryList kept;
  AddFolders(kept, {Folder(0, 1, "kept")});
  const std::string longRoot = base + "\\" + longName;
  EXPECT_EQ(rotpack::ScanFolderTree(longRoot.c_str(), &kept, 0, 1), 0);
  EXPECT_EQ(kept.GetCount(), 1);
  EntryList fits;
  EXPECT_EQ(rotpack::ScanFolderTree((base + "\\" + fitName).c_str(), &fits, 0, 1), 1);
}

// ---- What the scan and the listing leave out

// Every omission a walk reports, as "path|folder|reason".
class RecordingObserver final : public rotpack::WalkObserver {
 public:
  void LeftOut(const char* path, bool isFolder, rotpack::LeftOutReason reason) override {
    seen.push_back(std::string(path) + (isFolder ? "|folder|" : "|file|") +
                   std::to_string(static_cast<int>(reason)));
  }
  static std::string Entry(const std::string& path, bool isFolder, rotpack::LeftOutReason reason) {
    return path + (isFolder ? "|folder|" : "|file|") + std::to_string(static_cast<int>(reason));
  }
  std::vector<std::string> seen;
};
using Reason = rotpack::LeftOutReason;
namespace fault = rotpack::platform::fault;

// The error a failed system call reports in this backend.
#if defined(_WIN32)
constexpr int kSystemFailure = 5;  // ERROR_ACCESS_DENIED
#else
constexpr int kSystemFailure = EIO;
#endif

// Links that lead back into a folder on the path being walked are left out
// as loops, whether they lead to the root, to a folder between, or to the
// folder that holds them; a link across to a folder that is not on the path
// is followed like any folder.
TEST_F(WalkTest, ScanLeavesOutLinksBackUpTheTree) {
  Dir("src/A/A1");
  Dir("src/B/B1");
  std::error_code error;
  fs::create_directory_symlink("..", root_ / "src" / "A" / "up", error);
  if (error) GTEST_SKIP() << "no directory links here: " << error.message();
  fs::create_directory_symlink("../..", root_ / "src" / "A" / "A1" / "top");
  fs::create_directory_symlink(".", root_ / "src" / "B" / "self");
  fs::create_directory_symlink("../B", root_ / "src" / "A" / "across");
  RecordingObserver observer;
  EntryList table;
  ASSERT_EQ(rotpack::ScanFolderTree(Lib("src").c_str(), &table, 0, 1, nullptr, &observer), 1);
  EXPECT_EQ(RelativePathSet(table),
            (std::set<std::string>{"A", "A\\A1", "A\\across", "A\\across\\B1", "B", "B\\B1"}));
  std::sort(observer.seen.begin(), observer.seen.end());
  // A\across\self is B itself, which is on that path too.
  std::vector<std::string> expected = {
      RecordingObserver::Entry(Lib("src/A/A1/top"), true, Reason::LinkLoop),
      RecordingObserver::Entry(Lib("src/A/across/self"), true, Reason::LinkLoop),
      RecordingObserver::Entry(Lib("src/A/up"), true, Reason::LinkLoop),
      RecordingObserver::Entry(Lib("src/B/self"), true, Reason::LinkLoop)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(observer.seen, expected);
}

// A tree without loops can still hold more folders than ids: folder k holds
// two links to folder k + 1, so 17 levels are 2^18 - 2 folders. The scan
// stops at the first one past the last id, holding exactly 65535, and says
// so once.
TEST_F(WalkTest, ScanStopsAtTheFirstFolderPastTheLastId) {
  constexpr int kLevels = 17;
  for (int level = 0; level <= kLevels; ++level) Dir("d" + std::to_string(level));
  std::error_code error;
  for (int level = 0; level < kLevels; ++level) {
    for (const char* name : {"a", "b"}) {
      fs::create_directory_symlink(root_ / ("d" + std::to_string(level + 1)),
                                   root_ / ("d" + std::to_string(level)) / name, error);
      if (error) GTEST_SKIP() << "no directory links here: " << error.message();
    }
  }
  RecordingObserver observer;
  EntryList table;
  EXPECT_EQ(rotpack::ScanFolderTree(Lib("d0").c_str(), &table, 0, 1, nullptr, &observer), 0);
  EXPECT_EQ(table.GetCount(), rotpack::kMaxFolders);
  ASSERT_EQ(observer.seen.size(), 1u);
  EXPECT_NE(
      observer.seen[0].find("|folder|" + std::to_string(static_cast<int>(Reason::TooManyFolders))),
      std::string::npos)
      << observer.seen[0];
}

#if !defined(_WIN32)
// A link to the file system's root reaches everything, /proc included: the
// scan ends within the id limit, telling the limit when it stops there.
TEST_F(WalkTest, ScanOfALinkToTheRootEndsWithinTheLimit) {
  Dir("src/real");
  fs::create_directory_symlink("/", root_ / "src" / "root");
  RecordingObserver observer;
  EntryList table;
  const uint8_t result =
      rotpack::ScanFolderTree(Lib("src").c_str(), &table, 0, 1, nullptr, &observer);
  EXPECT_LE(table.GetCount(), rotpack::kMaxFolders);
  const std::string tooMany = "|folder|" + std::to_string(static_cast<int>(Reason::TooManyFolders));
  const auto stops = std::count_if(observer.seen.begin(), observer.seen.end(), [&](auto& seen) {
    return seen.find(tooMany) != std::string::npos;
  });
  EXPECT_EQ(stops, result == 0 ? 1 : 0);
  if (result == 0) {
    EXPECT_EQ(table.GetCount(), rotpack::kMaxFolders);
  }
}
#endif

TEST_F(WalkTest, ScanReportsFoldersItLeavesOut) {
  Dir("src/ok");
  const std::string base = Lib("src");
  const std::string longName(kPathCapacity - base.size() - 3, 'l');
  std::error_code error;
  fs::create_directories(root_ / "src" / longName, error);
  if (error) GTEST_SKIP() << "no long paths here: " << error.message();
  fs::create_directories(root_ / "src" / "a:b", error);
  const bool colonNames = !error;
  RecordingObserver observer;
  EntryList table;
  ASSERT_EQ(rotpack::ScanFolderTree(base.c_str(), &table, 0, 1, nullptr, &observer), 1);
  EXPECT_EQ(RelativePathSet(table), (std::set<std::string>{"ok"}));
  std::vector<std::string> expected = {
      RecordingObserver::Entry(base + "\\" + longName, true, Reason::PathTooLong)};
  if (colonNames) {
    expected.push_back(RecordingObserver::Entry(base + "\\a:b", true, Reason::RefusedName));
  }
  std::sort(expected.begin(), expected.end());
  std::sort(observer.seen.begin(), observer.seen.end());
  EXPECT_EQ(observer.seen, expected);
}

// A folder that cannot be listed, or not to its end, is reported: its
// record stays (it is there), what the listing did not reach is missing.
TEST_F(WalkTest, ScanAndListingReportFoldersThatCannotBeListed) {
  Dir("src/A");
  File("src/A/f");
  File("src/A/g");
  const struct {
    fault::CallKind kind;
    uint64_t nth;  // among the calls of that kind, with the root's first
  } cases[] = {{fault::CallKind::ListStart, 1},
               {fault::CallKind::ListStart, 2},
               {fault::CallKind::ListNext, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " #" + std::to_string(c.nth));
    RecordingObserver observer;
    EntryList table;
    {
      fault::ArmedScope armed(c.kind, c.nth, kSystemFailure);
      EXPECT_EQ(rotpack::ScanFolderTree(Lib("src").c_str(), &table, 0, 1, nullptr, &observer), 1);
    }
    ASSERT_EQ(observer.seen.size(), 1u);
    EXPECT_NE(
        observer.seen[0].find("|folder|" + std::to_string(static_cast<int>(Reason::CannotList))),
        std::string::npos)
        << observer.seen[0];
  }
  // The listing of A, failing at its start and half way.
  for (const fault::CallKind kind : {fault::CallKind::ListStart, fault::CallKind::ListNext}) {
    RecordingObserver observer;
    EntryList files;
    bool noMemory = true;
    {
      fault::ArmedScope armed(kind, 1, kSystemFailure);
      EXPECT_EQ(rotpack::ListDirectoryFiles(Lib("src/A").c_str(), &files, 1, &noMemory, &observer),
                1);
    }
    EXPECT_FALSE(noMemory);
    EXPECT_LT(files.GetCount(), 2);
    EXPECT_EQ(observer.seen, (std::vector<std::string>{RecordingObserver::Entry(
                                 Lib("src/A"), true, Reason::CannotList)}));
  }
}

TEST_F(WalkTest, ListingReportsFilesWhosePathWouldNotFit) {
  Dir("src");
  const std::string base = Lib("src");
  const std::string fits(kPathCapacity - base.size() - 2, 'a');
  const std::string tooLong(kPathCapacity - base.size() - 1, 'b');
  File(fs::path("src") / fits);
  {
    std::ofstream out(root_ / "src" / tooLong);
    if (!out) GTEST_SKIP() << "no file path of 260 bytes here";
  }
  RecordingObserver observer;
  EntryList files;
  EntryList table;
  PathBuffer path(base);
  ASSERT_EQ(rotpack::ListFolderFiles(path.data(), &files, 0, &table, nullptr, nullptr, &observer),
            1);
  EXPECT_EQ(FileNames(files), std::vector<std::string>{fits});
  EXPECT_EQ(observer.seen, (std::vector<std::string>{RecordingObserver::Entry(
                               base + "\\" + tooLong, false, Reason::PathTooLong)}));
}

// ---- ResolveFolderPath

// The example's folder table: A 1, A1 2 below A, A2 3 below A, B 4.
std::vector<FolderRecord> ExampleTable() {
  return {Folder(0, 1, "A"), Folder(1, 2, "A1"), Folder(1, 3, "A2"), Folder(0, 4, "B")};
}

TEST_F(WalkTest, ResolveExtendsTheBaseByTheFolderPath) {
  Dir("out");
  EntryList table;
  AddFolders(table, ExampleTable());
  const std::string out = Lib("out");
  const struct {
    std::string base;
    int32_t id;
    std::string expected;
  } cases[] = {
      {out, 3, out + "\\A\\A2"},
      {out, 4, out + "\\B"},
      {out, 2, out + "\\A\\A1"},
      {out, 1, out + "\\A"},
      {out + "\\", 3, out + "\\A\\A2"},  // no doubled separator
      {out, 0, out},
      {out, -7, out},
  };
  for (const auto& c : cases) {
    PathBuffer path(c.base);
    EXPECT_EQ(rotpack::ResolveFolderPath(path.data(), &table, c.id), 1) << c.base << " " << c.id;
    EXPECT_EQ(path.str(), c.expected);
  }
}

TEST_F(WalkTest, ResolveRefusesWhatItCannotResolveAndKeepsThePath) {
  Dir("out");
  File("file.txt");
  EntryList table;
  AddFolders(table, ExampleTable());
  const struct {
    std::string base;
    int32_t id;
  } cases[] = {
      {Lib("out"), 5},                            // one above the count
      {Lib("out"), 70000},                        // far above
      {Lib("file.txt"), 1},                       // a base that names a file
      {Lib("file.txt"), 0}, {Lib("missing"), 1},  // a base that names nothing
      {Lib("missing"), 0},
  };
  for (const auto& c : cases) {
    PathBuffer path(c.base);
    EXPECT_EQ(rotpack::ResolveFolderPath(path.data(), &table, c.id), 0) << c.base << " " << c.id;
    EXPECT_EQ(path.str(), c.base);
  }
  PathBuffer path(Lib("out"));
  EXPECT_EQ(rotpack::ResolveFolderPath(path.data(), nullptr, 1), 0);
  EXPECT_EQ(rotpack::ResolveFolderPath(path.data(), nullptr, 0), 0);
  EXPECT_EQ(rotpack::ResolveFolderPath(nullptr, &table, 1), 0);
  EXPECT_EQ(path.str(), Lib("out"));
}

// Tables that a damaged archive could hold. Each case resolves id 2, whose
// way up passes the bad record.
struct BadTableCase {
  const char* label;
  std::vector<FolderRecord> records;
};
void PrintTo(const BadTableCase& c, std::ostream* os) { *os << c.label; }

class BadTable : public WalkTest, public ::testing::WithParamInterface<BadTableCase> {};

TEST_P(BadTable, FailsAndKeepsThePathAndTheList) {
  Dir("out");
  File("out/file.txt");
  EntryList table;
  AddFolders(table, GetParam().records);
  const std::string out = Lib("out");

  PathBuffer path(out);
  EXPECT_EQ(rotpack::ResolveFolderPath(path.data(), &table, 2), 0);
  EXPECT_EQ(path.str(), out);
  EXPECT_EQ(rotpack::ResolveRelative(path.data(), table, 2), Resolution::Unresolvable);
  EXPECT_EQ(path.str(), out);

  // Listing that folder fails too and leaves the list empty.
  EntryList files;
  ASSERT_TRUE(files.AddFile(FileRecord{}));
  EXPECT_EQ(rotpack::ListFolderFiles(path.data(), &files, 2, &table), 0);
  EXPECT_EQ(files.GetCount(), 0);
  EXPECT_EQ(path.str(), out);
}

INSTANTIATE_TEST_SUITE_P(
    Records, BadTable,
    ::testing::Values(BadTableCase{"WrongOwnId", {Folder(0, 1, "A"), Folder(1, 7, "B")}},
                      BadTableCase{"WrongParentId", {Folder(0, 9, "A"), Folder(1, 2, "B")}},
                      BadTableCase{"DotDot", {Folder(0, 1, ".."), Folder(1, 2, "B")}},
                      BadTableCase{"Dot", {Folder(0, 1, "A"), Folder(1, 2, ".")}},
                      BadTableCase{"Empty", {Folder(0, 1, ""), Folder(1, 2, "B")}},
                      BadTableCase{"Backslash", {Folder(0, 1, "A"), Folder(1, 2, "x\\y")}},
                      BadTableCase{"Slash", {Folder(0, 1, "x/y"), Folder(1, 2, "B")}},
                      BadTableCase{"Colon", {Folder(0, 1, "A"), Folder(1, 2, "C:")}},
                      BadTableCase{"Cycle", {Folder(2, 1, "A"), Folder(1, 2, "B")}},
                      BadTableCase{"SelfParent", {Folder(0, 1, "A"), Folder(2, 2, "B")}},
                      // The clamped lookup of id 9 lands on the last record, which claims id 9.
                      BadTableCase{"ParentPastTheEnd",
                                   {Folder(0, 1, "A"), Folder(9, 2, "B"), Folder(0, 9, "C")}}),
    [](const ::testing::TestParamInfo<BadTableCase>& info) {
      return std::string(info.param.label);
    });

TEST_F(WalkTest, ResolveOfAPathThatWouldNotFitIsTooLong) {
  Dir("out");
  const std::string out = Lib("out");
  // The base, a backslash and the name: 259 bytes fit the buffer, 260 do not.
  const size_t fitting = kPathCapacity - 1 - out.size() - 1;
  ASSERT_LT(fitting, rotpack::kNameCapacity);
  EntryList table;
  AddFolders(table, {Folder(0, 1, std::string(fitting, 'n')), Folder(0, 2, "a"),
                     Folder(2, 3, std::string(fitting - 1, 'm'))});

  PathBuffer path(out);
  EXPECT_EQ(rotpack::ResolveFolderPathFor(path.data(), &table, 1), Resolution::Resolved);
  EXPECT_EQ(path.str().size(), kPathCapacity - 1);

  for (const std::string& base : {out, out + "\\"}) {
    PathBuffer longer(base);
    EXPECT_EQ(rotpack::ResolveFolderPathFor(longer.data(), &table, 3), Resolution::TooLong);
    EXPECT_EQ(longer.str(), base);
    EXPECT_EQ(rotpack::ResolveFolderPath(longer.data(), &table, 3), 0);
    EXPECT_EQ(longer.str(), base);
  }
  // With a trailing backslash the base already holds the separator.
  PathBuffer withSeparator(out + "\\");
  EXPECT_EQ(rotpack::ResolveFolderPathFor(withSeparator.data(), &table, 1), Resolution::Resolved);
  EXPECT_EQ(withSeparator.str().size(), kPathCapacity - 1);
}

// ---- ListFolderFiles

TEST_F(WalkTest, ListOfASingleFileGivesItsEntryAlone) {
  File("dir/Report.TXT", "data");
  File("dir/other.txt");
  EntryList table;
  EntryList files;
  const std::string file = Lib("dir/Report.TXT");
  PathBuffer path(file);
  ASSERT_EQ(rotpack::ListFolderFiles(path.data(), &files, 0, &table), 1);
  ASSERT_EQ(files.GetCount(), 1);
  const FileRecord& record = files.GetAt(0)->file;
  EXPECT_EQ(record.folderId, 0);
  EXPECT_EQ(record.nameLength, 0);
  EXPECT_EQ(record.fileSize, 0u);
  EXPECT_EQ(std::string(record.name), "Report.TXT");
  EXPECT_EQ(path.str(), file);
#if defined(_WIN32)
  // Named as the file system has it, not as typed.
  PathBuffer typed(Lib("dir/report.txt"));
  ASSERT_EQ(rotpack::ListFolderFiles(typed.data(), &files, 0, &table), 1);
  EXPECT_EQ(FileNames(files), std::vector<std::string>{"Report.TXT"});
#endif
}

TEST_F(WalkTest, ListOfADirectoryGivesOnlyItsOwnFiles) {
  ExampleTree("src");
  File("src/.hidden.txt");
  File("src/second.bin");
  Dir("src/.hiddendir");
#if defined(_WIN32)
  ASSERT_NE(SetFileAttributesA((root_ / "src" / ".hidden.txt").string().c_str(), 0x2), 0);
#endif
  EntryList table;
  EntryList files;
  ASSERT_TRUE(files.AddFile(FileRecord{7, 0, 0, "stale"}));
  for (const std::string& base : {Lib("src"), Lib("src") + "\\"}) {
    PathBuffer path(base);
    ASSERT_EQ(rotpack::ListFolderFiles(path.data(), &files, 0, &table), 1);
    EXPECT_EQ(FileNameSet(files), (std::set<std::string>{"top.txt", ".hidden.txt", "second.bin"}));
    EXPECT_EQ(files.GetCount(), 3);
    EXPECT_EQ(path.str(), base);
  }
}

TEST_F(WalkTest, ListOfARecordedFolderExtendsThePath) {
  ExampleTree("src");
  File("src/A/A1/deeper.txt");
  EntryList table;
  ASSERT_EQ(rotpack::ScanFolderTree(Lib("src").c_str(), &table, 0, 1), 1);
  const std::vector<std::string> paths = RelativePaths(table, 0, 0);
  const std::map<std::string, std::set<std::string>> expected = {
      {"A", {"a.txt"}}, {"A\\A1", {"deep.txt", "deeper.txt"}}, {"A\\A2", {}}, {"B", {}}};
  for (int32_t id = 1; id <= table.GetCount(); ++id) {
    const std::string& relative = paths[static_cast<size_t>(id - 1)];
    PathBuffer path(Lib("src") + "\\");
    EntryList files;
    ASSERT_EQ(rotpack::ListFolderFiles(path.data(), &files, id, &table), 1) << relative;
    EXPECT_EQ(path.str(), Lib("src") + "\\" + relative);
    EXPECT_EQ(FileNameSet(files), expected.at(relative)) << relative;
    for (int32_t p = 0; p < files.GetCount(); ++p) EXPECT_EQ(files.GetAt(p)->file.folderId, id);
  }
}

TEST_F(WalkTest, ListThatCannotStartLeavesTheListUntouched) {
  ExampleTree("src");
  EntryList table;
  AddFolders(table, ExampleTable());
  EntryList files;
  ASSERT_TRUE(files.AddFile(FileRecord{3, 0, 0, "kept"}));
  const struct {
    std::string base;
    int32_t id;
  } cases[] = {{Lib("src"), 5}, {Lib("src"), 1000}, {Lib("missing"), 0}, {Lib("missing"), 1}};
  for (const auto& c : cases) {
    PathBuffer path(c.base);
    EXPECT_EQ(rotpack::ListFolderFiles(path.data(), &files, c.id, &table), 0) << c.base;
    EXPECT_EQ(FileNames(files), std::vector<std::string>{"kept"}) << c.base << " " << c.id;
    EXPECT_EQ(path.str(), c.base);
  }
  PathBuffer path(Lib("src"));
  EXPECT_EQ(rotpack::ListFolderFiles(path.data(), nullptr, 0, &table), 0);
  EXPECT_EQ(rotpack::ListFolderFiles(path.data(), &files, 0, nullptr), 0);
  EXPECT_EQ(rotpack::ListFolderFiles(nullptr, &files, 0, &table), 0);
  EXPECT_EQ(FileNames(files), std::vector<std::string>{"kept"});
}

TEST_F(WalkTest, ListOfAFolderThatVanishedSucceedsEmpty) {
  Dir("src");
  EntryList table;
  AddFolders(table, {Folder(0, 1, "gone")});
  EntryList files;
  PathBuffer path(Lib("src"));
  EXPECT_EQ(rotpack::ListFolderFiles(path.data(), &files, 1, &table), 1);
  EXPECT_EQ(files.GetCount(), 0);
  EXPECT_EQ(path.str(), Lib("src") + "\\gone");
}

TEST_F(WalkTest, ListRespectsThePathBuffer) {
  Dir("src");
  const std::string base = Lib("src");
  EntryList table;
  // Folder paths of 258 bytes (the pattern needs 261) and 260 bytes: neither
  // can be listed, and the path goes back to the base.
  AddFolders(table, {Folder(0, 1, std::string(kPathCapacity - 2 - base.size() - 1, 'p')),
                     Folder(0, 2, std::string(kPathCapacity - base.size() - 1, 'q'))});
  for (int32_t id : {1, 2}) {
    EntryList files;
    ASSERT_TRUE(files.AddFile(FileRecord{}));
    PathBuffer path(base);
    EXPECT_EQ(rotpack::ListFolderFiles(path.data(), &files, id, &table), 0) << id;
    EXPECT_EQ(files.GetCount(), 0);
    EXPECT_EQ(path.str(), base);
  }

  // In a folder of 200 bytes, a name of 58 bytes gives a file path of 259
  // and is listed; one of 59 would give 260 and is left out.
  std::string folder = "d";
  folder += std::string(200 - base.size() - 2, 'd');
  Dir(fs::path("src") / folder);
  const std::string folderPath = base + "\\" + folder;
  ASSERT_EQ(folderPath.size(), 200u);
  const std::string fits(58, 'a');
  const std::string tooLong(59, 'b');
  File(fs::path("src") / folder / fits);
  {
    std::ofstream out(root_ / "src" / folder / tooLong);
    if (!out) GTEST_SKIP() << "no file path of 260 bytes here";
  }
  for (const std::string& path : {folderPath, folderPath + "\\"}) {
    EntryList files;
    PathBuffer buffer(path);
    ASSERT_EQ(rotpack::ListFolderFiles(buffer.data(), &files, 0, &table), 1);
    EXPECT_EQ(FileNames(files), std::vector<std::string>{fits});
  }
}

// ---- Path building

TEST(PathBuilder, JoinsWithExactlyOneBackslashWithinTheBuffer) {
  char path[kPathCapacity];
  ASSERT_TRUE(rotpack::CopyPath(path, "base"));
  EXPECT_TRUE(rotpack::JoinPath(path, "a"));
  EXPECT_STREQ(path, "base\\a");
  EXPECT_TRUE(rotpack::AddSeparator(path));
  EXPECT_TRUE(rotpack::AddSeparator(path));
  EXPECT_STREQ(path, "base\\a\\");
  EXPECT_TRUE(rotpack::JoinPath(path, "b"));
  EXPECT_STREQ(path, "base\\a\\b");

  const std::string longest(kPathCapacity - 1, 'x');
  EXPECT_TRUE(rotpack::CopyPath(path, longest.c_str()));
  EXPECT_FALSE(rotpack::AddSeparator(path));
  EXPECT_EQ(std::string(path), longest);
  EXPECT_FALSE(rotpack::CopyPath(path, (longest + "y").c_str()));
  EXPECT_STREQ(path, "");

  ASSERT_TRUE(rotpack::CopyPath(path, std::string(kPathCapacity - 3, 'x').c_str()));
  EXPECT_FALSE(rotpack::JoinPath(path, "ab"));
  EXPECT_EQ(std::string(path), std::string(kPathCapacity - 3, 'x'));
  EXPECT_TRUE(rotpack::JoinPath(path, "a"));
  EXPECT_EQ(std::string(path).size(), kPathCapacity - 1);
}

TEST(PathBuilder, SingleComponents) {
  for (const char* name : {"a", "...", "name.txt", ".hidden", "x y"}) {
    EXPECT_TRUE(rotpack::IsSingleComponent(name)) << name;
  }
  for (const char* name : {"", ".", "..", "a\\b", "\\", "a/b", "c:", ":"}) {
    EXPECT_FALSE(rotpack::IsSingleComponent(name)) << name;
  }
  EXPECT_FALSE(rotpack::IsSingleComponent(nullptr));
}

}  // namespace
