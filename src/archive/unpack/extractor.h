// Writes what the decoder finds to the disk: re-creates the folders and files
// of an archive below a target directory (all of them, or the members a
// filter takes), and tells an observer what it made and what it could not.
//
// The decoder stays on the caller's thread; each folder and file becomes a
// task for an executor. The inline executor runs a task as it is pushed, so
// with one thread every file streams from the decoder to the disk and
// nothing is gathered. The write lanes run tasks behind the decoder: a small
// file is then gathered whole (its size is known from its entry) and handed
// to a lane, while a large one still streams on the caller's thread. What is
// in flight is bounded in number and in bytes. Whatever the executor, every
// outcome is told to the observer on the caller's thread, in archive order,
// through one function.
#ifndef ROTPACK_ARCHIVE_UNPACK_EXTRACTOR_H
#define ROTPACK_ARCHIVE_UNPACK_EXTRACTOR_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "archive/events/archive_observer.h"
#include "archive/events/decode_events.h"
#include "archive/format/member_filter.h"
#include "archive/streams/background_write_back.h"
#include "archive/streams/file_system_sync_ahead.h"
#include "archive/threads/executor.h"
#include "archive/unpack/file_folder_path.h"
#include "archive/unpack/folder_handles.h"
#include "archive/unpack/name_set.h"
#include "archive/unpack/old_file_closer.h"
#include "archive/unpack/output_file.h"
#include "archive/unpack/path_gate.h"
#include "archive/unpack/replacement_round.h"
#include "base/limits.h"
#include "walk/resolve_folder_path.h"

namespace rotpack {

class Extractor final : public DecodeEvents {
 public:
  // target: the directory that receives everything, or null when its path
  // does not fit a path buffer (nothing can then be created below it).
  // observer and filter may be null. keepGoing: a file that cannot be
  // created is reported and skipped, and unpacking goes on (the tool's way);
  // otherwise it stops there. refuseSameNames: a second entry of a path
  // made in this call is refused, not made over the first (the tool's way;
  // otherwise the later one replaces the earlier). executor: where folders
  // and files are made.
  Extractor(const char* target, ArchiveObserver* observer, MemberFilter* filter, bool keepGoing,
            bool refuseSameNames, Executor& executor);
  ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  // Opens the target, which is held until the extractor goes. False
  // without memory for the bookkeeping.
  bool Prepare();

  bool FolderTableRead(DecodedTable table) override;
  bool FolderEntry(DecodedTable table, int32_t folderId) override;
  bool FileBegins(DecodedTable table, const FileRecord& record) override;
  bool FileData(const uint8_t* bytes, uint32_t count) override;
  bool FileEnds() override;
  void Invalid(InvalidReason reason, uint64_t offset) override;

  // Ends the unpack once decoding stopped. Every folder and file handed on
  // is finished and told. The file the decoder was inside is ended: where
  // the archive was cut, a new file keeps what arrived; a file that
  // replaces one leaves the old one whole. But after a stop (a failure that
  // ends it, or Cancelled, heard here or by the reading), what was not
  // whole by then is left unmade, as if it had never been reached.
  // pollCancel: whether Cancelled is still asked after each file told (not
  // when reading already stopped for it: what is in flight came before).
  void Finish(bool pollCancel);

  // Whether the observer's Cancelled stopped it.
  bool WasCancelled() const { return cancelled; }
  // Whether anything taken could not be made: a folder or a file.
  bool HadFailures() const { return failed; }
  // Whether a sync of the target's file system begun while files were made
  // failed: what it wrote may not be on the disk, whatever a later sync says.
  bool SyncAheadFailed() const { return syncAheadFailed; }
  // Old files replaced are closed on a thread of their own, behind the
  // files made next; set before decoding begins. False when no thread can
  // be had (each is then freed within its rename, as without).
  bool CloseOldBehind() {
    if (!closer.Allow()) return false;
    stream.CloseOldWith(&closer);
    round.CloseOldWith(&closer);
    closing = true;
    return true;
  }
  // How each file is made durable; set before decoding begins.
  void SetDurability(const Durability& wanted) {
    durability = wanted;
    if (durability.replacementsWait &&
        (!round.Prepare(mostHeldFolders) || (gathering && !waitingPlaces.Prepare(kMostEntries)))) {
      durability.replacementsWait = false;
    }
    stream.SetDurability(durability);
  }

 private:
  struct Entry;
  class Placing;
  // What came of one folder or file, as the observer hears it.
  using Outcome = EntryOutcome;
  // kMade: present, and made by this unpack.
  enum FolderState : uint8_t { kPresent = 0, kMissing = 1, kPending = 2, kMade = 3 };
  enum class StreamEnd : uint8_t { Whole, WriteFailed, Cut, Stopped };

  // Bounds on what is in flight behind the decoder.
  static constexpr size_t kMostEntries = 16384;
  static constexpr size_t kMostBytes = 32u << 20;
  // Larger files are streamed on the caller's thread.
  static constexpr uint32_t kLargestGathered = 8u << 20;
  // The lanes a large folder's files are dealt out over.
  static constexpr unsigned kLanesPerFolder = 2;

