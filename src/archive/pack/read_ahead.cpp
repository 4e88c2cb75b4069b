#include "archive/pack/read_ahead.h"

#include <string.h>

#include <new>

namespace rotpack {

namespace {
// A big file streams through pieces of this size; a smaller file takes one
// piece of its own size.
constexpr uint32_t kPieceBytes = 1 << 20;
// Bytes read and not yet taken by the writer, all files together, and for
// one file: enough to keep the writer fed, small beside the machine.
constexpr uint64_t kBytesInFlight = 32ull << 20;
constexpr uint64_t kFileBytesInFlight = 8ull << 20;
// Whole pieces kept for reuse rather than freed and made again: what one
// big file streams through, so that spares and pieces in flight together
// stay near the budget.
constexpr unsigned kSparePieces = kFileBytesInFlight / kPieceBytes;
// A small file's piece stays with its slot for the next file there, rather
// than going back to the allocator of the thread that made it.
constexpr uint32_t kKeptPieceBytes = 16 * 1024;
constexpr uint32_t kPageBytes = 4096;
}  // namespace

struct ReadAhead::Piece {
  Piece* next;
  uint32_t capacity;
  uint32_t filled;
  uint32_t taken;  // by the writer
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
};

struct ReadAhead::Task final {
  enum class Stage : uint8_t {
    Queued,   // not yet begun
    Working,  // a worker has it (or, handed over, the writer reads its file)
    Done,     // its results are all there; its file is closed
    Yielded,  // let go for the writer to do inline
  };
  unsigned long long number = 0;
  char path[kPathCapacity] = {};
  bool listedRegular = false;
  // Under the owner's mutex from here on.
  Stage stage = Stage::Queued;
  bool looked = false;
  SourceLook look;
  Piece* head = nullptr;  // read and not yet taken by the writer
  Piece* tail = nullptr;
  uint64_t held = 0;  // piece bytes the task holds, the writer's included
  bool ended = false;
  SourceEnd end;
  // Set last, once the worker is done with it (stage Done): whoever sees it
  // set reads the rest without the lock.
  std::atomic<bool> finished{false};
  // A small piece kept for the slot's next file: the writer's once the
  // task is finished, its worker's from then on.
  Piece* kept = nullptr;
  // Reading goes on in the writer, through this file: no memory for pieces.
  platform::File* handed = nullptr;
  bool stop = false;      // the writer wants no more of it
  bool yielding = false;  // and will do it itself
};

// Consecutive files for one worker, done in their order. The file the
// writer is at is never held up behind another of its batch: those before
// it are popped, and so stopped or done.
struct ReadAhead::Batch final : PoolJob {
  void Run() override {
    const unsigned long long from = first;
    const unsigned files = count;
    bool begun = false;
    for (unsigned i = 0; i < files; ++i) {
      Task* next = i + 1 < files ? &owner->tasks[(from + i + 1) % kFilesInFlight] : nullptr;
      begun = owner->Work(owner->tasks[(from + i) % kFilesInFlight], begun, next);
    }
  }
  ReadAhead* owner = nullptr;
  unsigned long long first = 0;
  unsigned count = 0;
};

ReadAhead::~ReadAhead() {
  Cancel();
  // Whatever is queued runs, sees the stop and returns; then the threads end.
  pool.reset();
  if (tasks != nullptr) {
    for (unsigned i = 0; i < kFilesInFlight; ++i) {
      DropPieces(tasks[i]);
      LetGoHanded(tasks[i]);
      delete[] reinterpret_cast<uint8_t*>(tasks[i].kept);
    }
  }
  for (Piece* chain : {reading, consumed}) {
    while (chain != nullptr) {
      Piece* next = chain->next;
      delete[] reinterpret_cast<uint8_t*>(chain);
      chain = next;
    }
  }
  while (spare != nullptr) {
    Piece* next = spare->next;
    delete[] reinterpret_cast<uint8_t*>(spare);
    spare = next;
  }
  delete[] tasks;
  delete[] batches;
}

bool ReadAhead::Start(unsigned workers) {
  if (workers == 0 || tasks != nullptr) return false;
  tasks = new (std::nothrow) Task[kFilesInFlight];
  batches = new (std::nothrow) Batch[kFilesInFlight];
  if (tasks != nullptr && batches != nullptr) {
    for (unsigned i = 0; i < kFilesInFlight; ++i) batches[i].owner = this;
    // Room for every task in flight: handing one on never waits on the
    // queue.
    pool.emplace(workers, kFilesInFlight);
    if (pool->Threads() > 0) return true;
    pool.reset();
  }
  delete[] tasks;
  delete[] batches;
  tasks = nullptr;
  batches = nullptr;
  return false;
}

void ReadAhead::Add(const char* path, bool listedRegular) {
  Task& task = tasks[added % kFilesInFlight];
  // The slot's last task is done and taken: no worker looks at it.
  task.number = added;
  strncpy(task.path, path, kPathCapacity - 1);
  task.path[kPathCapacity - 1] = '\0';
  task.listedRegular = listedRegular;
  task.stage = Task::Stage::Queued;
  task.looked = false;
  task.look = SourceLook{};
  task.head = task.tail = nullptr;
  task.held = 0;
  task.ended = false;
  task.end = SourceEnd{};
  task.finished.store(false, std::memory_order_relaxed);
  task.handed = nullptr;
  task.stop = task.yielding = false;
  ++added;
  if (added - submitted >= kBatch) SubmitAdded();
}

void ReadAhead::SubmitAdded() {
  if (submitted == added) return;
  Batch& batch = batches[submitted % kFilesInFlight];
  // The slot's last batch has begun its first file, which has been popped
  // since: its worker reads nothing more of the slot.
  batch.first = submitted;
  batch.count = static_cast<unsigned>(added - submitted);
  submitted = added;
  pool->Submit(&batch);
}

ReadAhead::Task& ReadAhead::FrontTask() { return tasks[Taken() % kFilesInFlight]; }

bool ReadAhead::MayTake(const Task& task, uint32_t bytes) const {
  // The front always gets a piece once the writer took what it had, so the
  // files ahead of it can never stall it.
  if (task.number == Taken() && task.held == 0) return true;
  return bytesInFlight.load(std::memory_order_relaxed) + bytes <= kBytesInFlight &&
         task.held + bytes <= kFileBytesInFlight;
}

ReadAhead::Piece* ReadAhead::NewPiece(uint32_t capacity) {
  auto* block = new (std::nothrow) uint8_t[sizeof(Piece) + capacity];
  if (block == nullptr) return nullptr;
  Piece* piece = reinterpret_cast<Piece*>(block);
  piece->capacity = capacity;
  return piece;
}

// Under the mutex.
void ReadAhead::FreePiece(Piece* piece) {
  bytesInFlight.fetch_sub(piece->capacity, std::memory_order_relaxed);
  if (piece->capacity == kPieceBytes && spareCount < kSparePieces) {
    piece->next = spare;
    spare = piece;
    ++spareCount;
  } else {
    delete[] reinterpret_cast<uint8_t*>(piece);
  }
  if (roomWaiters > 0) room.notify_all();
}

// Under the mutex (or with no worker left).
void ReadAhead::DropPieces(Task& task) {
  while (task.head != nullptr) {
    Piece* next = task.head->next;
    task.held -= task.head->capacity;
    FreePiece(task.head);
    task.head = next;
  }
  task.tail = nullptr;
}

// Under the mutex. The writer waits only for the front, or, quiescing, for
// every file to close: it is woken only then, not for every piece of every
// file ahead.
void ReadAhead::Publish(const Task& task) {
  if (writerWaiting && (task.number == Taken() || paused)) published.notify_one();
}

template <typename Ready>
void ReadAhead::WriterWait(std::unique_lock<std::mutex>& lock, Ready ready) {
  if (ready()) return;
  writerWaiting = true;
  published.wait(lock, ready);
  writerWaiting = false;
}

bool ReadAhead::BeginNext(Task* next) {
  if (next == nullptr || paused || cancelled || next->stage != Task::Stage::Queued) return false;
  next->stage = Task::Stage::Working;
  ++openFiles;
  return true;
}

bool ReadAhead::Work(Task& task, bool begun, Task* next) {
  std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
  if (!begun) {
    lock.lock();
    if (paused && !cancelled) {
      ++roomWaiters;
      room.wait(lock, [&] { return !paused || cancelled; });
      --roomWaiters;
    }
    if (task.stage != Task::Stage::Queued) return false;
    if (cancelled) {
      task.stage = Task::Stage::Done;
      task.ended = true;
      return false;
    }
    task.stage = Task::Stage::Working;
    ++openFiles;
    lock.unlock();
  }

  SourceLook look = LookAtSource(checks, task.path, task.listedRegular);
  platform::File* file = look.file;
  look.file = nullptr;
  const bool opened = file != nullptr;
  if (opened && dryRun) {
    platform::CloseFile(file);
    file = nullptr;
  }
  bool nextBegun = false;
  if (file != nullptr && look.size <= kPieceBytes &&
      ReadWhole(task, look, file, next, &nextBegun)) {
    return nextBegun;
  }
  lock.lock();
  task.look = look;
  task.looked = true;
  Publish(task);
  bool stopped = false;
  uint64_t remaining = file != nullptr ? look.size : 0;
  while (file != nullptr && remaining > 0) {
    const uint32_t want = remaining < kPieceBytes ? static_cast<uint32_t>(remaining) : kPieceBytes;
    if (!task.stop && !cancelled && !MayTake(task, want)) {
      ++roomWaiters;
      // Against TellRoom's fence: room made without the lock is seen here,
      // or this waiter there.
      std::atomic_thread_fence(std::memory_order_seq_cst);
      room.wait(lock, [&] { return task.stop || cancelled || MayTake(task, want); });
      --roomWaiters;
    }
    if (task.stop || cancelled) {
      stopped = true;
      break;
    }
    bytesInFlight.fetch_add(want, std::memory_order_relaxed);
    task.held += want;
    Piece* piece = nullptr;
    if (want == kPieceBytes && spare != nullptr) {
      piece = spare;
      spare = spare->next;
      --spareCount;
    }
    lock.unlock();
    if (piece == nullptr) piece = NewPiece(want);
    if (piece == nullptr) {
      // No memory for the piece: the writer reads the rest itself, so that
      // the archive is what it would be without workers.
      lock.lock();
      bytesInFlight.fetch_sub(want, std::memory_order_relaxed);
      task.held -= want;
      task.handed = file;
      Publish(task);
      return false;
    }
    const uint32_t got = platform::ReadBytes(file, piece->Data(), want);
    piece->next = nullptr;
    piece->filled = got;
    piece->taken = 0;
    lock.lock();
    if (got == 0) {
      task.held -= piece->capacity;
      FreePiece(piece);
    } else {
      if (task.tail != nullptr) {
        task.tail->next = piece;
      } else {
        task.head = piece;
      }
      task.tail = piece;
      Publish(task);
    }
    remaining -= got;
    if (got < want) break;
  }
  if (file != nullptr) {
    lock.unlock();
    const SourceEnd end = EndSource(file, remaining == 0 && !stopped);
    lock.lock();
    task.end = end;
  }
  EndTask(task);
  return BeginNext(next);
}

// Closes the file a worker handed to the writer, if any: under the lock, or
// with no worker left.
void ReadAhead::LetGoHanded(Task& task) {
  if (task.handed == nullptr) return;
  platform::CloseFile(task.handed);
  task.handed = nullptr;
  --openFiles;
}

// The worker is done with the task's file, under the lock: the writer may
// take its end, or does the file itself when it asked the workers to let go.
void ReadAhead::EndTask(Task& task) {
  --openFiles;
  task.ended = true;
  if (task.yielding) {
    DropPieces(task);
    task.stage = Task::Stage::Yielded;
  } else {
    task.stage = Task::Stage::Done;
    task.finished.store(true, std::memory_order_release);
  }
  Publish(task);
}

// A file that fits one piece, when the budget has room without waiting:
// read, looked past and closed before anything is told, so that the whole
// file costs one hold of the lock. False, with nothing done, otherwise.
bool ReadAhead::ReadWhole(Task& task, const SourceLook& look, platform::File* file, Task* next,
                          bool* nextBegun) {
  const uint32_t want = static_cast<uint32_t>(look.size);
  Piece* kept =
      want > 0 && task.kept != nullptr && task.kept->capacity >= want ? task.kept : nullptr;
  // A small file's piece is made in whole pages, so that the slot's kept
  // piece soon fits every small file that comes to it.
  const uint32_t made =
      want <= kKeptPieceBytes ? (want + kPageBytes - 1) / kPageBytes * kPageBytes : want;
  const uint32_t capacity = kept != nullptr ? kept->capacity : made;
  if (bytesInFlight.fetch_add(capacity, std::memory_order_relaxed) + capacity > kBytesInFlight) {
    bytesInFlight.fetch_sub(capacity, std::memory_order_relaxed);
    return false;
  }
  if (kept != nullptr) task.kept = nullptr;
  Piece* piece = kept != nullptr ? kept : want > 0 ? NewPiece(capacity) : nullptr;
  if (want > 0 && piece == nullptr) {
    bytesInFlight.fetch_sub(capacity, std::memory_order_relaxed);
    return false;
  }
  const uint32_t got = want > 0 ? platform::ReadBytes(file, piece->Data(), want) : 0;
  const SourceEnd end = EndSource(file, got == want);
  std::lock_guard<std::mutex> lock(mutex);
  task.look = look;
  task.looked = true;
  if (piece != nullptr) {
    piece->next = nullptr;
    piece->filled = got;
    piece->taken = 0;
    task.held += piece->capacity;
    if (got > 0) {
      task.head = task.tail = piece;
    } else {
      task.held -= piece->capacity;
      FreePiece(piece);
    }
  }
  task.end = end;
  EndTask(task);
  *nextBegun = BeginNext(next);
  return true;
}

SourceLook ReadAhead::FrontLook() {
  if (frontLooked) return frontLook;
  Task& task = FrontTask();
  std::unique_lock<std::mutex> lock(mutex);
  WriterWait(lock, [&] { return task.looked; });
  frontLooked = true;
  frontLook = task.look;
  return frontLook;
}

// Under the mutex: the pieces the writer is done with go back.
void ReadAhead::FreeConsumed(Task& task) {
  while (consumed != nullptr) {
    Piece* next = consumed->next;
    task.held -= consumed->capacity;
    FreePiece(consumed);
    consumed = next;
  }
}

uint32_t ReadAhead::FrontRead(uint8_t* into, uint32_t want) {
  Task& task = FrontTask();
  uint32_t got = 0;
  while (got < want) {
    // A finished front has nothing more to come.
    if (reading == nullptr && frontFinished) return got;
    if (reading == nullptr) {
      std::unique_lock<std::mutex> lock(mutex);
      // What was taken goes back first: the front's worker may wait for it.
      FreeConsumed(task);
      WriterWait(lock,
                 [&] { return task.head != nullptr || task.ended || task.handed != nullptr; });
      if (task.head != nullptr) {
        // The pieces that came are the writer's now: no lock to read them.
        reading = task.head;
        task.head = task.tail = nullptr;
        if (task.ended) {
          frontEnded = true;
          frontEnd = task.end;
        }
      } else if (task.handed != nullptr) {
        platform::File* file = task.handed;
        lock.unlock();
        return got + platform::ReadBytes(file, into + got, want - got);
      } else {
        return got;  // the file ended early, or reading failed
      }
    }
    Piece* piece = reading;
    const uint32_t left = piece->filled - piece->taken;
    const uint32_t take = left < want - got ? left : want - got;
    memcpy(into + got, piece->Data() + piece->taken, take);
    piece->taken += take;
    got += take;
    if (piece->taken == piece->filled) {
      // Given back with the next hold of the lock.
      reading = piece->next;
      piece->next = consumed;
      consumed = piece;
    }
  }
  return got;
}

SourceEnd ReadAhead::FrontEnd(bool readAll) {
  if (frontEnded) return frontEnd;
  Task& task = FrontTask();
  std::unique_lock<std::mutex> lock(mutex);
  if (!task.looked) return SourceEnd{};
  if (!readAll && !task.ended && task.handed == nullptr) {
    // The writer stopped early: the worker need not read on.
    task.stop = true;
    room.notify_all();
  }
  WriterWait(lock, [&] { return task.ended || task.handed != nullptr; });
  if (task.handed == nullptr) return task.end;
  platform::File* file = task.handed;
  lock.unlock();
  const SourceEnd end = LookPastEnd(file, readAll);
  lock.lock();
  LetGoHanded(task);
  task.end = end;
  task.ended = true;
  task.stage = Task::Stage::Done;
  return end;
}

void ReadAhead::TellRoom() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (roomWaiters.load(std::memory_order_relaxed) == 0) return;
  { std::lock_guard<std::mutex> lock(mutex); }
  room.notify_all();
}

