// What a power cut may leave. Through the platform's table of system calls
// every call of a Pack over an old archive, and of an Unpack over an existing
// tree, is recorded with its arguments (and what it did to which file or
// folder). Then, for every prefix of that record (the power gone after call
// k), the crash model (support/crash_model.h) gives every state the disk may
// be left in, and each is checked: the archive path holds the old archive or
// the new one, whole; every file of the target is its old version or its new
// one, whole; and once the call has returned success, only the new.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archive/pack/pack.h"
#include "archive/unpack/unpack.h"
#include "buffer/byte_buffer.h"
#include "platform/posix_calls.h"
#include "support/crash_model.h"
#include "support/scratch.h"
#include "support/scratch_posix.h"

namespace {

namespace fs = std::filesystem;
namespace crash = rotpack::testing::crash;
using rotpack::platform::systemCalls;
using rotpack::testing::Noise;
using rotpack::testing::Tree;

constexpr char kPassword[] = "a power cut";

// One recorded call: what it was, and what it changed in the model's terms.
struct Call {
  std::string text;
  std::optional<crash::Change> change;
};

// Records every call the backend makes while installed, and turns each into
// a change of the files and folders below root. Files and folders are told
// apart from the ones the system reuses numbers for: each new one gets an id
// of its own.
class Recorder {
 public:
  explicit Recorder(const fs::path& rootPath) : root(fs::canonical(rootPath)) {
    struct stat info;
    lstat(root.c_str(), &info);
    rootId = Adopt(info);
  }

  // The state before the record, as AdoptTree found it.
  crash::Model Model() const { return *before; }

  void Install() {
    active = this;
    PutWrappers();
  }
  void Remove() {
    RestoreAll();
    active = nullptr;
  }

  std::vector<Call> calls;

 private:
  using Key = std::pair<dev_t, ino_t>;

  crash::Id Adopt(const struct stat& info) {
    const crash::Id id = ++lastId;
    ids[{info.st_dev, info.st_ino}] = id;
    return id;
  }
  std::optional<crash::Id> Known(const struct stat& info) const {
    const auto found = ids.find({info.st_dev, info.st_ino});
    if (found == ids.end()) return std::nullopt;
    return found->second;
  }
  // The id of the folder holding path, and the last component, when that
  // folder lies below root.
  std::optional<std::pair<crash::Id, std::string>> Entry(const char* path) const {
    const fs::path given(path);
    struct stat info;
    const fs::path parent = given.has_parent_path() ? given.parent_path() : fs::path(".");
    if (stat(parent.c_str(), &info) != 0) return std::nullopt;
    const auto folder = Known(info);
    if (!folder) return std::nullopt;
    return std::make_pair(*folder, given.filename().string());
  }
  void Describe(crash::Model& model, const fs::path& folder, crash::Id folderId) const {
    for (const auto& entry : fs::directory_iterator(folder)) {
      struct stat info;
      if (lstat(entry.path().c_str(), &info) != 0) continue;
      const auto id = Known(info);
      if (!id) continue;
      const std::string name = entry.path().filename().string();
      if (S_ISDIR(info.st_mode)) {
        model.AddFolder(folderId, name, *id);
        Describe(model, entry.path(), *id);
      } else if (S_ISREG(info.st_mode)) {
        model.AddFile(folderId, name, *id, rotpack::testing::ReadWholeFile(entry.path()));
      }
    }
  }

 public:
  // Gives every file and folder below root an id, and takes the state
  // before the record.
  void AdoptTree() {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      struct stat info;
      if (lstat(entry.path().c_str(), &info) == 0) Adopt(info);
    }
    before.emplace(rootId);
    Describe(*before, root, rootId);
  }

 private:
  void Add(std::string text, std::optional<crash::Change> change = std::nullopt) {
    calls.push_back(Call{std::move(text), std::move(change)});
  }
  static std::string Quoted(const char* path) { return std::string("\"") + path + "\""; }

