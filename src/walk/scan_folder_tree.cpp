#include "walk/scan_folder_tree.h"

#include <string.h>

#include <new>

#include "platform/platform.h"
#include "walk/path_builder.h"

namespace rotpack {

namespace {

static_assert(sizeof(platform::FindData::name) == sizeof(FolderRecord::name));

// Every level below the root adds a separator and at least one character to
// a path that must fit kPathCapacity bytes, which bounds the depth.
constexpr size_t kMaxDepth = kPathCapacity / 2 + 1;
// Folders above the root that are looked at; deeper sources are rare.
constexpr size_t kMaxAbove = 64;

// What one scan carries down the tree: the table, the optional outputs, and
// the identities of the folders on the path being walked (the root first),
// which a folder reached through a link must not be.
struct Scan {
  EntryList& table;
  KeptFiles* kept;
  WalkObserver* observer;
  platform::FileIdentity ancestors[kMaxDepth];
  size_t depth = 0;
  // The folders above the root, up to the file system's top: a link to one
  // of them (a link to "/", say) leads back into the walk as surely.
  platform::FileIdentity above[kMaxAbove];
  size_t aboveCount = 0;
};

// Builds the enumeration pattern of a directory path: the path, one
// backslash, "*". False when it would not fit.
bool BuildPattern(char* pattern, const char* path) {
  return CopyPath(pattern, path) && JoinPath(pattern, "*");
}

// Reports a folder left out below path (or path itself, without a name).
void LeaveOut(const Scan& scan, const char* path, const char* name, LeftOutReason reason) {
  ReportLeftOut(scan.observer, path, name, true, reason);
}

// Whether the folder at path is one of the folders on the way down to it: a
// link back up the tree, which would be walked again and again.
bool LeadsBack(const Scan& scan, const platform::FileIdentity& id) {
  for (size_t level = 0; level < scan.depth; ++level) {
    if (scan.ancestors[level] == id) return true;
  }
  for (size_t level = 0; level < scan.aboveCount; ++level) {
    if (scan.above[level] == id) return true;
  }
  return false;
}

// Notes the folders above the root, by "..", until the top (whose parent is
// itself) or a path that no longer fits.
void NoteFoldersAbove(Scan& scan, const char* path) {
  char up[kPathCapacity];
  if (!CopyPath(up, path)) return;
  platform::FileIdentity last = scan.depth > 0 ? scan.ancestors[0] : platform::FileIdentity{};
  while (scan.aboveCount < kMaxAbove && JoinPath(up, "..")) {
    platform::FileIdentity id{};
    if (!platform::QueryPathIdentity(up, &id) || id == last) return;
    scan.above[scan.aboveCount++] = id;
    last = id;
  }
}

enum class Step { Go, Stop };

Step ScanDirectory(Scan& scan, const char* path, int32_t parentId,
                   const platform::FileIdentity* identity);

// Records one subfolder entry of the directory at path and walks into it.
// Stop when the walk must end: the ids ran out, or a record could not be
// added.
Step ScanSubfolder(Scan& scan, const char* path, int32_t parentId, const char* name) {
  // A name that no archive can carry back (one with a colon, say) would
  // make unpacking refuse the folder: it is left out with its subtree.
  if (!IsSingleComponent(name)) {
    LeaveOut(scan, path, name, LeftOutReason::RefusedName);
    return Step::Go;
  }
  // A folder that could not be listed later is left out with its subtree.
  char subfolder[kPathCapacity];
  char subPattern[kPathCapacity];
  if (!CopyPath(subfolder, path) || !JoinPath(subfolder, name) ||
      !BuildPattern(subPattern, subfolder) || scan.depth >= kMaxDepth) {
    LeaveOut(scan, path, name, LeftOutReason::PathTooLong);
    return Step::Go;
  }
  platform::FileIdentity id;
  const bool known = platform::QueryPathIdentity(subfolder, &id);
  if (known && LeadsBack(scan, id)) {
    LeaveOut(scan, subfolder, nullptr, LeftOutReason::LinkLoop);
    return Step::Go;
  }
  // Ids are 16 bits and 0 is the root: a folder past the last id has none,
  // and a folder whose record is missing must not lend its id to children.
  if (scan.table.GetCount() >= kMaxFolders) {
    LeaveOut(scan, subfolder, nullptr, LeftOutReason::TooManyFolders);
    return Step::Stop;
  }
  FolderRecord record;
  memset(&record, 0, sizeof record);
  record.parentId = static_cast<uint16_t>(parentId);
  record.folderId = static_cast<uint16_t>(scan.table.GetCount() + 1);
  record.nameLength = 0;
  memcpy(record.name, name, sizeof record.name);
  if (!scan.table.AddFolder(record)) return Step::Stop;
  // A folder whose identity cannot be had is walked without its own entry
  // on the way: it can only be listed if it is there, and its subfolders are
  // still checked against the folders above it.
  if (known) scan.ancestors[scan.depth++] = id;
  const Step step = ScanDirectory(scan, subfolder, record.folderId, known ? &id : nullptr);
  if (known) --scan.depth;
  return step;
}

// The subfolder entries of one directory, in the listing's order, kept
// until the listing is closed: each is a byte (1 when unaddressable), its
// name and a terminator.
class Subfolders final {
 public:
  Subfolders() = default;
  ~Subfolders() { delete[] bytes; }
  Subfolders(const Subfolders&) = delete;
  Subfolders& operator=(const Subfolders&) = delete;

