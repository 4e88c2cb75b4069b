#include "walk/scan_folder_tree.h"

#include <string.h>

#include <new>

#include "platform/platform.h"
#include "walk/folder_listings.h"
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
  FolderListings* listings;
  ScanTotals* totals;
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

Step ScanDirectory(Scan& scan, ListedFolder& listed, int32_t parentId);

// Whether a subfolder entry of the directory at path is walked into, with
// its path in subfolder; else the reason it is left out.
bool MayWalkInto(const Scan& scan, const char* path, const char* name, bool unaddressable,
                 char (&subfolder)[kPathCapacity], LeftOutReason* reason) {
  // A name that no archive can carry back (one with a colon, say) would
  // make unpacking refuse the folder: it is left out with its subtree.
  if (unaddressable || !IsSingleComponent(name)) {
    *reason = LeftOutReason::RefusedName;
    return false;
  }
  // A folder that could not be listed later is left out with its subtree.
  char subPattern[kPathCapacity];
  if (!CopyPath(subfolder, path) || !JoinPath(subfolder, name) ||
      !BuildPattern(subPattern, subfolder) || scan.depth >= kMaxDepth) {
    *reason = LeftOutReason::PathTooLong;
    return false;
  }
  return true;
}

// Records one subfolder of the directory at path, listed, and walks into
// it. Stop when the walk must end: the ids ran out, or a record could not be
// added.
Step ScanSubfolder(Scan& scan, int32_t parentId, const char* name, ListedFolder& listed) {
  const char* subfolder = listed.Path();
  const bool known = listed.identityKnown;
  const platform::FileIdentity id = listed.identity;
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
  const Step step = ScanDirectory(scan, listed, record.folderId);
  if (known) --scan.depth;
  return step;
}

// The listings asked for, one per subfolder entry of a directory in the
// listing's order (null for an entry that is not walked into).
class Tickets final {
 public:
  explicit Tickets(FolderListings& listings) : listings(listings) {}
  // Every listing not yet taken goes, also when the walk stops.
  ~Tickets() {
    for (size_t i = 0; i < count; ++i) {
      if (slots[i] != nullptr) listings.Release(slots[i]);
    }
    delete[] slots;
  }
  Tickets(const Tickets&) = delete;
  Tickets& operator=(const Tickets&) = delete;

  // False without memory.
  bool Add(ListedFolder* folder) {
    if (count == capacity) {
      const size_t next = capacity == 0 ? 16 : capacity * 2;
      auto** grown = new (std::nothrow) ListedFolder*[next];
      if (grown == nullptr) return false;
      for (size_t i = 0; i < count; ++i) grown[i] = slots[i];
      delete[] slots;
      slots = grown;
      capacity = next;
    }
    slots[count++] = folder;
    return true;
  }
  ListedFolder* At(size_t i) const { return slots[i]; }
  void Done(size_t i) {
    if (slots[i] != nullptr) listings.Release(slots[i]);
    slots[i] = nullptr;
  }

 private:
  FolderListings& listings;
  ListedFolder** slots = nullptr;
  size_t count = 0;
  size_t capacity = 0;
};

// Records the subfolders of the listed directory below parentId, depth
// first. Its files go to the kept entries; the listings of the subfolders it
// walks into are asked for at once, in order, and each subfolder is recorded
// and walked in that order: the same records, in the same order, as walking
// each one as it is listed. A subfolder that vanished since it was listed
// (or is no folder any more) cannot be enumerated: it keeps its record and
// adds nothing.
Step ScanDirectory(Scan& scan, ListedFolder& listed, int32_t parentId) {
  const char* path = listed.Path();
  if (!listed.started) {
    LeaveOut(scan, path, nullptr, LeftOutReason::CannotList);
    return Step::Go;
  }
  const uint16_t folderId = static_cast<uint16_t>(parentId);
  if (scan.totals != nullptr) {
    scan.totals->files += listed.filesFound;
    scan.totals->bytes += listed.bytesFound;
  }
  platform::FindData entry;
  size_t at = 0;
  if (scan.kept != nullptr) {
    scan.kept->Begin(folderId, listed.identityKnown ? &listed.identity : nullptr);
    // Its files, unaddressable ones too: listing them reports those.
    while (listed.Next(&at, &entry)) {
      if (!entry.isDirectory) scan.kept->Keep(entry);
    }
    if (listed.filesOverflowed) scan.kept->Missed();
    scan.kept->End(listed.complete);
  }
  // A table that lacks a folder that is there does not describe the tree.
  if (listed.noMemory) return Step::Stop;
  Tickets tickets(*scan.listings);
  char subfolder[kPathCapacity];
  LeftOutReason reason = LeftOutReason::RefusedName;
  for (at = 0; listed.Next(&at, &entry);) {
    if (!entry.isDirectory) continue;
    ListedFolder* ahead = nullptr;
    if (MayWalkInto(scan, path, entry.name, entry.unaddressable, subfolder, &reason)) {
      ahead = scan.listings->Ahead(subfolder);
      if (ahead == nullptr) return Step::Stop;
    }
    if (!tickets.Add(ahead)) {
      if (ahead != nullptr) scan.listings->Release(ahead);
      return Step::Stop;
    }
  }
  size_t index = 0;
  for (at = 0; listed.Next(&at, &entry);) {
    if (!entry.isDirectory) continue;
    ListedFolder* ahead = tickets.At(index);
    if (ahead == nullptr) {
      MayWalkInto(scan, path, entry.name, entry.unaddressable, subfolder, &reason);
      LeaveOut(scan, path, entry.name, reason);
    } else if (ScanSubfolder(scan, parentId, entry.name, scan.listings->Take(ahead)) ==
               Step::Stop) {
      return Step::Stop;
    }
    tickets.Done(index++);
  }
  // What the listing did not reach is missing from the table.
  if (!listed.complete) LeaveOut(scan, path, nullptr, LeftOutReason::CannotList);
  return Step::Go;
}

}  // namespace

uint8_t ScanFolderTree(const char* path, EntryList* folderTable, int32_t parentId,
                       uint8_t clearFirst, KeptFiles* kept, WalkObserver* observer,
                       FolderListings* listings, ScanTotals* totals) {
  if (path == nullptr || platform::QueryPath(path) != platform::PathKind::Directory) return 0;
  if (folderTable == nullptr) return 0;
  // The root itself must be listable, or no table could describe it.
  char pattern[kPathCapacity];
  if (!BuildPattern(pattern, path)) return 0;
  if (clearFirst) folderTable->RemoveAll();
  InlineListings inlineListings;
  if (listings == nullptr) listings = &inlineListings;
  if (totals != nullptr) listings->CountSizes();
  ListedFolder* root = listings->Ahead(path);
  if (root == nullptr) return 0;
  Scan scan{*folderTable, kept, observer, listings, totals, {}, 0, {}, 0};
  ListedFolder& listed = listings->Take(root);
  if (listed.identityKnown) {
    scan.ancestors[0] = listed.identity;
    scan.depth = 1;
  }
  NoteFoldersAbove(scan, path);
  const Step step = ScanDirectory(scan, listed, parentId);
  listings->Release(root);
  return step == Step::Go ? 1 : 0;
}

}  // namespace rotpack