  // The wrappers: each holds the lock across the call, so that the record's
  // order is the order the calls took effect in, whatever thread made them.
  static void PutWrappers() {
    systemCalls.Open.Swap([](const char* path, int flags, mode_t mode) {
      std::lock_guard<std::mutex> hold(active->mutex);
      return active->Open(path, flags, mode);
    });
    // Calls that change nothing are recorded as they were made.
    systemCalls.Read.Swap([](int descriptor, void* buffer, size_t count) {
      std::lock_guard<std::mutex> hold(active->mutex);
      const ssize_t got = systemCalls.Read.System()(descriptor, buffer, count);
      active->Add("read(" + std::to_string(descriptor) + ", " + std::to_string(count) +
                  ") = " + std::to_string(got));
      return got;
    });
    systemCalls.Stat.Swap([](const char* path, struct stat* info) {
      std::lock_guard<std::mutex> hold(active->mutex);
      active->Add("stat(" + Quoted(path) + ")");
      return systemCalls.Stat.System()(path, info);
    });
    systemCalls.Lstat.Swap([](const char* path, struct stat* info) {
      std::lock_guard<std::mutex> hold(active->mutex);
      active->Add("lstat(" + Quoted(path) + ")");
      return systemCalls.Lstat.System()(path, info);
    });
    systemCalls.Fstat.Swap([](int descriptor, struct stat* info) {
      std::lock_guard<std::mutex> hold(active->mutex);
      active->Add("fstat(" + std::to_string(descriptor) + ")");
      return systemCalls.Fstat.System()(descriptor, info);
    });
    systemCalls.Flock.Swap([](int descriptor, int operation) {
      std::lock_guard<std::mutex> hold(active->mutex);
      active->Add("flock(" + std::to_string(descriptor) + ")");
      return systemCalls.Flock.System()(descriptor, operation);
    });
    systemCalls.Opendir.Swap([](const char* path) {
      std::lock_guard<std::mutex> hold(active->mutex);
      active->Add("opendir(" + Quoted(path) + ")");
      return systemCalls.Opendir.System()(path);
    });
    systemCalls.Write.Swap([](int descriptor, const void* bytes, size_t count) {
      std::lock_guard<std::mutex> hold(active->mutex);
      return active->Write(descriptor, bytes, count);
    });
    systemCalls.Ftruncate.Swap([](int descriptor, off_t length) {
      std::lock_guard<std::mutex> hold(active->mutex);
      const int result = systemCalls.Ftruncate.System()(descriptor, length);
      active->OnFile(descriptor, "ftruncate", result, crash::Change::Kind::Resize,
                     static_cast<uint64_t>(length));
      return result;
    });
    systemCalls.Close.Swap([](int descriptor) {
      std::lock_guard<std::mutex> hold(active->mutex);
      active->open.erase(descriptor);
      active->Add("close(" + std::to_string(descriptor) + ")");
      return systemCalls.Close.System()(descriptor);
    });
    systemCalls.Fsync.Swap([](int descriptor) {
      std::lock_guard<std::mutex> hold(active->mutex);
      const int result = systemCalls.Fsync.System()(descriptor);
      active->OnSync(descriptor, "fsync", result);
      return result;
    });
    systemCalls.Fdatasync.Swap([](int descriptor) {
      std::lock_guard<std::mutex> hold(active->mutex);
      const int result = systemCalls.Fdatasync.System()(descriptor);
      active->OnSync(descriptor, "fdatasync", result);
      return result;
    });
    systemCalls.SyncFileRange.Swap([](int descriptor, off_t offset, off_t count, unsigned flags) {
      std::lock_guard<std::mutex> hold(active->mutex);
      // Starts write-back: nothing is certain after it.
      active->Add("sync_file_range(" + std::to_string(descriptor) + ", " + std::to_string(offset) +
                  ", " + std::to_string(count) + ")");
      return systemCalls.SyncFileRange.System()(descriptor, offset, count, flags);
    });
    systemCalls.Syncfs.Swap([](int descriptor) {
      std::lock_guard<std::mutex> hold(active->mutex);
      const int result = systemCalls.Syncfs.System()(descriptor);
      crash::Change change;
      change.kind = crash::Change::Kind::SyncAll;
      active->Add("syncfs(" + std::to_string(descriptor) + ")",
                  result == 0 ? std::optional(change) : std::nullopt);
      return result;
    });
    systemCalls.Rename.Swap([](const char* from, const char* to) {
      std::lock_guard<std::mutex> hold(active->mutex);
      const auto source = active->Entry(from);
      const auto target = active->Entry(to);
      const int result = systemCalls.Rename.System()(from, to);
      active->Renamed(from, to, source, target, result);
      return result;
    });
    systemCalls.Unlink.Swap([](const char* path) {
      std::lock_guard<std::mutex> hold(active->mutex);
      const auto entry = active->Entry(path);
      const int result = systemCalls.Unlink.System()(path);
      active->Unlinked(path, entry, result);
      return result;
    });
    systemCalls.Mkdir.Swap([](const char* path, mode_t mode) {
      std::lock_guard<std::mutex> hold(active->mutex);
      const int result = systemCalls.Mkdir.System()(path, mode);
      active->Made(path, result);
      return result;
    });
    systemCalls.Linkat.Swap(
        [](int fromFolder, const char* from, int toFolder, const char* to, int flags) {
          std::lock_guard<std::mutex> hold(active->mutex);
          const int result = systemCalls.Linkat.System()(fromFolder, from, toFolder, to, flags);
          std::optional<crash::Change> change;
          int descriptor = -1;
          // Unpack links its files in relative to the folder's handle.
          const std::string toPath = PathAt(toFolder, to);
          const auto entry = active->Entry(toPath.c_str());
          // The file linked in: named by its descriptor alone (AT_EMPTY_PATH)
          // or by the path /proc gives it.
          const bool byDescriptor = (flags & AT_EMPTY_PATH) != 0 && from[0] == '\0';
          if (byDescriptor) descriptor = fromFolder;
          if (result == 0 && entry &&
              (byDescriptor || sscanf(from, "/proc/self/fd/%d", &descriptor) == 1) &&
              active->open.count(descriptor) != 0) {
            change.emplace();
            change->kind = crash::Change::Kind::Link;
            change->folder = entry->first;
            change->name = entry->second;
            change->id = active->open[descriptor];
          }
          active->Add("linkat(" + Quoted(from) + ", " + Quoted(toPath.c_str()) + ")", change);
          return result;
        });
    // Unpack makes its folders and files relative to its folders' handles:
    // the same records, the paths found through the handles.
    systemCalls.Openat.Swap([](int folder, const char* name, int flags, mode_t mode) {
      std::lock_guard<std::mutex> hold(active->mutex);
      return active->Open(PathAt(folder, name).c_str(), flags, mode, folder, name);
    });
    systemCalls.Mkdirat.Swap([](int folder, const char* name, mode_t mode) {
      std::lock_guard<std::mutex> hold(active->mutex);
      const std::string path = PathAt(folder, name);
      const int result = systemCalls.Mkdirat.System()(folder, name, mode);
      active->Made(path.c_str(), result);
      return result;
    });
    systemCalls.Renameat.Swap([](int fromFolder, const char* from, int toFolder, const char* to) {
      std::lock_guard<std::mutex> hold(active->mutex);
      const std::string fromPath = PathAt(fromFolder, from);
      const std::string toPath = PathAt(toFolder, to);
      const auto source = active->Entry(fromPath.c_str());
      const auto target = active->Entry(toPath.c_str());
      const int result = systemCalls.Renameat.System()(fromFolder, from, toFolder, to);
      active->Renamed(fromPath.c_str(), toPath.c_str(), source, target, result);
      return result;
    });
    systemCalls.Unlinkat.Swap([](int folder, const char* name, int flags) {
      std::lock_guard<std::mutex> hold(active->mutex);
      const std::string path = PathAt(folder, name);
      const auto entry = active->Entry(path.c_str());
      const int result = systemCalls.Unlinkat.System()(folder, name, flags);
      active->Unlinked(path.c_str(), entry, result);
      return result;
    });
  }