  // False without memory.
  bool Add(const platform::FindData& entry) {
    const size_t length = strlen(entry.name);
    if (used + length + 2 > capacity) {
      size_t next = capacity == 0 ? 1024 : capacity * 2;
      while (next < used + length + 2) next *= 2;
      auto* grown = new (std::nothrow) char[next];
      if (grown == nullptr) return false;
      if (used > 0) memcpy(grown, bytes, used);
      delete[] bytes;
      bytes = grown;
      capacity = next;
    }
    bytes[used] = entry.unaddressable ? 1 : 0;
    memcpy(bytes + used + 1, entry.name, length + 1);
    used += length + 2;
    return true;
  }
  // Walks the entries: *at from 0; false at the end.
  bool Next(size_t* at, const char** name, bool* unaddressable) const {
    if (*at >= used) return false;
    *unaddressable = bytes[*at] != 0;
    *name = bytes + *at + 1;
    *at += strlen(*name) + 2;
    return true;
  }

 private:
  char* bytes = nullptr;
  size_t used = 0;
  size_t capacity = 0;
};

// Records the subfolders of the directory at path below parentId, depth
// first. The directory is listed to its end and closed first (its files go to
// the kept entries, its subfolders are noted in order), then each subfolder
// is recorded and walked in that order: the same records, in the same order,
// as walking each one as it is listed, with one directory open at a time. A
// subfolder that vanished since it was listed (or is no folder any more)
// cannot be enumerated: it keeps its record and adds nothing.
Step ScanDirectory(Scan& scan, const char* path, int32_t parentId,
                   const platform::FileIdentity* identity) {
  char pattern[kPathCapacity];
  if (!BuildPattern(pattern, path)) return Step::Go;
  platform::FindData entry;
  platform::Finder* finder = platform::StartFind(pattern, &entry);
  if (finder == nullptr) {
    LeaveOut(scan, path, nullptr, LeftOutReason::CannotList);
    return Step::Go;
  }
  const uint16_t folderId = static_cast<uint16_t>(parentId);
  if (scan.kept != nullptr) scan.kept->Begin(folderId, identity);
  Subfolders subfolders;
  platform::FindStep next = platform::FindStep::Entry;
  bool noMemory = false;
  for (;;) {
    if (!entry.isDirectory) {
      // Its files, unaddressable ones too: listing them reports those.
      if (scan.kept != nullptr) scan.kept->Keep(entry);
    } else if (entry.unaddressable || (platform::CompareNames(entry.name, ".") != 0 &&
                                       platform::CompareNames(entry.name, "..") != 0)) {
      if (!subfolders.Add(entry)) {
        noMemory = true;
        break;
      }
    }
    next = platform::NextEntry(finder, &entry);
    if (next != platform::FindStep::Entry) break;
  }
  platform::EndFind(finder);
  if (scan.kept != nullptr) scan.kept->End(next == platform::FindStep::End && !noMemory);
  // A table that lacks a folder that is there does not describe the tree.
  if (noMemory) return Step::Stop;
  size_t at = 0;
  const char* name = nullptr;
  bool unaddressable = false;
  while (subfolders.Next(&at, &name, &unaddressable)) {
    if (unaddressable) {
      // Its files are reported by the listing; a folder is reported here,
      // with everything below it.
      LeaveOut(scan, path, name, LeftOutReason::RefusedName);
    } else if (ScanSubfolder(scan, path, parentId, name) == Step::Stop) {
      return Step::Stop;
    }
  }
  // What the listing did not reach is missing from the table.
  if (next == platform::FindStep::Failed) {
    LeaveOut(scan, path, nullptr, LeftOutReason::CannotList);
  }
  return Step::Go;
}

}  // namespace

uint8_t ScanFolderTree(const char* path, EntryList* folderTable, int32_t parentId,
                       uint8_t clearFirst, KeptFiles* kept, WalkObserver* observer) {
  if (path == nullptr || platform::QueryPath(path) != platform::PathKind::Directory) return 0;
  if (folderTable == nullptr) return 0;
  // The root itself must be listable, or no table could describe it.
  char pattern[kPathCapacity];
  if (!BuildPattern(pattern, path)) return 0;
  if (clearFirst) folderTable->RemoveAll();
  Scan scan{*folderTable, kept, observer, {}, 0, {}, 0};
  if (platform::QueryPathIdentity(path, &scan.ancestors[0])) scan.depth = 1;
  NoteFoldersAbove(scan, path);
  const platform::FileIdentity* identity = scan.depth == 1 ? &scan.ancestors[0] : nullptr;
  return ScanDirectory(scan, path, parentId, identity) == Step::Go ? 1 : 0;
}

}  // namespace rotpack