  // The one place the observer hears of a folder or a file: at once, or
  // once the replacements before it are made (the round).
  void Tell(const Outcome& outcome);
  void TellNow(const Outcome& outcome);
  // Syncs and renames the replacements waiting, telling all held in order;
  // after a stop those still waiting are left unmade.
  void CompleteRound();
  void DropRound();
  // Whether telling outcome stops the unpack.
  bool Ends(const Outcome& outcome) const;
  // Tells, in order, every entry before the one being gathered (all when
  // there is none), waiting for each to be done.
  void TellAll();
  // Tells the entries at the front that are done already.
  void TellFinished();
  void TellFront();
  void MakeRoom(size_t bytes);
  void Stop();
  void PollCancelled();
  // A folder or file that is not made, told after everything before it;
  // false once that ends the unpack.
  bool Refuse(const char* relative, bool isFolder, CreateFailure failure, int systemError = 0);
  // The same for the file entry being read; its data is then passed over.
  bool RefuseFile(CreateFailure failure, int systemError = 0);

  Entry* NewEntry(size_t dataBytes, const char* name, const char* relative);
  void FreeEntry(Entry* entry);
  void Enqueue(Entry* entry);
  unsigned FolderLane(uint16_t parentId, int32_t folderId);
  unsigned FileLane(uint16_t folderId);
  // Whether the folder could not be made, so that its files have no place.
  bool FolderMissing(uint16_t folderId) const;
  // Adds path, to be made in the folder placeId, to the paths made; Present
  // when one made before has its name there: the same path, or the same but
  // for letter case where that folder ignores case.
  NameSet::Added Meets(const char* path, uint16_t placeId);

  // A gathered file of size bytes was handed to a lane.
  void SyncAhead(uint64_t size);
  bool OpenStream(uint16_t placeId, const char* name, uint32_t size);
  bool WriteStream(const uint8_t* bytes, uint32_t count);
  // The failure of a folder or file whose folder would not open, as found
  // opening it; the system's reason goes to *systemError.
  static CreateFailure NoFolder(uint16_t placeId, platform::MakeFolderResult found,
                                int* systemError);
  // Ends the file streamed on this thread and tells it.
  bool EndStream(StreamEnd how);
  // The gathered file the decoder stopped inside goes on as a streamed one,
  // or goes.
  Entry* TakeCurrent();
  void StreamCurrent();
  void DiscardCurrent();

  const char* target;
  ArchiveObserver* observer;
  MemberFilter* filter;
  const bool keepGoing;
  const bool refuseSameNames;
  Executor& executor;
  // Whether small files are gathered for tasks behind the decoder.
  const bool gathering;
  PathGate gate;
  // The paths made in this call, as they are and with case folded.
  NameSet made{false};
  NameSet madeFolded{true};

  // The target, held open; the folders below it are found through places
  // and held by each lane (and the caller's thread, the last) in handles.
  platform::Folder* targetFolder = nullptr;
  FolderPlaces places;
  FolderHandles* handles = nullptr;
  unsigned streamHandles = 0;
  // Whether the last file a lane made found its name taken, so that its
  // next is looked at first (over a tree already there); each lane's own.
  struct alignas(64) LaneHint {
    bool expectTaken = false;
  };
  LaneHint* laneHints = nullptr;

  // Entries in archive order, not yet told.
  Entry* front = nullptr;
  Entry* back = nullptr;
  size_t entriesInFlight = 0;
  size_t bytesInFlight = 0;
  Entry* current = nullptr;  // the gathered file the decoder is inside

  // Held folders alive, of every thread (at most mostHeldFolders):
  // declared before all that holds them, so that it goes last.
  std::atomic<unsigned> liveHeldFolders{0};
  const unsigned mostHeldFolders = HeldFoldersAllowed();
  // Declared before every file that hands it old files, so that it goes
  // after them.
  OldFileCloser closer;
  bool closing = false;
  // The file entry being read, and the file streamed on this thread.
  char fileRelative[kPathCapacity] = {};
  char fileName[kPathCapacity] = {};
  OutputFile stream;
  Durability durability;
  // Replacements closed beside their names, waiting to be renamed.
  ReplacementRound round;
  WaitingReplacement streamWaiting;
  uint64_t streamHash = 0;  // of the streamed file's path
  // Where replacements made on the lanes wait until they are told.
  WaitingPlaces waitingPlaces;
  platform::Folder* streamFolder = nullptr;
  // The folder each lane (and the caller's thread, the last) holds for the
  // replacements it made last.
  HeldFolder** heldFolders = nullptr;
  // With threads behind the decoder, the write-back of the file streamed
  // here is started on a thread of its own, not between its writes.
  BackgroundWriteBack writeBack;
  bool writeBackTried = false;
  // And the small files handed to the lanes are written out by syncs of the
  // target's file system while the rest is made.
  FileSystemSyncAhead syncAhead;
  bool syncAheadTried = false;
  bool syncAheadFailed = false;
  bool streaming = false;
  uint32_t streamSize = 0;
  uint64_t streamWritten = 0;

  bool skipping = false;
  bool failed = false;
  bool stopped = false;  // a stop was asked for, or a failure ends it
  bool cancelled = false;
  bool pollCancelled = true;
  bool foldersSettled = false;

  std::atomic<uint8_t>* folderState = nullptr;
  uint8_t* laneOfParent = nullptr;
  // The lane each folder is made on, and the folders pushed to each lane;
  // the lead over the least busy lane up to which a parent's lane takes its
  // children too.
  uint8_t* laneOfFolder = nullptr;
  size_t* foldersOnLane = nullptr;
  static constexpr size_t kFolderSlack = 64;
  int32_t folderCount = 0;
  unsigned nextFolderLane = 0;

  unsigned fileLane = 0;
  int32_t fileLaneFolder = -1;
  size_t fileLaneRun = 0;
  unsigned fileLaneFirst = 0;
  size_t fileLaneRuns = 0;

  FileFolderPath fileFolder;
};

}  // namespace rotpack

#endif
