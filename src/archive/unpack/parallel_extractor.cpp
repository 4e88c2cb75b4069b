#include "archive/unpack/parallel_extractor.h"

#include <string.h>

#include <new>

#include "archive/format/relative_path.h"
#include "walk/path_builder.h"

namespace rotpack {

// One folder or file on its way: made on a lane, then told by the caller's
// thread. What Run finds is read only once the entry is done.
struct ParallelExtractor::Entry final : LaneTask {
  enum class Kind : uint8_t { Folder, File };

  void Run() override;
  void Skip() override;
  void RunFolder();
  void RunFile();

  ParallelExtractor* owner = nullptr;
  Entry* later = nullptr;
  size_t bytes = 0;  // counted in flight
  Kind kind = Kind::File;
  char* path = nullptr;
  char* relative = nullptr;
  // Folder.
  int32_t folderId = 0;
  uint16_t parentId = 0;
  // File.
  uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t arrived = 0;
  uint64_t gateHash = 0;
  // What came of it.
  bool made = false;
  bool notCreated = false;
  bool incomplete = false;
  CreateFailure failure = CreateFailure::CannotCreate;
};

void ParallelExtractor::Entry::Run() {
  if (kind == Kind::Folder) {
    RunFolder();
  } else {
    RunFile();
  }
}

void ParallelExtractor::Entry::Skip() {
  // Left unmade, as a stop before it was reached leaves it; the folders
  // below it are not made either.
  if (kind == Kind::Folder) owner->folderState[folderId].store(kMissing, std::memory_order_release);
}

void ParallelExtractor::Entry::RunFolder() {
  std::atomic<uint8_t>* states = owner->folderState;
  uint8_t parent = kPresent;
  if (parentId > 0 && parentId <= owner->folderCount) {
    // The parent was queued before, so its lane reaches it first.
    owner->lanes.WaitUntil([&] {
      parent = states[parentId].load(std::memory_order_acquire);
      return parent != kPending;
    });
  }
  uint8_t state = kMissing;
  if (parent == kMissing) {
    // Below a folder that was not made nothing is made either.
    notCreated = true;
    failure = CreateFailure::NoPlace;
  } else {
    switch (platform::MakeFolder(path)) {
      case platform::MakeFolderResult::Made:
      case platform::MakeFolderResult::Existed:
        made = true;
        state = kPresent;
        break;
      case platform::MakeFolderResult::IsLink:
        notCreated = true;
        failure = CreateFailure::LinkStands;
        break;
      case platform::MakeFolderResult::NotFolder:
        notCreated = true;
        failure = CreateFailure::FileStands;
        break;
      case platform::MakeFolderResult::Failed:
        notCreated = true;
        failure = CreateFailure::CannotCreate;
        break;
    }
  }
  states[folderId].store(state, std::memory_order_release);
}

void ParallelExtractor::Entry::RunFile() {
  OutputFile output;
  output.SetDurability(owner->durability);
  if (!output.Open(path, &failure)) {
    notCreated = true;
    return;
  }
  if (!output.Write(data, size)) {
    // As Extractor::FileData: a new file keeps what it holds and is told as
    // incomplete; a replacement is dropped.
    incomplete = !output.Replacing();
    output.Abandon();
    notCreated = true;
    failure = CreateFailure::WriteFailed;
    return;
  }
  if (!output.Commit()) {
    notCreated = true;
    failure = CreateFailure::WriteFailed;
    return;
  }
  made = true;
}

ParallelExtractor::ParallelExtractor(const char* targetDirectory, ArchiveObserver* archiveObserver,
                                     MemberFilter* memberFilter, bool keepGoingAfterFailures,
                                     WriteLanes& writeLanes)
    : target(targetDirectory),
      observer(archiveObserver),
      filter(memberFilter),
      keepGoing(keepGoingAfterFailures),
      lanes(writeLanes) {}

ParallelExtractor::~ParallelExtractor() {
  Stop();
  Finish(false);
  delete[] folderState;
  delete[] laneOfParent;
}

bool ParallelExtractor::Prepare() { return gate.Prepare(kMostEntries); }

ParallelExtractor::Entry* ParallelExtractor::NewEntry(size_t dataBytes, const char* path,
                                                      const char* relative) {
  const size_t pathBytes = strlen(path) + 1;
  const size_t relativeBytes = strlen(relative) + 1;
  const size_t bytes = sizeof(Entry) + pathBytes + relativeBytes + dataBytes;
  uint8_t* block = new (std::nothrow) uint8_t[bytes];
  if (block == nullptr) {
    // Memory held by what is in flight comes back once it is told.
    TellDone(true);
    block = new (std::nothrow) uint8_t[bytes];
    if (block == nullptr) return nullptr;
  }
  Entry* entry = new (block) Entry;
  entry->owner = this;
  entry->bytes = bytes;
  entry->path = reinterpret_cast<char*>(block + sizeof(Entry));
  memcpy(entry->path, path, pathBytes);
  entry->relative = entry->path + pathBytes;
  memcpy(entry->relative, relative, relativeBytes);
  entry->data = reinterpret_cast<uint8_t*>(entry->relative + relativeBytes);
  return entry;
}

void ParallelExtractor::Enqueue(Entry* entry) {
  if (back == nullptr) {
    front = entry;
  } else {
    back->later = entry;
  }
  back = entry;
  ++entriesInFlight;
  bytesInFlight += entry->bytes;
}

void ParallelExtractor::Tell(Entry* entry) {
  if (entry->kind == Entry::Kind::File) gate.Remove(entry->gateHash);
  --entriesInFlight;
  bytesInFlight -= entry->bytes;
  const bool isFolder = entry->kind == Entry::Kind::Folder;
  if (observer != nullptr && entry->incomplete) {
    // Its one write failed: nothing of it was written.
    observer->FileIncomplete(entry->relative, 0, entry->size);
  }
  if (entry->notCreated) {
    failed = true;
    if (observer != nullptr) observer->NotCreated(entry->relative, isFolder, entry->failure);
    if (!isFolder && (!keepGoing || entry->failure == CreateFailure::NoMemory)) Stop();
  }
  if (entry->made && observer != nullptr) {
    if (isFolder) {
      observer->FolderUnpacked(entry->relative);
    } else {
      observer->FileUnpacked(entry->relative, entry->size);
      PollCancelled();
    }
  }
  entry->~Entry();
  delete[] reinterpret_cast<uint8_t*>(entry);
}

void ParallelExtractor::TellFront() {
  Entry* entry = front;
  lanes.Wait(*entry);
  front = entry->later;
  if (front == nullptr) back = nullptr;
  Tell(entry);
}

void ParallelExtractor::TellDone(bool wait) {
  while (front != nullptr && front != current) {
    if (!wait && !front->Done()) return;
    TellFront();
  }
}

void ParallelExtractor::MakeRoom(size_t bytes) {
  while (front != nullptr && front != current &&
         (entriesInFlight >= kMostEntries || bytesInFlight + bytes > kMostBytes)) {
    TellFront();
  }
}

void ParallelExtractor::PollCancelled() {
  if (stopped || !pollCancelled || observer == nullptr || !observer->Cancelled()) return;
  cancelled = true;
  Stop();
}

void ParallelExtractor::Stop() {
  stopped = true;
  lanes.DropPending();
}

bool ParallelExtractor::NotCreated(const char* relative, bool isFolder, CreateFailure failure) {
  // Told in order: after everything before it.
  TellDone(true);
  failed = true;
  if (observer != nullptr) observer->NotCreated(relative, isFolder, failure);
  return false;
}

bool ParallelExtractor::FileNotCreated(CreateFailure failure) {
  NotCreated(streamRelative, false, failure);
  if (!keepGoing || failure == CreateFailure::NoMemory) {
    Stop();
    return false;
  }
  skipping = true;
  return !stopped;
}

void ParallelExtractor::Invalid(InvalidReason reason, uint64_t offset) {
  // Everything made before the damage is told first, and a file cut short
  // is opened as the single-threaded extractor would have, so that a name
  // that cannot be created is told before the damage.
  TellDone(true);
  if (stopped) {
    DiscardCurrent();
  } else {
    StreamCurrent();
  }
  if (observer != nullptr) observer->Invalid(reason, offset);
}

bool ParallelExtractor::FolderTableRead(DecodedTable table) {
  folderCount = table.folders.GetCount();
  const size_t count = static_cast<size_t>(folderCount) + 1;
  folderState = new (std::nothrow) std::atomic<uint8_t>[count];
  laneOfParent = new (std::nothrow) uint8_t[count];
  if (folderState == nullptr || laneOfParent == nullptr) {
    return NotCreated("", true, CreateFailure::NoMemory);
  }
  for (size_t i = 0; i < count; ++i) {
    folderState[i].store(kPresent, std::memory_order_relaxed);
    laneOfParent[i] = 0xFF;
  }
  return true;
}

// The single-threaded extractor's steps for a folder, once its parent is
// settled: what it tells, in the same order of checks.
bool ParallelExtractor::FolderInline(DecodedTable table, int32_t folderId, const char* relative) {
  const uint16_t parentId = table.index.Find(table.folders, folderId).parentId;
  if (parentId > 0 && parentId <= folderCount &&
      folderState[parentId].load(std::memory_order_acquire) == kMissing) {
    folderState[folderId].store(kMissing, std::memory_order_relaxed);
    NotCreated(relative, true, CreateFailure::NoPlace);
    return true;
  }
  char path[kPathCapacity];
  CopyPath(path, target);
  const Resolution resolution = ResolveRelative(path, table.folders, folderId, &table.index);
  if (resolution == Resolution::NoMemory) {
    NotCreated(relative, true, CreateFailure::NoMemory);
    Stop();
    return false;
  }
  if (resolution == Resolution::TooLong && keepGoing) {
    NotCreated(relative, true, CreateFailure::PathTooLong);
    return true;
  }
  if (resolution != Resolution::Resolved) return true;
  if (!platform::NameAllowedHere(table.index.Find(table.folders, folderId).name)) {
    folderState[folderId].store(kMissing, std::memory_order_relaxed);
    NotCreated(relative, true, CreateFailure::NameNotHere);
    return true;
  }
  // Not reached for a path that fits: FolderEntry queues those.
  return true;
}

bool ParallelExtractor::FolderEntry(DecodedTable table, int32_t folderId) {
  if (target == nullptr || stopped) return !stopped;
  char relative[kPathCapacity];
  const RelativeResult named = RelativePath(table, folderId, nullptr, relative);
  if (named == RelativeResult::NoMemory) {
    NotCreated("", true, CreateFailure::NoMemory);
    Stop();
    return false;
  }
  if (filter != nullptr && (named != RelativeResult::Resolved || !filter->TakesFolder(relative))) {
    return true;
  }
  const FolderRecord& record = table.index.Find(table.folders, folderId);
  const uint16_t parentId = record.parentId;
  const bool parentKnown = parentId == 0 || parentId > folderCount ||
                           folderState[parentId].load(std::memory_order_acquire) != kPending;
  const bool parentMissing = parentKnown && parentId > 0 && parentId <= folderCount &&
                             folderState[parentId].load(std::memory_order_acquire) == kMissing;
  // Only a folder whose path resolves, whose name this system holds and
  // whose parent may yet be there goes to a lane; the rest is settled here,
  // once its parent is.
  char path[kPathCapacity];
  CopyPath(path, target);
  const Resolution resolution = ResolveRelative(path, table.folders, folderId, &table.index);
  const bool queued = !parentMissing && resolution == Resolution::Resolved &&
                      platform::NameAllowedHere(record.name) && AddSeparator(path);
  if (!queued) {
    if (!parentKnown) {
      lanes.WaitUntil(
          [&] { return folderState[parentId].load(std::memory_order_acquire) != kPending; });
    }
    return FolderInline(table, folderId, relative);
  }
  MakeRoom(0);
  Entry* entry = NewEntry(0, path, relative);
  if (entry == nullptr) {
    NotCreated(relative, true, CreateFailure::NoMemory);
    Stop();
    return false;
  }
  entry->kind = Entry::Kind::Folder;
  entry->folderId = folderId;
  entry->parentId = parentId;
  folderState[folderId].store(kPending, std::memory_order_relaxed);
  // Children of one parent share a lane, so that no two lanes make folders
  // in one directory at once; the parents are dealt out in turn.
  uint8_t& lane = laneOfParent[parentId <= folderCount ? parentId : 0];
  if (lane == 0xFF) {
    lane = static_cast<uint8_t>(nextFolderLane);
    nextFolderLane = (nextFolderLane + 1) % lanes.Count();
  }
  Enqueue(entry);
  lanes.Push(lane, entry);
  TellDone(false);
  return !stopped;
}

bool ParallelExtractor::FolderMissing(uint16_t folderId) const {
  return folderId <= folderCount && folderState != nullptr &&
         folderState[folderId].load(std::memory_order_acquire) == kMissing;
}

unsigned ParallelExtractor::FileLane(uint16_t folderId) {
  // The files of one folder go to one lane, so that lanes create files in
  // different directories at once (creating in one directory is done one at
  // a time by the system); a large folder is dealt out in long runs.
  const size_t longestRun = kMostEntries / (2 * lanes.Count());
  if (folderId != fileLaneFolder || fileLaneRun >= longestRun) {
    fileLane = (fileLane + 1) % lanes.Count();
    fileLaneFolder = folderId;
    fileLaneRun = 0;
  }
  ++fileLaneRun;
  return fileLane;
}

bool ParallelExtractor::FileBegins(DecodedTable table, const FileRecord& record) {
  skipping = false;
  if (stopped) return false;
  if (!foldersSettled) {
    // Files need to know which folders are there.
    TellDone(true);
    foldersSettled = true;
    if (stopped) return false;
  }
  const RelativeResult named = RelativePath(table, record.folderId, record.name, streamRelative);
  if (named == RelativeResult::NoMemory) {
    NotCreated("", false, CreateFailure::NoMemory);
    Stop();
    return false;
  }
  if (filter != nullptr &&
      (named == RelativeResult::TooLong || !filter->TakesFile(streamRelative))) {
    skipping = true;
    return true;
  }
  char path[kPathCapacity];
  CreateFailure failure = CreateFailure::CannotCreate;
  if (!fileFolder.FileFor(table, record, target, FolderMissing(record.folderId), path, &failure)) {
    return FileNotCreated(failure);
  }

  // An earlier entry of the same path is finished and told first.
  const uint64_t hash = PathGate::Hash(path);
  while (gate.Holds(hash) && front != nullptr) TellFront();
  if (stopped) return false;

  if (record.fileSize > kLargestGathered) {
    if (!stream.Open(path, &failure)) return FileNotCreated(failure);
    streaming = true;
    streamSize = record.fileSize;
    streamWritten = 0;
    return true;
  }
  MakeRoom(sizeof(Entry) + record.fileSize);
  Entry* entry = NewEntry(record.fileSize, path, streamRelative);
  if (entry == nullptr) return FileNotCreated(CreateFailure::NoMemory);
  entry->kind = Entry::Kind::File;
  entry->size = record.fileSize;
  entry->gateHash = hash;
  entry->folderId = record.folderId;
  gate.Add(hash);
  Enqueue(entry);
  current = entry;
  return true;
}

bool ParallelExtractor::FileData(const uint8_t* bytes, uint32_t count) {
  if (skipping) return true;
  if (current != nullptr) {
    memcpy(current->data + current->arrived, bytes, count);
    current->arrived += count;
    return true;
  }
  if (!streaming) return true;
  if (!stream.Write(bytes, count)) {
    TellDone(true);
    AbandonStream();
    return FileNotCreated(CreateFailure::WriteFailed);
  }
  streamWritten += count;
  return true;
}

bool ParallelExtractor::FileEnds() {
  if (skipping) {
    skipping = false;
    return !stopped;
  }
  if (current != nullptr) {
    Entry* entry = current;
    current = nullptr;
    lanes.Push(FileLane(static_cast<uint16_t>(entry->folderId)), entry);
    TellDone(false);
    return !stopped;
  }
  if (!streaming) return !stopped;
  streaming = false;
  if (!stream.Commit()) {
    const bool going = FileNotCreated(CreateFailure::WriteFailed);
    skipping = false;
    return going;
  }
  TellDone(true);
  if (observer != nullptr) {
    observer->FileUnpacked(streamRelative, streamSize);
    PollCancelled();
  }
  return !stopped;
}

ParallelExtractor::Entry* ParallelExtractor::TakeCurrent() {
  Entry* entry = current;
  if (entry == nullptr) return nullptr;
  // Everything before it has been told; it is the last entry.
  current = nullptr;
  front = back = nullptr;
  gate.Remove(entry->gateHash);
  --entriesInFlight;
  bytesInFlight -= entry->bytes;
  return entry;
}

void ParallelExtractor::DiscardCurrent() {
  Entry* entry = TakeCurrent();
  if (entry == nullptr) return;
  entry->~Entry();
  delete[] reinterpret_cast<uint8_t*>(entry);
}

void ParallelExtractor::StreamCurrent() {
  Entry* entry = TakeCurrent();
  if (entry == nullptr) return;
  CopyPath(streamRelative, entry->relative);
  CreateFailure failure = CreateFailure::CannotCreate;
  if (!stream.Open(entry->path, &failure)) {
    FileNotCreated(failure);
  } else {
    streaming = true;
    streamSize = entry->size;
    streamWritten = 0;
    if (!stream.Write(entry->data, entry->arrived)) {
      AbandonStream();
      FileNotCreated(CreateFailure::WriteFailed);
    } else {
      streamWritten = entry->arrived;
    }
  }
  entry->~Entry();
  delete[] reinterpret_cast<uint8_t*>(entry);
}

void ParallelExtractor::AbandonStream() {
  if (!streaming) return;
  streaming = false;
  const bool replacing = stream.Replacing();
  stream.Abandon();
  if (!replacing && observer != nullptr) {
    observer->FileIncomplete(streamRelative, streamWritten, streamSize);
  }
}

void ParallelExtractor::Finish(bool pollCancel) {
  pollCancelled = pollCancel;
  TellDone(true);
  // A file the decoder was inside is left as the single-threaded extractor
  // leaves it, unless a stop came before it was reached.
  if (stopped) {
    DiscardCurrent();
  } else {
    StreamCurrent();
  }
  AbandonStream();
}

}  // namespace rotpack