bool ReadAhead::TakeFinishedFront() {
  Task& task = FrontTask();
  if (!task.finished.load(std::memory_order_acquire)) return false;
  // Its worker is gone from it: its look, pieces and end are the writer's.
  frontFinished = true;
  frontLooked = true;
  frontLook = task.look;
  frontEnded = true;
  frontEnd = task.end;
  reading = task.head;
  task.head = task.tail = nullptr;
  return true;
}

bool ReadAhead::FrontFallsToWriter() {
  if (TakeFinishedFront()) {
    return frontLook.status == LookStatus::LeftOut && frontLook.reason == LeftOutReason::Held;
  }
  Task& task = FrontTask();
  std::unique_lock<std::mutex> lock(mutex);
  WriterWait(lock, [&] { return task.looked || task.stage == Task::Stage::Yielded; });
  if (task.stage == Task::Stage::Yielded) return true;
  frontLooked = true;
  frontLook = task.look;
  return frontLook.status == LookStatus::LeftOut && frontLook.reason == LeftOutReason::Held;
}

void ReadAhead::Quiesce() {
  std::unique_lock<std::mutex> lock(mutex);
  paused = true;
  for (unsigned long long number = Taken() + 1; number < added; ++number) {
    Task& task = tasks[number % kFilesInFlight];
    if (task.stage != Task::Stage::Working) continue;
    if (task.handed != nullptr) {
      // Its worker is gone; the writer lets go of the file for it.
      LetGoHanded(task);
      DropPieces(task);
      task.ended = true;
      task.stage = Task::Stage::Yielded;
    } else {
      task.stop = task.yielding = true;
    }
  }
  room.notify_all();
  WriterWait(lock, [&] { return openFiles == 0; });
}

