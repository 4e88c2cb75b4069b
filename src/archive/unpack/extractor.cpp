#include "archive/unpack/extractor.h"

#include <string.h>

#include <new>

#include "archive/format/relative_path.h"
#include "walk/path_builder.h"

namespace rotpack {

// One folder or file on its way: made by the executor, then told by the
// caller's thread. What Run finds is read only once the entry is done.
struct Extractor::Entry final : Task {
  enum class Kind : uint8_t { Folder, File };

  void Run(unsigned lane) override;
  void Skip() override;
  void RunFolder(FolderHandles& folders);
  void RunFile(FolderHandles& folders, bool& expectTaken);
  // Opens, writes and commits the file; false when it was not made.
  bool MakeFile(OutputFile& output, platform::Folder* folder, bool madeHere);

  Extractor* owner = nullptr;
  Entry* later = nullptr;
  unsigned lane = 0;  // that runs it
  size_t bytes = 0;   // counted in flight
  Kind kind = Kind::File;
  char* name = nullptr;
  // Folder; for a file, the folder it is made in.
  int32_t folderId = 0;
  uint16_t parentId = 0;
  // File.
  uint8_t* data = nullptr;
  uint32_t arrived = 0;
  uint64_t gateHash = 0;
  Outcome outcome;
};

// Gives a replacement made on one thread (a lane, or the caller's) its place
// to wait for the round in, with its folder held through that thread's own
// handle: a place of the pool for a lane's file, own for the streamed one.
class Extractor::Placing final : public PlaceMaker {
 public:
  Placing(Extractor& extractor, unsigned thread, platform::Folder* in, WaitingReplacement* own)
      : owner(extractor), kept(&extractor.heldFolders[thread]), folder(in), ownPlace(own) {}

  WaitingReplacement* MakePlace() override {
    place = ownPlace != nullptr ? ownPlace : owner.waitingPlaces.Take();
    if (place == nullptr) return nullptr;
    place->held = HoldFolderFor(kept, folder, owner.liveHeldFolders, owner.mostHeldFolders);
    if (place->held == nullptr) GiveBack();
    return place;
  }
  // The place the file waits in, once it was committed; null when it did
  // not wait, and a place made for it then goes back.
  WaitingReplacement* Kept(bool waited) {
    if (place != nullptr && !waited) {
      LetGo(place->held);
      GiveBack();
    }
    return place;
  }

 private:
  void GiveBack() {
    place->held = nullptr;
    if (place != ownPlace) owner.waitingPlaces.Give(place);
    place = nullptr;
  }