  // The path name stands at in folder (a descriptor, or AT_FDCWD).
  static std::string PathAt(int folder, const char* name) {
    if (folder == AT_FDCWD) return name;
    char held[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(folder);
    const ssize_t length = readlink(link.c_str(), held, sizeof held - 1);
    if (length <= 0) return name;
    return std::string(held, static_cast<size_t>(length)) + "/" + name;
  }

  using Place = std::optional<std::pair<crash::Id, std::string>>;
  void Renamed(const char* from, const char* to, const Place& source, const Place& target,
               int result) {
    std::optional<crash::Change> change;
    if (result == 0 && source && target) {
      change.emplace();
      change->kind = crash::Change::Kind::Rename;
      change->folder = source->first;
      change->name = source->second;
      change->toFolder = target->first;
      change->toName = target->second;
    }
    Add("rename(" + Quoted(from) + ", " + Quoted(to) + ")", change);
  }
  void Unlinked(const char* path, const Place& entry, int result) {
    std::optional<crash::Change> change;
    if (result == 0 && entry) {
      change.emplace();
      change->kind = crash::Change::Kind::Unlink;
      change->folder = entry->first;
      change->name = entry->second;
    }
    Add("unlink(" + Quoted(path) + ")", change);
  }
  void Made(const char* path, int result) {
    const auto entry = Entry(path);
    std::optional<crash::Change> change;
    struct stat info;
    if (result == 0 && entry && lstat(path, &info) == 0) {
      change.emplace();
      change->kind = crash::Change::Kind::NewFolder;
      change->folder = entry->first;
      change->name = entry->second;
      change->id = Adopt(info);
    }
    Add("mkdir(" + Quoted(path) + ")", change);
  }

  static void RestoreAll() {
    systemCalls.Open.Restore();
    systemCalls.Read.Restore();
    systemCalls.Write.Restore();
    systemCalls.Close.Restore();
    systemCalls.Stat.Restore();
    systemCalls.Lstat.Restore();
    systemCalls.Fstat.Restore();
    systemCalls.Flock.Restore();
    systemCalls.Ftruncate.Restore();
    systemCalls.Mkdir.Restore();
    systemCalls.Opendir.Restore();
    systemCalls.Rename.Restore();
    systemCalls.Unlink.Restore();
    systemCalls.Fsync.Restore();
    systemCalls.Fdatasync.Restore();
    systemCalls.SyncFileRange.Restore();
    systemCalls.Syncfs.Restore();
    systemCalls.Linkat.Restore();
    systemCalls.Openat.Restore();
    systemCalls.Mkdirat.Restore();
    systemCalls.Renameat.Restore();
    systemCalls.Unlinkat.Restore();
  }

  // path: what the call names; with name, the call is openat(folder, name).
  int Open(const char* path, int flags, mode_t mode, int folder = AT_FDCWD,
           const char* name = nullptr) {
    struct stat before;
    const bool existed = lstat(path, &before) == 0;
    const auto entry = Entry(path);
    const int descriptor = name == nullptr ? systemCalls.Open.System()(path, flags, mode)
                                           : systemCalls.Openat.System()(folder, name, flags, mode);
    std::string text = "open(" + Quoted(path) + (flags & O_CREAT ? ", O_CREAT" : "") +
                       ((flags & O_TMPFILE) == O_TMPFILE ? ", O_TMPFILE" : "") +
                       ") = " + std::to_string(descriptor);
    struct stat info;
    if (descriptor < 0 || fstat(descriptor, &info) != 0) {
      Add(text);
      return descriptor;
    }
    std::optional<crash::Change> change;
    if ((flags & O_TMPFILE) == O_TMPFILE) {
      change.emplace();
      change->kind = crash::Change::Kind::NewFile;
      change->id = Adopt(info);
      open[descriptor] = change->id;
    } else if (S_ISREG(info.st_mode)) {
      const auto known = Known(info);
      if (!existed && entry) {
        change.emplace();
        change->kind = crash::Change::Kind::NewFile;
        change->folder = entry->first;
        change->name = entry->second;
        change->id = Adopt(info);
        open[descriptor] = change->id;
      } else if (known) {
        open[descriptor] = *known;
        if ((flags & O_TRUNC) != 0 && before.st_size > 0) {
          change.emplace();
          change->kind = crash::Change::Kind::Resize;
          change->id = *known;
          change->length = 0;
        }
      }
    } else if (S_ISDIR(info.st_mode)) {
      const auto known = Known(info);
      if (known) folders[descriptor] = *known;
    }
    Add(text, change);
    return descriptor;
  }

  ssize_t Write(int descriptor, const void* bytes, size_t count) {
    const off_t offset = lseek(descriptor, 0, SEEK_CUR);
    const ssize_t put = systemCalls.Write.System()(descriptor, bytes, count);
    std::optional<crash::Change> change;
    const auto found = open.find(descriptor);
    if (put > 0 && offset >= 0 && found != open.end()) {
      change.emplace();
      change->kind = crash::Change::Kind::Write;
      change->id = found->second;
      change->offset = static_cast<uint64_t>(offset);
      change->bytes.assign(static_cast<const char*>(bytes), static_cast<size_t>(put));
    }
    Add("write(" + std::to_string(descriptor) + ", " + std::to_string(count) + " bytes at " +
            std::to_string(offset) + ")",
        change);
    return put;
  }

  void OnFile(int descriptor, const char* what, int result, crash::Change::Kind kind,
              uint64_t length) {
    std::optional<crash::Change> change;
    const auto found = open.find(descriptor);
    if (result == 0 && found != open.end()) {
      change.emplace();
      change->kind = kind;
      change->id = found->second;
      change->length = length;
    }
    Add(std::string(what) + "(" + std::to_string(descriptor) + ")", change);
  }

  void OnSync(int descriptor, const char* what, int result) {
    std::optional<crash::Change> change;
    if (result == 0) {
      const auto file = open.find(descriptor);
      const auto folder = folders.find(descriptor);
      if (file != open.end()) {
        change.emplace();
        change->kind = crash::Change::Kind::SyncData;
        change->id = file->second;
      } else if (folder != folders.end()) {
        change.emplace();
        change->kind = crash::Change::Kind::SyncFolder;
        change->id = folder->second;
      }
    }
    Add(std::string(what) + "(" + std::to_string(descriptor) + ")", change);
  }

  static inline Recorder* active = nullptr;
  std::mutex mutex;
  fs::path root;
  crash::Id rootId = 0;
  crash::Id lastId = 0;
  std::optional<crash::Model> before;
  std::map<Key, crash::Id> ids;
  std::map<int, crash::Id> open;     // descriptors of files below root
  std::map<int, crash::Id> folders;  // descriptors of folders below root
};

// A path the checks look at, with what may stand there.
struct Expectation {
  std::vector<std::string> path;  // components below the root
  crash::Outcome before;          // nullopt: nothing stood there
  crash::Outcome after;
};

// The first prefix whose crash may leave a state that is neither before nor
// after (or, for the whole record, anything but after), described; empty
// when there is none. newNamesMayShowCut: paths with nothing before are only
// checked once the call has returned.
std::string FirstFailingPrefix(const Recorder& recorder, const std::vector<Call>& calls,
                               const std::vector<Expectation>& expected) {
  crash::Model model = recorder.Model();
  for (size_t k = 0; k <= calls.size(); ++k) {
    if (k > 0 && calls[k - 1].change) model.Apply(*calls[k - 1].change);
    const bool last = k == calls.size();
    if (k > 0 && !calls[k - 1].change && !last) continue;  // the same states as before
    for (const Expectation& what : expected) {
      if (!what.before && !last) continue;
      for (const crash::Outcome& outcome : model.Outcomes(what.path)) {
        if (outcome == what.after || (!last && outcome == what.before)) continue;
        std::string path;
        for (const auto& part : what.path) path += (path.empty() ? "" : "/") + part;
        return (k == 0 ? std::string("before the first call")
                       : "after call " + std::to_string(k) + " of " + std::to_string(calls.size()) +
                             ", " + calls[k - 1].text) +
               (last ? " (the call had returned)" : "") + ": " + path + " may hold " +
               crash::Describe(outcome, what.after);
      }
    }
  }
  return "";
}

class CrashModel : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override { root = rotpack::testing::MakePrivateDirectory("rotpack-crash"); }
  void TearDown() override { rotpack::testing::RemoveTree(root); }