void ReadAhead::Resume() {
  std::lock_guard<std::mutex> lock(mutex);
  paused = false;
  room.notify_all();
}

FileFeed& ReadAhead::Front() {
  // The workers are never short of files while the writer holds some back,
  // and the front is always theirs before the writer waits for it.
  if (submitted < Taken() + 2 * kBatch) SubmitAdded();
  if (!FrontFallsToWriter()) return front;
  Quiesce();
  return inlineFront.emplace(checks, FrontTask().path, FrontTask().listedRegular);
}

void ReadAhead::Pop() {
  if (inlineFront) {
    inlineFront.reset();
    Resume();
  }
  Task& task = FrontTask();
  // A front its worker finished is the writer's alone: its pieces go
  // without the lock, unless a whole piece is among them, which goes back to
  // the spares under it.
  std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
  if (!frontFinished || FrontHoldsWholePiece()) {
    lock.lock();
    if (task.stage == Task::Stage::Working && task.handed == nullptr) {
      task.stop = true;
      room.notify_all();
      WriterWait(lock, [&] { return task.stage != Task::Stage::Working; });
    }
    LetGoHanded(task);
    DropPieces(task);
  }
  for (Piece** chain : {&consumed, &reading}) {
    while (*chain != nullptr) {
      Piece* piece = *chain;
      *chain = piece->next;
      task.held -= piece->capacity;
      if (lock.owns_lock()) {
        FreePiece(piece);
        continue;
      }
      bytesInFlight.fetch_sub(piece->capacity, std::memory_order_relaxed);
      if (piece->capacity <= kKeptPieceBytes &&
          (task.kept == nullptr || task.kept->capacity < piece->capacity)) {
        // A small file's piece is its own: the larger of the two stays.
        delete[] reinterpret_cast<uint8_t*>(task.kept);
        task.kept = piece;
      } else {
        delete[] reinterpret_cast<uint8_t*>(piece);
      }
    }
  }
  frontLooked = frontEnded = frontFinished = false;
  taken.store(Taken() + 1, std::memory_order_relaxed);
  // A worker may wait for the budget, or for the front to come to its file.
  if (!lock.owns_lock()) {
    TellRoom();
  } else if (roomWaiters > 0) {
    room.notify_all();
  }
}

bool ReadAhead::FrontHoldsWholePiece() const {
  for (const Piece* chain : {reading, consumed}) {
    for (const Piece* piece = chain; piece != nullptr; piece = piece->next) {
      if (piece->capacity == kPieceBytes) return true;
    }
  }
  return false;
}

void ReadAhead::Cancel() {
  std::lock_guard<std::mutex> lock(mutex);
  cancelled = true;
  room.notify_all();
}

}  // namespace rotpack
