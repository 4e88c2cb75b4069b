#include "archive/pack/pack_loop.h"

#include <string.h>

#include <new>
#include <optional>

#include "platform/platform.h"
#include "walk/list_folder_files.h"
#include "walk/path_builder.h"
#include "walk/resolve_folder_path.h"

namespace rotpack {

namespace {

// One step of the walk, for the writer to take in the archive's order.
struct WalkItem {
  enum class Kind : uint8_t { File, Report, NoMemory };
  WalkItem* next = nullptr;
  Kind kind = Kind::File;
  bool isFolder = false;
  LeftOutReason reason = LeftOutReason::CannotOpen;
  FileRecord record;
  char path[2 * kPathCapacity];  // File: its path; Report: relative to the source
};

// Folders listed and files queued ahead of the writer.
class PackWalk final : public WalkObserver {
 public:
  PackWalk(PackCall& call, FileSupply& supply)
      : call(call), supply(supply), folderCount(call.folderTable.GetCount()) {
    outOfMemory.kind = WalkItem::Kind::NoMemory;
  }
  ~PackWalk() {
    for (WalkItem* list : {head, spare}) {
      while (list != nullptr) {
        WalkItem* next = list->next;
        if (list != &outOfMemory) delete list;
        list = next;
      }
    }
  }
  PackWalk(const PackWalk&) = delete;
  PackWalk& operator=(const PackWalk&) = delete;

  // Walks on until as many files as the supply takes are queued (or as many
  // steps as are held at once), or the walk is done.
  void Fill() {
    while (!finished && !supply.Full() && queued < kMostQueued) {
      platform::FindData entry;
      if (NextEntry(&entry)) {
        if (IsListedFile(entry, folderPathOrNull(), folderLength, Walk())) QueueFile(entry);
      } else if (nextFolder <= folderCount) {
        if (!OpenFolder(nextFolder++)) Stop();
      } else {
        finished = true;
      }
    }
  }
  // The oldest step not yet taken; null at the end of the walk.
  WalkItem* Next() { return head; }
  // Done with the oldest step.
  void Pop() {
    WalkItem* item = head;
    head = item->next;
    --queued;
    if (head == nullptr) tail = nullptr;
    if (item != &outOfMemory) {
      item->next = spare;
      spare = item;
    }
  }

  void LeftOut(const char* path, bool isFolder, LeftOutReason reason) override {
    WalkItem* item = NewItem();
    if (item == nullptr) return;
    item->kind = WalkItem::Kind::Report;
    item->isFolder = isFolder;
    item->reason = reason;
    // The walk's paths may be longer than a path buffer: that may be why
    // they are left out.
    const char* relative = call.Relative(path);
    const size_t length = strnlen(relative, sizeof item->path - 1);
    memcpy(item->path, relative, length);
    item->path[length] = '\0';
    Queue(item);
  }

 private:
  // Steps held at once: files in flight and what is told between them.
  static constexpr unsigned kMostQueued = 1024;

  WalkObserver* Walk() { return call.observer != nullptr ? this : nullptr; }
  const char* folderPathOrNull() const { return call.sourceIsDirectory ? folderPath : nullptr; }

  // The next entry of the folder being walked, kept by the scan or listed
  // now; false when it has no more.
  bool NextEntry(platform::FindData* entry) {
    if (fromKept) return keptEntries.Next(entry);
    return listing.has_value() && listing->Next(entry);
  }