  static uint8_t Pack(const fs::path& source, const fs::path& archive, unsigned jobs,
                      bool durable) {
    rotpack::ByteBuffer* staging = rotpack::ByteBuffer::Create();
    rotpack::PackRequest request;
    const std::string sourcePath = source.string();
    const std::string archivePath = archive.string();
    request.sourcePath = sourcePath.c_str();
    request.archivePath = archivePath.c_str();
    request.password = kPassword;
    request.jobs = jobs;
    request.durable = durable;
    const uint8_t result = rotpack::PackArchive(staging, nullptr, request);
    staging->Release();
    return result;
  }
  static uint8_t Unpack(const fs::path& archive, const fs::path& target, unsigned jobs,
                        bool durable) {
    rotpack::ByteBuffer* staging = rotpack::ByteBuffer::Create();
    rotpack::UnpackRequest request;
    const std::string archivePath = archive.string();
    const std::string targetPath = target.string();
    request.archivePath = archivePath.c_str();
    request.targetDirectory = targetPath.c_str();
    request.password = kPassword;
    request.showMessage = false;
    request.jobs = jobs;
    request.durable = durable;
    const uint8_t result = rotpack::UnpackArchive(staging, nullptr, request);
    staging->Release();
    return result;
  }

  // Packs a new tree over an old archive under the recorder; the first
  // failing prefix.
  std::string PackOverOldArchive(bool durable) {
    const fs::path oldSource = root / "old";
    const fs::path source = root / "src";
    const fs::path archive = root / "out" / "a.qv";
    rotpack::testing::MakeTree(oldSource, {{"old.txt", "the old archive's file"}});
    rotpack::testing::MakeTree(source, {{"a.txt", "a"},
                                        {"sub", std::nullopt},
                                        {"sub/big.bin", Noise(150000, 3)},
                                        {"sub/small", Noise(100, 4)}});
    fs::create_directory(root / "out");
    EXPECT_EQ(Pack(oldSource, archive, 1, true), 1);
    const std::string oldBytes = rotpack::testing::ReadWholeFile(archive);

    Recorder recorder(root);
    recorder.AdoptTree();
    recorder.Install();
    const uint8_t result = Pack(source, archive, GetParam(), durable);
    recorder.Remove();
    EXPECT_EQ(result, 1);
    const std::string newBytes = rotpack::testing::ReadWholeFile(archive);
    // The new archive is the new tree.
    EXPECT_EQ(Unpack(archive, root / "check", 1, false), 1);
    EXPECT_EQ(rotpack::testing::Snapshot(root / "check"), rotpack::testing::Snapshot(source));
    EXPECT_FALSE(recorder.calls.empty());
    return FirstFailingPrefix(recorder, recorder.calls, {{{"out", "a.qv"}, oldBytes, newBytes}});
  }

