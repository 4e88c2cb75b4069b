// The extractor for a call that may use more than its caller's thread: the
// decoder stays on the caller's thread, and the folders and files it finds
// are made on write lanes behind it. A small file is gathered whole (its
// size is known from its entry) and handed to a lane, which creates, writes
// and closes it as OutputFile does; a large file is streamed by the caller's
// thread itself. Folders and files in flight are bounded in number and in
// bytes. Everything is told to the observer on the caller's thread, in
// archive order, with the reasons the single-threaded Extractor gives.
#ifndef ROTPACK_ARCHIVE_UNPACK_PARALLEL_EXTRACTOR_H
#define ROTPACK_ARCHIVE_UNPACK_PARALLEL_EXTRACTOR_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "archive/events/archive_observer.h"
#include "archive/events/decode_events.h"
#include "archive/format/member_filter.h"
#include "archive/threads/write_lanes.h"
#include "archive/unpack/file_folder_path.h"
#include "archive/unpack/output_file.h"
#include "archive/unpack/path_gate.h"
#include "base/limits.h"
#include "walk/resolve_folder_path.h"

namespace rotpack {

class ParallelExtractor final : public DecodeEvents {
 public:
  // As Extractor's; lanes: where folders and files are made (Count() > 0).
  ParallelExtractor(const char* target, ArchiveObserver* observer, MemberFilter* filter,
                    bool keepGoing, WriteLanes& lanes);
  ~ParallelExtractor();
  ParallelExtractor(const ParallelExtractor&) = delete;
  ParallelExtractor& operator=(const ParallelExtractor&) = delete;

  // False without memory for the bookkeeping.
  bool Prepare();

  bool FolderTableRead(DecodedTable table) override;
  bool FolderEntry(DecodedTable table, int32_t folderId) override;
  bool FileBegins(DecodedTable table, const FileRecord& record) override;
  bool FileData(const uint8_t* bytes, uint32_t count) override;
  bool FileEnds() override;
  void Invalid(InvalidReason reason, uint64_t offset) override;

  // Ends the unpack once decoding stopped. Every folder and file handed on
  // is finished and told, and the file the decoder was inside is left as
  // Extractor::Abandon leaves it; but after a stop that this extractor
  // heard (a failure that ends it, or Cancelled after a file), what was not
  // begun by then is left unmade, as if it had never been reached.
  // pollCancel: whether Cancelled is still asked after each file told (not
  // when reading already stopped for it: what is in flight came before).
  void Finish(bool pollCancel);

  // Whether the observer's Cancelled stopped it.
  bool WasCancelled() const { return cancelled; }

  // Whether anything taken could not be made.
  bool HadFailures() const { return failed; }
  void SetDurability(const Durability& wanted) {
    durability = wanted;
    stream.SetDurability(wanted);
  }

 private:
  struct Entry;
  enum FolderState : uint8_t { kPresent = 0, kMissing = 1, kPending = 2 };

  // Bounds on what is in flight behind the decoder.
  static constexpr size_t kMostEntries = 16384;
  static constexpr size_t kMostBytes = 32u << 20;
  // Larger files are streamed on the caller's thread.
  static constexpr uint32_t kLargestGathered = 8u << 20;

  Entry* NewEntry(size_t dataBytes, const char* path, const char* relative);
  void Enqueue(Entry* entry);
  // Tells entries at the front that are done; with wait, every one before
  // current (all when there is none), waiting for each.
  void TellDone(bool wait);
  void TellFront();
  void Tell(Entry* entry);
  void MakeRoom(size_t bytes);
  void Stop();
  void PollCancelled();

  bool NotCreated(const char* relative, bool isFolder, CreateFailure failure);
  bool FileNotCreated(CreateFailure failure);
  // Whether the folder could not be made, so that its files have no place.
  bool FolderMissing(uint16_t folderId) const;
  bool FolderInline(DecodedTable table, int32_t folderId, const char* relative);
  unsigned FileLane(uint16_t folderId);
  // The gathered file the decoder stopped inside goes on as a streamed one,
  // or goes.
  Entry* TakeCurrent();
  void StreamCurrent();
  void DiscardCurrent();
  void AbandonStream();

  const char* target;
  ArchiveObserver* observer;
  MemberFilter* filter;
  const bool keepGoing;
  WriteLanes& lanes;
  PathGate gate;

  // Entries in archive order, not yet told.
  Entry* front = nullptr;
  Entry* back = nullptr;
  size_t entriesInFlight = 0;
  size_t bytesInFlight = 0;
  Entry* current = nullptr;  // the gathered file the decoder is inside

  // The file streamed on this thread.
  OutputFile stream;
  Durability durability;
  bool streaming = false;
  uint32_t streamSize = 0;
  uint64_t streamWritten = 0;
  char streamRelative[kPathCapacity] = {};

  bool skipping = false;
  bool failed = false;
  bool stopped = false;  // a stop was asked for, or a failure ends it
  bool cancelled = false;
  bool pollCancelled = true;
  bool foldersSettled = false;

  std::atomic<uint8_t>* folderState = nullptr;
  uint8_t* laneOfParent = nullptr;
  int32_t folderCount = 0;
  unsigned nextFolderLane = 0;

  unsigned fileLane = 0;
  int32_t fileLaneFolder = -1;
  size_t fileLaneRun = 0;

  FileFolderPath fileFolder;
};

}  // namespace rotpack

#endif
