#include "archive/pack/pack_loop.h"

#include <string.h>

#include <new>

#include "walk/path_builder.h"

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

  // Walks on until as many files as the workers take are queued, or the
  // walk is done.
  void Fill() {
    while (!finished && !supply.Full()) {
      if (position < count) {
        QueueFile(call.fileList.GetAt(position++)->file);
      } else if (nextFolder <= folderCount) {
        position = 0;
        if (!ListFolder(call, nextFolder++, folderPath, call.observer != nullptr ? this : nullptr,
                        &count)) {
          Stop();
        }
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
  void QueueFile(const FileRecord& record) {
    char filePath[kPathCapacity];
    const FileVerdict verdict = JudgeFile(call, folderPath, record, filePath);
    if (verdict != FileVerdict::Take && call.observer == nullptr) return;
    WalkItem* item = NewItem();
    if (item == nullptr) return;
    if (verdict != FileVerdict::Take) {
      item->kind = WalkItem::Kind::Report;
      item->isFolder = false;
      item->reason = ReasonOf(verdict);
      ShownPath(call, folderPath, filePath, record, verdict, item->path);
      Queue(item);
      return;
    }
    item->kind = WalkItem::Kind::File;
    item->record = record;
    CopyPath(item->path, filePath);
    Queue(item);
    supply.Add(filePath);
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
  int32_t position = 0;
  int32_t count = 0;
  char folderPath[kPathCapacity] = {};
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
