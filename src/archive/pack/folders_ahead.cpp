#include "archive/pack/folders_ahead.h"

#include <new>

namespace rotpack {

struct FoldersAhead::Job final : ListedFolder, PoolJob {
  enum class State : uint8_t {
    Pending,  // asked for, waiting for room among the workers
    Queued,   // given to the pool, not yet begun
    Running,  // a worker lists it
    Done,     // listed by a worker
    Claimed,  // the scan lists it (or let it go) itself
  };
  void Run() override { owner->Work(*this); }

  FoldersAhead* owner = nullptr;
  Job* previous = nullptr;  // in the pending list
  Job* next = nullptr;
  State state = State::Pending;
  bool inPool = false;    // the pool holds it until a worker takes it up
  bool released = false;  // the scan is done with it: whoever holds it last frees it
};

FoldersAhead::~FoldersAhead() {
  // Whatever is still queued runs, sees it was let go and frees itself;
  // nothing more is given to the pool while it ends.
  {
    std::lock_guard<std::mutex> lock(mutex);
    closing = true;
  }
  pool.reset();
  while (pendingHead != nullptr) {
    Job* job = pendingHead;
    pendingHead = job->next;
    delete job;
  }
}

bool FoldersAhead::Start(unsigned workers) {
  if (pool || workers == 0) return false;
  // Jobs the scan listed itself may still wait in the queue beside those in
  // flight: room for both, so that submitting never waits long.
  pool.emplace(workers, kPoolQueue);
  if (pool->Threads() > 0) return true;
  pool.reset();
  return false;
}

// Under the mutex.
void FoldersAhead::Unlink(Job& job) {
  (job.previous != nullptr ? job.previous->next : pendingHead) = job.next;
  (job.next != nullptr ? job.next->previous : pendingTail) = job.previous;
  job.previous = job.next = nullptr;
}

// Under the mutex: gives the oldest pending jobs to the workers while there
// is room. Jobs the scan claimed stay in the pool's queue until a worker
// takes them up, so the queue is counted too: a submit that waited for room
// here would wait with the mutex held, for workers that need it to go on.
void FoldersAhead::Refill() {
  while (!closing && inFlight < kInFlight && heldByPool < kPoolQueue && pendingHead != nullptr) {
    Job* job = pendingHead;
    Unlink(*job);
    job->state = Job::State::Queued;
    job->inPool = true;
    ++inFlight;
    ++heldByPool;
    pool->Submit(job);
  }
}

ListedFolder* FoldersAhead::Ahead(const char* path) {
  Job* job = new (std::nothrow) Job;
  if (job == nullptr) return nullptr;
  job->owner = this;
  job->SetPath(path, countSizes);
  std::lock_guard<std::mutex> lock(mutex);
  job->previous = pendingTail;
  (pendingTail != nullptr ? pendingTail->next : pendingHead) = job;
  pendingTail = job;
  Refill();
  return job;
}

void FoldersAhead::Work(Job& job) {
  std::unique_lock<std::mutex> lock(mutex);
  job.inPool = false;
  --heldByPool;
  if (job.released) {
    Refill();
    lock.unlock();
    delete &job;
    return;
  }
  // The scan came to it first and lists it itself.
  if (job.state != Job::State::Queued) {
    Refill();
    return;
  }
  job.state = Job::State::Running;
  lock.unlock();
  job.List(true);
  lock.lock();
  job.state = Job::State::Done;
  --inFlight;
  Refill();
  const bool free = job.released;
  if (waitedFor == &job) listed.notify_one();
  lock.unlock();
  if (free) delete &job;
}

ListedFolder& FoldersAhead::Take(ListedFolder* folder) {
  Job& job = *static_cast<Job*>(folder);
  std::unique_lock<std::mutex> lock(mutex);
  if (job.state == Job::State::Pending || job.state == Job::State::Queued) {
    // No worker has begun it: the scan does not wait for one.
    if (job.state == Job::State::Pending) {
      Unlink(job);
    } else {
      --inFlight;
      Refill();
    }
    job.state = Job::State::Claimed;
    lock.unlock();
    job.List(true);
    return job;
  }
  waitedFor = &job;
  listed.wait(lock, [&] { return job.state != Job::State::Running; });
  waitedFor = nullptr;
  return job;
}

void FoldersAhead::Release(ListedFolder* folder) {
  Job& job = *static_cast<Job*>(folder);
  std::unique_lock<std::mutex> lock(mutex);
  switch (job.state) {
    case Job::State::Pending:
      Unlink(job);
      break;
    case Job::State::Queued:
      job.state = Job::State::Claimed;
      --inFlight;
      Refill();
      break;
    case Job::State::Running:
      // Its worker frees it when it is done.
      job.released = true;
      return;
    default:
      break;
  }
  if (job.inPool) {
    // The pool still holds it: the worker that takes it up frees it.
    job.released = true;
    return;
  }
  lock.unlock();
  delete &job;
}

}  // namespace rotpack
