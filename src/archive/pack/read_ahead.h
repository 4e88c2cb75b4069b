// Looks at and reads source files ahead of the archive's writer, in worker
// threads: the file supply (file_supply.h) of a pack loop with threads. The
// writer adds the files in the archive's order and takes each one's look,
// data and end in the same order, through a FileFeed. Bytes in
// flight and files in flight are bounded; a big file streams through a few
// pieces, never held whole. The file the writer is at can always go on, so
// the files ahead of it never stall it.
//
// A worker finds a file held that the writer, packing alone, might open:
// another file in flight may be the same file under another name. The
// writer then quiesces the workers (every file they hold is closed; those
// files it later takes itself) and looks again, with nothing else of its
// own open, exactly as packing on one thread would.
#ifndef ROTPACK_ARCHIVE_PACK_READ_AHEAD_H
#define ROTPACK_ARCHIVE_PACK_READ_AHEAD_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "archive/pack/file_supply.h"
#include "archive/pack/source_file.h"
#include "archive/threads/worker_pool.h"
#include "base/limits.h"

namespace rotpack {

class ReadAhead final : public FileSupply {
 public:
  // Files whose look, data and end may be in flight at once.
  static constexpr unsigned kFilesInFlight = 256;

  // dryRun: files are looked at and closed, never read.
  ReadAhead(const SourceChecks& checks, bool dryRun) : checks(checks), dryRun(dryRun) {}
  // Stops every worker and waits for it: no thread outlives the object, and
  // every file it opened is closed.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Starts the workers; false when no thread or memory could be had (the
  // writer then does the work itself).
  bool Start(unsigned workers);

  bool Full() const override { return added - Taken() >= kFilesInFlight; }
  void Add(const char* path, bool listedRegular) override;
  // The front file's feed. When its look found it held, or the workers were
  // asked to let go of it, the writer does it itself, inline, with every
  // other file of the call closed: exactly as packing on one thread would.
  FileFeed& Front() override;
  void Pop() override;
  // Asks every worker to stop at once (the writer stops).
  void Cancel();

 private:
  struct Piece;
  struct Task;
  struct Batch;
  // Files handed to a worker at once: one hand-off, and one wake, for
  // several small files.
  static constexpr unsigned kBatch = 16;

  // Gives the files added and not yet handed on to the workers, as one
  // batch.
  void SubmitAdded();
  // The feed of the front task, read on the writer's thread.
  class FrontFeed final : public FileFeed {
   public:
    explicit FrontFeed(ReadAhead& owner) : owner(owner) {}
    SourceLook Look() override { return owner.FrontLook(); }
    uint32_t Read(uint8_t* into, uint32_t want) override { return owner.FrontRead(into, want); }
    SourceEnd End(bool readAll) override { return owner.FrontEnd(readAll); }

   private:
    ReadAhead& owner;
  };

  // Whether the front file is the writer's to pack itself: a worker found
  // it held, or yielded it.
  bool FrontFallsToWriter();
  // Takes the front whole, without the lock, when its worker is done with
  // it; false otherwise.
  bool TakeFinishedFront();
  // Wakes workers waiting for room, if any, after room was made without
  // the lock.
  void TellRoom();
  // Whether the writer's pieces of the front include a whole one.
  bool FrontHoldsWholePiece() const;
  // Stops the workers from opening files and waits until they hold none;
  // Resume lets them go on.
  void Quiesce();
  void Resume();
  // Does task, begun already when begun; next, the one after it in its
  // batch, is begun at the same hold of the lock when it can be: true then.
  bool Work(Task& task, bool begun, Task* next);
  // Under the mutex: begins next for the worker that ends a task, unless
  // the workers are paused or stopped or it is not queued.
  bool BeginNext(Task* next);
  void LetGoHanded(Task& task);
  void Publish(const Task& task);
  void EndTask(Task& task);
  template <typename Ready>
  void WriterWait(std::unique_lock<std::mutex>& lock, Ready ready);
  bool ReadWhole(Task& task, const SourceLook& look, platform::File* file, Task* next,
                 bool* nextBegun);
  bool MayTake(const Task& task, uint32_t bytes) const;
  Piece* NewPiece(uint32_t capacity);
  void FreePiece(Piece* piece);
  void DropPieces(Task& task);
  void FreeConsumed(Task& task);
  Task& FrontTask();
  SourceLook FrontLook();
  uint32_t FrontRead(uint8_t* into, uint32_t want);
  SourceEnd FrontEnd(bool readAll);

  const SourceChecks& checks;
  const bool dryRun;
  Task* tasks = nullptr;     // a ring of kFilesInFlight
  Batch* batches = nullptr;  // by the number of their first file, the same way
  unsigned long long added = 0;
  unsigned long long submitted = 0;  // files handed on to the workers
  // The front task's number: moved by the writer alone, read by workers
  // waiting for room.
  std::atomic<unsigned long long> taken{0};
  unsigned long long Taken() const { return taken.load(std::memory_order_relaxed); }
  FrontFeed front{*this};

  std::mutex mutex;
  std::condition_variable published;  // a look, piece or end came
  std::condition_variable room;       // budget freed, the front moved, a stop
  // Counted under the mutex; read without it by the writer, which then
  // signals room only when someone waits.
  std::atomic<unsigned> roomWaiters{0};
  bool writerWaiting = false;
  bool cancelled = false;
  bool paused = false;     // workers wait before opening anything
  unsigned openFiles = 0;  // files the workers hold or are opening
  // Reserved without the lock by a file read whole; freed under it.
  std::atomic<uint64_t> bytesInFlight{0};
  Piece* spare = nullptr;  // whole pieces kept for reuse
  unsigned spareCount = 0;
  // The writer's own: the front's pieces taken from the task and those it
  // is done with, and what it learnt of the front without waiting again.
  Piece* reading = nullptr;
  Piece* consumed = nullptr;
  bool frontLooked = false;
  SourceLook frontLook;
  bool frontEnded = false;
  SourceEnd frontEnd;
  // The front was done by its worker when the writer came to it: all of it
  // was taken without the lock.
  bool frontFinished = false;
  // The front file, done by the writer itself while the workers are quiet.
  std::optional<InlineFeed> inlineFront;
  std::optional<WorkerPool> pool;
};

}  // namespace rotpack

#endif