  // Begins the walk of the folder with the given id: its path into
  // folderPath, and its entries from what the scan kept or from a listing
  // now. A folder that is skipped yields none. False when memory ran out: a
  // folder or file that is there would be missing.
  bool OpenFolder(int32_t folderId) {
    fromKept = false;
    listing.reset();
    fileFolderId = static_cast<uint16_t>(folderId);
    if (!CopyPath(folderPath, call.request.sourcePath)) return true;
    if (call.sourceIsDirectory && !AddSeparator(folderPath)) return true;
    folderLength = strlen(folderPath);
    if (!call.sourceIsDirectory) {
      // A single file lists its own entry.
      listing.emplace();
      listing->StartFile(folderPath);
      return true;
    }
    // A folder that held no files when the tree was scanned is not listed.
    if (!call.kept.Seen(folderId) || call.FolderLeftOut(folderId)) return true;
    if (folderId > 0) {
      // Every folder below the root is reached through the path its record
      // gives.
      const Resolution resolution =
          ResolveRelative(folderPath, call.folderTable, folderId, &call.folderIndex);
      if (resolution != Resolution::Resolved) return resolution != Resolution::NoMemory;
      folderLength = strlen(folderPath);
    } else if (!call.kept.Kept(0) &&
               platform::QueryPath(folderPath) == platform::PathKind::Missing) {
      return true;  // the root went since it was scanned
    }
    if (call.kept.Kept(folderId)) {
      keptEntries = call.kept.Entries(folderId);
      fromKept = true;
      return true;
    }
    listing.emplace();
    if (!listing->Start(folderPath, Walk())) listing.reset();
    return true;
  }

  void QueueFile(const platform::FindData& entry) {
    FileRecord record;
    record.folderId = fileFolderId;
    record.nameLength = 0;
    record.fileSize = 0;
    memcpy(record.name, entry.name, sizeof record.name);
    char filePath[kPathCapacity];
    const FileVerdict verdict = JudgeFile(call, folderPath, record, filePath);
    if (verdict != FileVerdict::Take && call.observer == nullptr) return;
    WalkItem* item = NewItem();
    if (item == nullptr) return;
    if (verdict != FileVerdict::Take) {
      item->kind = WalkItem::Kind::Report;
      item->isFolder = false;
      item->reason = LeftOutReasonOfVerdict(verdict);
      ShownPath(call, folderPath, filePath, record, verdict, item->path);
      Queue(item);
      return;
    }
    item->kind = WalkItem::Kind::File;
    item->record = record;
    CopyPath(item->path, filePath);
    Queue(item);
    supply.Add(filePath, entry.listedRegular);
  }
  WalkItem* NewItem() {
    WalkItem* item = spare;
    if (item != nullptr) {
      spare = item->next;
    } else {
      item = new (std::nothrow) WalkItem;
      if (item == nullptr) {
        Stop();
        return nullptr;
      }
    }
    item->next = nullptr;
    return item;
  }
  void Queue(WalkItem* item) {
    ++queued;
    (tail != nullptr ? tail->next : head) = item;
    tail = item;
  }
  // Memory ran out: the writer stops there, as it would on its own.
  void Stop() {
    if (finished) return;
    finished = true;
    Queue(&outOfMemory);
  }

  PackCall& call;
  FileSupply& supply;
  const int32_t folderCount;
  int32_t nextFolder = 0;
  uint16_t fileFolderId = 0;
  char folderPath[kPathCapacity] = {};
  size_t folderLength = 0;
  bool fromKept = false;
  KeptFiles::Cursor keptEntries;
  std::optional<FolderListing> listing;
  unsigned queued = 0;
  bool finished = false;
  WalkItem* head = nullptr;
  WalkItem* tail = nullptr;
  WalkItem* spare = nullptr;
  WalkItem outOfMemory;
};

}  // namespace

bool PackFiles(PackCall& call, FileSupply& supply) {
  PackWalk walk(call, supply);
  walk.Fill();
  bool complete = true;
  while (complete && !call.cancelled) {
    WalkItem* item = walk.Next();
    if (item == nullptr) break;
    if (item->kind == WalkItem::Kind::NoMemory) {
      complete = false;
    } else if (item->kind == WalkItem::Kind::Report) {
      call.observer->LeftOut(item->path, item->isFolder, item->reason);
    } else {
      complete = PackFile(call, item->path, item->record, supply.Front());
      supply.Pop();
      if (complete) call.Progress(false);
    }
    walk.Pop();
    walk.Fill();
  }
  return complete;
}

}  // namespace rotpack