  // Unpacks over a tree that holds an old version of every file (and lacks
  // one, which is new) under the recorder; the first failing prefix.
  std::string UnpackOverExistingTree(bool durable) {
    const Tree newTree = {{"a.txt", "the new a"},
                          {"sub", std::nullopt},
                          {"sub/big.bin", Noise(150000, 5)},
                          {"sub/small", Noise(300, 6)},
                          {"sub/new", "a file the tree did not hold"}};
    const Tree oldTree = {{"a.txt", "the old a, longer than the new"},
                          {"sub", std::nullopt},
                          {"sub/big.bin", Noise(90000, 7)},
                          {"sub/small", Noise(50, 8)}};
    rotpack::testing::MakeTree(root / "src", newTree);
    EXPECT_EQ(Pack(root / "src", root / "a.qv", 1, true), 1);
    rotpack::testing::MakeTree(root / "target", oldTree);

    Recorder recorder(root);
    recorder.AdoptTree();
    recorder.Install();
    const uint8_t result = Unpack(root / "a.qv", root / "target", GetParam(), durable);
    recorder.Remove();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(rotpack::testing::Snapshot(root / "target"), newTree);
    std::vector<Expectation> expected;
    for (const auto& [relative, content] : newTree) {
      if (!content) continue;
      Expectation what;
      what.path.push_back("target");
      for (const auto& part : fs::path(relative)) what.path.push_back(part.string());
      const auto old = oldTree.find(relative);
      if (old != oldTree.end()) what.before = old->second;
      what.after = content;
      expected.push_back(what);
    }
    return FirstFailingPrefix(recorder, recorder.calls, expected);
  }