  Extractor& owner;
  HeldFolder** kept;
  platform::Folder* folder;
  WaitingReplacement* ownPlace;
  WaitingReplacement* place = nullptr;
};

void Extractor::Entry::Run(unsigned runningLane) {
  lane = runningLane;
  FolderHandles& folders = owner->handles[lane];
  if (kind == Kind::Folder) {
    RunFolder(folders);
  } else {
    RunFile(folders, owner->laneHints[lane].expectTaken);
  }
}

void Extractor::Entry::Skip() {
  // Left unmade, as a stop before it was reached leaves it; the folders
  // below it are not made either.
  if (kind == Kind::Folder) owner->folderState[folderId].store(kMissing, std::memory_order_release);
}

void Extractor::Entry::RunFolder(FolderHandles& folders) {
  std::atomic<uint8_t>* states = owner->folderState;
  uint8_t parent = kPresent;
  if (parentId > 0 && parentId <= owner->folderCount) {
    // The parent was pushed before, so its lane reaches it first.
    owner->executor.WaitWhile(states[parentId], kPending);
    parent = states[parentId].load(std::memory_order_acquire);
  }
  uint8_t state = kMissing;
  outcome.notCreated = true;
  platform::MakeFolderResult found = platform::MakeFolderResult::Failed;
  platform::Folder* parentFolder = nullptr;
  if (parent == kMissing) {
    // Below a folder that was not made nothing is made either: the path
    // would lead through what stands there.
    outcome.failure = CreateFailure::NoPlace;
  } else if ((parentFolder = folders.Get(parentId, &found)) == nullptr) {
    outcome.failure = NoFolder(parentId, found, &outcome.systemError);
  } else {
    // Opened only once something is made in it: an empty folder costs one
    // call.
    switch (platform::MakeFolderIn(parentFolder, name, nullptr)) {
      case platform::MakeFolderResult::Made:
        outcome.notCreated = false;
        outcome.made = true;
        state = kMade;
        break;
      case platform::MakeFolderResult::Existed:
        outcome.notCreated = false;
        outcome.made = true;
        state = kPresent;
        break;
      case platform::MakeFolderResult::IsLink:
        outcome.failure = CreateFailure::LinkStands;
        break;
      case platform::MakeFolderResult::NotFolder:
        outcome.failure = CreateFailure::FileStands;
        break;
      case platform::MakeFolderResult::Failed:
        outcome.failure = CreateFailure::CannotCreate;
        outcome.systemError = platform::LastSystemError();
        break;
    }
  }
  states[folderId].store(state, std::memory_order_release);
}

void Extractor::Entry::RunFile(FolderHandles& folders, bool& expectTaken) {
  OutputFile output;
  output.SetDurability(owner->durability);
  if (owner->closing) output.CloseOldWith(&owner->closer);
  output.ExpectTaken(expectTaken);
  platform::MakeFolderResult found;
  platform::Folder* folder = folders.Get(static_cast<uint16_t>(folderId), &found);
  if (folder == nullptr) {
    outcome.failure = NoFolder(static_cast<uint16_t>(folderId), found, &outcome.systemError);
    outcome.notCreated = true;
    return;
  }
  // In a folder this unpack made, every name is free but for what came to
  // stand there meanwhile (or an earlier entry of the same path), which the
  // file meets once it is written.
  const bool madeHere =
      folderId > 0 && owner->folderState[folderId].load(std::memory_order_acquire) == kMade;
  MakeFile(output, folder, madeHere);
  expectTaken = output.ExpectsTaken();
}

bool Extractor::Entry::MakeFile(OutputFile& output, platform::Folder* folder, bool madeHere) {
  if (!output.Open(folder, name, &outcome.failure, madeHere)) {
    outcome.systemError = output.SystemError();
    outcome.notCreated = true;
    return false;
  }
  if (!output.Write(data, arrived)) {
    outcome.systemError = output.SystemError();
    // As a streamed file that fails: it is dropped, unless it already stood
    // under its name (then told as incomplete).
    outcome.incomplete = output.Abandon(false);
    outcome.notCreated = true;
    outcome.failure = CreateFailure::WriteFailed;
    return false;
  }
  // A replacement may wait for a round, in a place of its own; so may a
  // new file that finds its name taken only as it is committed.
  Placing placing(*owner, lane, folder, nullptr);
  const bool committed = output.Commit(&outcome.failure, &placing);
  outcome.waiting = placing.Kept(output.Waited());
  if (!committed) {
    outcome.systemError = output.SystemError();
    outcome.notCreated = true;
    return false;
  }
  outcome.made = true;
  return true;
}

Extractor::Extractor(const char* targetDirectory, ArchiveObserver* archiveObserver,
                     MemberFilter* memberFilter, bool keepGoingAfterFailures, bool sameNamesRefused,
                     Executor& tasks)
    : target(targetDirectory),
      observer(archiveObserver),
      filter(memberFilter),
      keepGoing(keepGoingAfterFailures),
      refuseSameNames(sameNamesRefused),
      executor(tasks),
      gathering(tasks.RunsBehind()) {}

Extractor::~Extractor() {
  Stop();
  Finish(false);
  if (heldFolders != nullptr) {
    for (unsigned i = 0; i <= executor.Lanes(); ++i) LetGo(heldFolders[i]);
    delete[] heldFolders;
  }
  delete[] handles;
  delete[] laneHints;
  platform::CloseFolder(targetFolder);
  delete[] folderState;
  delete[] laneOfParent;
  delete[] laneOfFolder;
  delete[] foldersOnLane;
}

bool Extractor::Prepare() {
  // Only what runs behind the decoder can meet a second entry of its path
  // in flight.
  if (gathering && !gate.Prepare(kMostEntries)) return false;
  // Each lane holds folders of its own, and so does the caller's thread
  // for the files it streams; on one thread, they are one.
  const unsigned lanes = executor.Lanes();
  streamHandles = gathering ? lanes : 0;
  handles = new (std::nothrow) FolderHandles[lanes + 1];
  laneHints = new (std::nothrow) LaneHint[lanes];
  foldersOnLane = new (std::nothrow) size_t[lanes]();
  heldFolders = new (std::nothrow) HeldFolder*[lanes + 1]();
  if (handles == nullptr || laneHints == nullptr || heldFolders == nullptr ||
      foldersOnLane == nullptr) {
    return false;
  }
  // A target that cannot be opened (its parent is missing, say) has
  // nothing made below it: each folder and file then says so.
  if (target != nullptr) targetFolder = platform::OpenFolder(target);
  for (unsigned i = 0; i <= lanes; ++i) handles[i].Bind(targetFolder, &places);
  return true;
}

CreateFailure Extractor::NoFolder(uint16_t placeId, platform::MakeFolderResult found,
                                  int* systemError) {
  if (placeId == 0) return CreateFailure::CannotCreate;
  // Something else stands where the folder was made or found: it was
  // replaced meanwhile. Any other refusal (descriptors ran out, no access)
  // is the system's, told with its reason.
  if (found == platform::MakeFolderResult::IsLink || found == platform::MakeFolderResult::NotFolder)
    return CreateFailure::FolderChanged;
  *systemError = platform::LastSystemError();
  return CreateFailure::CannotCreate;
}

bool Extractor::Ends(const Outcome& outcome) const {
  return outcome.notCreated &&
         (outcome.failure == CreateFailure::NoMemory || (!outcome.isFolder && !keepGoing));
}

void Extractor::Tell(const Outcome& outcome) {
  if (!round.Ready() || (outcome.waiting == nullptr && !round.Waiting())) {
    TellNow(outcome);
    return;
  }
  if (stopped) {
    // After a stop nothing more is renamed: what waits stays unmade.
    DropRound();
    if (outcome.waiting == nullptr) {
      TellNow(outcome);
    } else {
      platform::RemoveFileIn(outcome.waiting->held->folder, outcome.waiting->writtenName);
      LetGo(outcome.waiting->held);
      outcome.waiting->held = nullptr;
    }
    return;
  }
  // A failure that ends the unpack comes after what came before it, made.
  if (outcome.waiting == nullptr && Ends(outcome)) {
    CompleteRound();
    TellNow(outcome);
    return;
  }
  if (round.Full()) CompleteRound();
  round.Hold(outcome);
  if (round.Full()) CompleteRound();
}

void Extractor::CompleteRound() {
  if (!round.Waiting()) return;
  if (!stopped) round.Sync();
  for (size_t i = 0; i < round.Count(); ++i) {
    const Outcome* told = stopped ? round.Drop(i) : &round.Place(i);
    if (told != nullptr) TellNow(*told);
  }
  round.Clear();
}

void Extractor::DropRound() {
  for (size_t i = 0; i < round.Count(); ++i) {
    const Outcome* told = round.Drop(i);
    if (told != nullptr) TellNow(*told);
  }
  round.Clear();
}

void Extractor::TellNow(const Outcome& outcome) {
  if (observer != nullptr && outcome.incomplete) {
    observer->FileIncomplete(outcome.relative, outcome.written, outcome.size);
  }
  if (outcome.notCreated) {
    failed = true;
    if (observer != nullptr) {
      observer->NotCreated(outcome.relative, outcome.isFolder, outcome.failure,
                           outcome.systemError);
    }
    // A folder that is not made is no reason to stop: its files are told
    // when they have no place. A file is, unless the caller goes on; no
    // memory always is.
    if (outcome.failure == CreateFailure::NoMemory || (!outcome.isFolder && !keepGoing)) Stop();
    return;
  }
  if (!outcome.made || observer == nullptr) return;
  if (outcome.isFolder) {
    observer->FolderUnpacked(outcome.relative);
  } else {
    observer->FileUnpacked(outcome.relative, outcome.size);
    PollCancelled();
  }
}

Extractor::Entry* Extractor::NewEntry(size_t dataBytes, const char* name, const char* relative) {
  const size_t pathBytes = strlen(name) + 1;
  const size_t relativeBytes = strlen(relative) + 1;
  const size_t bytes = sizeof(Entry) + pathBytes + relativeBytes + dataBytes;
  uint8_t* block = new (std::nothrow) uint8_t[bytes];
  if (block == nullptr) {
    // Memory held by what is in flight comes back once it is told.
    TellAll();
    block = new (std::nothrow) uint8_t[bytes];
    if (block == nullptr) return nullptr;
  }
  Entry* entry = new (block) Entry;
  entry->owner = this;
  entry->bytes = bytes;
  entry->name = reinterpret_cast<char*>(block + sizeof(Entry));
  memcpy(entry->name, name, pathBytes);
  char* relativeCopy = entry->name + pathBytes;
  memcpy(relativeCopy, relative, relativeBytes);
  entry->outcome.relative = relativeCopy;
  entry->data = reinterpret_cast<uint8_t*>(relativeCopy + relativeBytes);
  return entry;
}

void Extractor::FreeEntry(Entry* entry) {
  WaitingReplacement* waiting = entry->outcome.waiting;
  if (waiting != nullptr) {
    // Not taken by the round: never made.
    if (waiting->held != nullptr) {
      platform::RemoveFileIn(waiting->held->folder, waiting->writtenName);
      LetGo(waiting->held);
    }
    waitingPlaces.Give(waiting);
  }
  entry->~Entry();
  delete[] reinterpret_cast<uint8_t*>(entry);
}

void Extractor::Enqueue(Entry* entry) {
  if (back == nullptr) {
    front = entry;
  } else {
    back->later = entry;
  }
  back = entry;
  ++entriesInFlight;
  bytesInFlight += entry->bytes;
}

void Extractor::TellFront() {
  Entry* entry = front;
  executor.Wait(*entry);
  front = entry->later;
  if (front == nullptr) back = nullptr;
  if (entry->kind == Entry::Kind::File && gathering) gate.Remove(entry->gateHash);
  --entriesInFlight;
  bytesInFlight -= entry->bytes;
  Tell(entry->outcome);
  FreeEntry(entry);
}

void Extractor::TellAll() {
  while (front != nullptr && front != current) TellFront();
}

void Extractor::TellFinished() {
  while (front != nullptr && front != current && front->Done()) TellFront();
}

void Extractor::MakeRoom(size_t bytes) {
  auto full = [&] { return entriesInFlight >= kMostEntries || bytesInFlight + bytes > kMostBytes; };
  if (!full()) return;
  TellFinished();
  if (front == nullptr || front == current || !full()) return;
  // Room is made for many at once: the decoder waits until a quarter of
  // what is in flight is done, not for each file as it comes.
  Entry* mark = front;
  for (size_t n = entriesInFlight / 4; n > 0 && mark->later != nullptr && mark->later != current;
       --n) {
    mark = mark->later;
  }
  executor.Wait(*mark);
  while (front != nullptr && front != current && (full() || front->Done())) TellFront();
}

void Extractor::PollCancelled() {
  if (stopped || !pollCancelled || observer == nullptr || !observer->Cancelled()) return;
  cancelled = true;
  Stop();
}

void Extractor::Stop() {
  stopped = true;
  executor.DropPending();
}

bool Extractor::Refuse(const char* relative, bool isFolder, CreateFailure failure,
                       int systemError) {
  // Told in order: after everything before it.
  TellAll();
  Outcome outcome;
  outcome.relative = relative;
  outcome.isFolder = isFolder;
  outcome.notCreated = true;
  outcome.failure = failure;
  outcome.systemError = systemError;
  Tell(outcome);
  return !stopped;
}

bool Extractor::RefuseFile(CreateFailure failure, int systemError) {
  skipping = true;
  return Refuse(fileRelative, false, failure, systemError);
}

void Extractor::Invalid(InvalidReason reason, uint64_t offset) {
  // Everything made before the damage is told first, and a file cut short
  // is opened as it would have been had it streamed, so that a name that
  // cannot be created is told before the damage.
  TellAll();
  if (stopped) {
    DiscardCurrent();
  } else {
    StreamCurrent();
  }
  // What waits for its rename came before the damage too.
  CompleteRound();
  if (observer != nullptr) observer->Invalid(reason, offset);
}

bool Extractor::FolderTableRead(DecodedTable table) {
  folderCount = table.folders.GetCount();
  const size_t count = static_cast<size_t>(folderCount) + 1;
  folderState = new (std::nothrow) std::atomic<uint8_t>[count];
  laneOfParent = new (std::nothrow) uint8_t[count];
  laneOfFolder = new (std::nothrow) uint8_t[count];
  if (folderState == nullptr || laneOfParent == nullptr || laneOfFolder == nullptr ||
      !places.Build(table)) {
    return Refuse("", true, CreateFailure::NoMemory);
  }
  for (size_t i = 0; i < count; ++i) {
    folderState[i].store(kPresent, std::memory_order_relaxed);
    laneOfParent[i] = 0xFF;
    laneOfFolder[i] = 0xFF;
  }
  return true;
}

unsigned Extractor::FolderLane(uint16_t parentId, int32_t folderId) {
  // A parent still being made keeps its first children on its own lane,
  // which reaches them after it, rather than have another lane wait for
  // it: a subtree stays on one lane while the lanes are even. Once that
  // lane has kFolderSlack folders more than the least busy one, the rest of
  // the parent's children go to the least busy lane (which waits for the
  // parent once), all to that one, so that no more than two lanes make
  // folders in one directory.
  const uint16_t parent = parentId <= folderCount ? parentId : 0;
  uint8_t& dealt = laneOfParent[parent];
  unsigned lane = dealt;
  if (dealt == 0xFF) {
    const unsigned lanes = executor.Lanes();
    unsigned least = nextFolderLane;
    for (unsigned i = 1; i < lanes; ++i) {
      const unsigned other = (nextFolderLane + i) % lanes;
      if (foldersOnLane[other] < foldersOnLane[least]) least = other;
    }
    const uint8_t own = laneOfFolder[parent];
    if (parent > 0 && own != 0xFF &&
        folderState[parent].load(std::memory_order_acquire) == kPending &&
        foldersOnLane[own] <= foldersOnLane[least] + kFolderSlack) {
      lane = own;
    } else {
      dealt = static_cast<uint8_t>(least);
      nextFolderLane = (least + 1) % lanes;
      lane = least;
    }
  }
  ++foldersOnLane[lane];
  if (folderId > 0 && folderId <= folderCount) laneOfFolder[folderId] = static_cast<uint8_t>(lane);
  return lane;
}

bool Extractor::FolderEntry(DecodedTable table, int32_t folderId) {
  if (target == nullptr || stopped) return !stopped;
  char relative[kPathCapacity];
  const RelativeResult named = RelativePath(table, folderId, nullptr, relative);
  if (named == RelativeResult::NoMemory) return Refuse("", true, CreateFailure::NoMemory);
  if (filter != nullptr && (named != RelativeResult::Resolved || !filter->TakesFolder(relative))) {
    return true;
  }
  const FolderRecord& record = table.index.Find(table.folders, folderId);
  const uint16_t parentId = record.parentId;
  const bool parentKnown = parentId > 0 && parentId <= folderCount;
  // Parents precede their subfolders, so each parent is on its way by now.
  // The path is worked out from the table alone: what stands on the disk is
  // found when the folder is made.
  char path[kPathCapacity];
  CopyPath(path, target);
  const Resolution resolution = ResolveRelative(path, table.folders, folderId, &table.index);
  if (resolution == Resolution::Resolved && platform::NameAllowedHere(record.name) &&
      AddSeparator(path)) {
    if (refuseSameNames) {
      const NameSet::Added added = Meets(path, parentId);
      if (added != NameSet::Added::New) {
        // Not made a second time: its files would meet the first's.
        if (added == NameSet::Added::Present) {
          folderState[folderId].store(kMissing, std::memory_order_relaxed);
        }
        return Refuse(
            relative, true,
            added == NameSet::Added::Present ? CreateFailure::SameName : CreateFailure::NoMemory);
      }
    }
    MakeRoom(0);
    Entry* entry = NewEntry(0, places.Name(static_cast<uint16_t>(folderId)), relative);
    if (entry == nullptr) return Refuse(relative, true, CreateFailure::NoMemory);
    entry->kind = Entry::Kind::Folder;
    entry->outcome.isFolder = true;
    entry->folderId = folderId;
    entry->parentId = parentId;
    folderState[folderId].store(kPending, std::memory_order_relaxed);
    Enqueue(entry);
    executor.Push(FolderLane(parentId, folderId), entry);
    TellFinished();
    return !stopped;
  }

  // The rest is settled here, once its parent is.
  if (parentKnown) executor.WaitWhile(folderState[parentId], kPending);
  CreateFailure failure = CreateFailure::NoPlace;
  bool missing = true;
  if (parentKnown && folderState[parentId].load(std::memory_order_acquire) == kMissing) {
    failure = CreateFailure::NoPlace;
  } else if (resolution == Resolution::NoMemory) {
    // A folder left out for lack of memory would not be reported.
    failure = CreateFailure::NoMemory;
  } else if (resolution == Resolution::TooLong && keepGoing) {
    // A folder whose path does not fit (a long name, or one that grew when
    // read as UTF-8) is not made. The tool's way names it, as its files are
    // named; the library's own faces pass over it, as they always have.
    failure = CreateFailure::PathTooLong;
    missing = false;
  } else if (resolution != Resolution::Resolved) {
    // A folder that does not resolve is not made; its files go to the
    // target.
    return true;
  } else if (!platform::NameAllowedHere(record.name)) {
    failure = CreateFailure::NameNotHere;
  } else {
    // No room for the separator: passed over, as a path that does not fit.
    return true;
  }
  if (missing) folderState[folderId].store(kMissing, std::memory_order_relaxed);
  return Refuse(relative, true, failure);
}

bool Extractor::FolderMissing(uint16_t folderId) const {
  return folderId <= folderCount && folderState != nullptr &&
         folderState[folderId].load(std::memory_order_acquire) == kMissing;
}

NameSet::Added Extractor::Meets(const char* path, uint16_t placeId) {
  const NameSet::Added exact = made.Add(path);
  const NameSet::Added folded = madeFolded.Add(path);
  if (exact != NameSet::Added::New) return exact;
  if (folded != NameSet::Added::Present) return folded;
  // The same but for letter case: one name only where the folder says so,
  // once it is there to be asked.
  if (placeId > 0 && placeId <= folderCount) executor.WaitWhile(folderState[placeId], kPending);
  platform::MakeFolderResult found;
  platform::Folder* folder = handles[streamHandles].Get(placeId, &found);
  return folder != nullptr && platform::IgnoresCaseIn(folder) ? NameSet::Added::Present
                                                              : NameSet::Added::New;
}

unsigned Extractor::FileLane(uint16_t folderId) {
  // The files of one folder go to one lane, so that lanes create files in
  // different directories at once (creating in one directory is done one at
  // a time by the system); a large folder is dealt out in long runs, over
  // kLanesPerFolder lanes at most: more lanes in one directory only wait
  // for its lock, at a cost in switches and spinning far above what they
  // add.
  const unsigned lanes = executor.Lanes();
  const size_t longestRun = kMostEntries / (2 * lanes);
  if (folderId != fileLaneFolder) {
    fileLane = (fileLane + 1) % lanes;
    fileLaneFolder = folderId;
    fileLaneFirst = fileLane;
    fileLaneRuns = 0;
    fileLaneRun = 0;
  } else if (fileLaneRun >= longestRun) {
    ++fileLaneRuns;
    fileLane = (fileLaneFirst + fileLaneRuns % kLanesPerFolder) % lanes;
    fileLaneRun = 0;
  }
  ++fileLaneRun;
  return fileLane;
}

bool Extractor::FileBegins(DecodedTable table, const FileRecord& record) {
  skipping = false;
  if (stopped) return false;
  if (!foldersSettled) {
    // Files need to know which folders are there.
    TellAll();
    foldersSettled = true;
    if (stopped) return false;
  }
  const RelativeResult named = RelativePath(table, record.folderId, record.name, fileRelative);
  if (named == RelativeResult::NoMemory) return Refuse("", false, CreateFailure::NoMemory);
  if (filter != nullptr && (named == RelativeResult::TooLong || !filter->TakesFile(fileRelative))) {
    skipping = true;
    return true;
  }
  char path[kPathCapacity];
  uint16_t placeId = 0;
  CreateFailure failure = CreateFailure::CannotCreate;
  if (!fileFolder.FileFor(table, record, target, FolderMissing(record.folderId), path, &placeId,
                          &failure)) {
    return RefuseFile(failure);
  }
  if (refuseSameNames) {
    const NameSet::Added added = Meets(path, placeId);
    if (added == NameSet::Added::Present) return RefuseFile(CreateFailure::SameName);
    if (added == NameSet::Added::NoMemory) return RefuseFile(CreateFailure::NoMemory);
  }
  const uint64_t hash = gathering || round.Ready() ? PathGate::Hash(path) : 0;
  if (gathering) {
    // An earlier entry of the same path is finished and told first.
    while (gate.Holds(hash) && front != nullptr) TellFront();
    if (stopped) return false;
  }
  // And where it waits for its rename, it is renamed first: this one may
  // find no place to wait behind it (no folder handle to be had), and is
  // then renamed at once.
  if (round.Holds(hash)) {
    CompleteRound();
    if (stopped) return false;
  }
  if (!gathering || record.fileSize > kLargestGathered) {
    streamHash = hash;
    return OpenStream(placeId, record.name, record.fileSize);
  }
  MakeRoom(sizeof(Entry) + record.fileSize);
  Entry* entry = NewEntry(record.fileSize, record.name, fileRelative);
  if (entry == nullptr) return RefuseFile(CreateFailure::NoMemory);
  entry->kind = Entry::Kind::File;
  entry->outcome.size = record.fileSize;
  entry->outcome.pathHash = hash;
  entry->gateHash = hash;
  entry->folderId = placeId;
  gate.Add(hash);
  Enqueue(entry);
  current = entry;
  return true;
}

bool Extractor::FileData(const uint8_t* bytes, uint32_t count) {
  if (skipping) return true;
  if (current != nullptr) {
    memcpy(current->data + current->arrived, bytes, count);
    current->arrived += count;
    return true;
  }
  if (!streaming) return true;
  if (!WriteStream(bytes, count)) return EndStream(StreamEnd::WriteFailed);
  streamWritten += count;
  return true;
}

bool Extractor::WriteStream(const uint8_t* bytes, uint32_t count) {
  if (!stream.Write(bytes, count)) return false;
  writeBack.Wrote(count);
  return true;
}

bool Extractor::FileEnds() {
  if (skipping) {
    skipping = false;
    return !stopped;
  }
  if (current != nullptr) {
    Entry* entry = current;
    current = nullptr;
    const uint64_t size = entry->outcome.size;
    executor.Push(FileLane(static_cast<uint16_t>(entry->folderId)), entry);
    SyncAhead(size);
    TellFinished();
    return !stopped;
  }
  if (!streaming) return !stopped;
  return EndStream(StreamEnd::Whole);
}

void Extractor::SyncAhead(uint64_t size) {
  // Where one sync at the end makes the new files durable (and only then),
  // the disk takes them while the rest is made.
  if (!syncAheadTried) {
    syncAheadTried = true;
    if (durability.early && !durability.newFiles) syncAhead.Start(target);
  }
  syncAhead.Made(size);
}

bool Extractor::OpenStream(uint16_t placeId, const char* name, uint32_t size) {
  platform::MakeFolderResult found;
  platform::Folder* folder = handles[streamHandles].Get(placeId, &found);
  if (folder == nullptr) {
    int systemError = 0;
    const CreateFailure failure = NoFolder(placeId, found, &systemError);
    return RefuseFile(failure, systemError);
  }
  // Kept as the folder stays held: nothing else is opened on this thread's
  // handles until the file is ended.
  CopyPath(fileName, name);
  if (gathering && durability.early && !writeBackTried) {
    writeBackTried = true;
    if (writeBack.Start()) {
      Durability own = durability;
      own.early = false;
      stream.SetDurability(own);
    }
  }
  streamFolder = folder;
  CreateFailure failure = CreateFailure::CannotCreate;
  if (!stream.Open(folder, fileName, &failure)) {
    skipping = true;
    return Refuse(fileRelative, false, failure, stream.SystemError());
  }
  if (writeBack.Started()) writeBack.Watch(stream.Handle());
  streaming = true;
  streamSize = size;
  streamWritten = 0;
  return true;
}

bool Extractor::EndStream(StreamEnd how) {
  if (!streaming) return !stopped;
  streaming = false;
  Outcome outcome;
  outcome.relative = fileRelative;
  outcome.size = streamSize;
  outcome.written = streamWritten;
  // Nothing is started on the file once it is closed.
  writeBack.LetGo();
  if (how == StreamEnd::Whole) {
    Placing placing(*this, streamHandles, streamFolder, &streamWaiting);
    const bool committed = stream.Commit(&outcome.failure, &placing);
    WaitingReplacement* waiting = placing.Kept(stream.Waited());
    if (committed) {
      outcome.made = true;
      outcome.waiting = waiting;
      outcome.pathHash = streamHash;
    } else {
      outcome.notCreated = true;
      outcome.systemError = stream.SystemError();
    }
  } else {
    // A file cut by the archive keeps what arrived; one cut by a stop or a
    // failed write is dropped. A replacement that is dropped leaves nothing
    // of it to tell of.
    outcome.incomplete = stream.Abandon(how == StreamEnd::Cut);
    // A cut file that met a folder (or the like) at its name is told so.
    if (how == StreamEnd::Cut && stream.Refused(&outcome.failure)) outcome.notCreated = true;
    if (how == StreamEnd::WriteFailed) {
      outcome.notCreated = true;
      outcome.failure = CreateFailure::WriteFailed;
      outcome.systemError = stream.SystemError();
      skipping = true;
    }
  }
  TellAll();
  Tell(outcome);
  return !stopped;
}

Extractor::Entry* Extractor::TakeCurrent() {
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

void Extractor::DiscardCurrent() {
  Entry* entry = TakeCurrent();
  if (entry != nullptr) FreeEntry(entry);
}

void Extractor::StreamCurrent() {
  Entry* entry = TakeCurrent();
  if (entry == nullptr) return;
  CopyPath(fileRelative, entry->outcome.relative);
  streamHash = entry->outcome.pathHash;
  if (OpenStream(static_cast<uint16_t>(entry->folderId), entry->name,
                 static_cast<uint32_t>(entry->outcome.size))) {
    if (!WriteStream(entry->data, entry->arrived)) {
      EndStream(StreamEnd::WriteFailed);
    } else {
      streamWritten = entry->arrived;
    }
  }
  FreeEntry(entry);
}

void Extractor::Finish(bool pollCancel) {
  pollCancelled = pollCancel;
  TellAll();
  // A file the decoder was inside is left as a streamed one is left, unless
  // a stop came before it was reached.
  if (stopped) {
    DiscardCurrent();
  } else {
    StreamCurrent();
  }
  // Reading that stopped for a cancel is a stop too: the file it was inside
  // was not cut by the archive.
  EndStream(stopped || !pollCancel ? StreamEnd::Stopped : StreamEnd::Cut);
  // The last replacements are made, unless a stop came first (reading that
  // stopped for a cancel is one).
  if (!pollCancel) DropRound();
  CompleteRound();
  // Every old file is closed before the call returns.
  closer.Finish();
  // Everything is made: no sync ahead outlasts it.
  if (!syncAhead.End()) syncAheadFailed = true;
}

}  // namespace rotpack
