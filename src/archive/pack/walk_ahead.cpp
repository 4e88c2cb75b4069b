#include "archive/pack/walk_ahead.h"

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
class WalkAhead final : public WalkObserver {
 public:
  WalkAhead(PackCall& call, ReadAhead& readAhead)
      : call(call), readAhead(readAhead), folderCount(call.folderTable.GetCount()) {
    outOfMemory.kind = WalkItem::Kind::NoMemory;
  }
  ~WalkAhead() {
    for (WalkItem* list : {head, spare}) {
      while (list != nullptr) {
        WalkItem* next = list->next;
        if (list != &outOfMemory) delete list;
        list = next;
      }
    }
  }
  WalkAhead(const WalkAhead&) = delete;
  WalkAhead& operator=(const WalkAhead&) = delete;

  // Walks on until as many files as the workers take are queued, or the
  // walk is done.
  void Fill() {
    while (!finished && !readAhead.Full()) {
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
    readAhead.Add(filePath);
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
  ReadAhead& readAhead;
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

bool PackAhead(PackCall& call, ReadAhead& readAhead) {
  WalkAhead walk(call, readAhead);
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
      if (readAhead.FrontIsWriters()) {
        // As on one thread: looked at with no other file of this call open.
        readAhead.Quiesce();
        InlineFeed feed(call.checks, item->path);
        complete = PackFile(call, item->path, item->record, feed);
        readAhead.Resume();
      } else {
        complete = PackFile(call, item->path, item->record, readAhead.Front());
      }
      readAhead.Pop();
      if (complete) call.Progress(false);
    }
    walk.Pop();
    walk.Fill();
  }
  readAhead.Cancel();
  return complete;
}

}  // namespace rotpack