  fs::path root;
};

TEST_P(CrashModel, PackOverAnOldArchiveLeavesTheOldOrTheNew) {
  EXPECT_EQ(PackOverOldArchive(true), "");
}

TEST_P(CrashModel, UnpackOverAnExistingTreeLeavesEachFileOldOrNew) {
  EXPECT_EQ(UnpackOverExistingTree(true), "");
}

// Without its syncs the same record fails, as the code did before it synced:
// the model finds what a power cut would do.
TEST_P(CrashModel, WithoutSyncsACrashMayLoseTheArchive) {
  const std::string failing = PackOverOldArchive(false);
  EXPECT_NE(failing.find("rename("), std::string::npos) << failing;
  std::cout << "pack without syncs, jobs " << GetParam() << ": " << failing << "\n";
}

TEST_P(CrashModel, WithoutSyncsACrashMayCutAReplacedFile) {
  const std::string failing = UnpackOverExistingTree(false);
  EXPECT_NE(failing.find("rename("), std::string::npos) << failing;
  std::cout << "unpack without syncs, jobs " << GetParam() << ": " << failing << "\n";
}

INSTANTIATE_TEST_SUITE_P(Jobs, CrashModel, ::testing::Values(1u, 4u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return "jobs" + std::to_string(info.param);
                         });

}  // namespace
