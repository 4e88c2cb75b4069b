#include "archive/pack/folders_ahead.h"

#include <atomic>
#include <new>

namespace rotpack {

struct FoldersAhead::Job final : ListedFolder {
  enum class State : uint8_t {
    Pending,  // asked for, not yet begun
    Running,  // a worker lists it
    Done,     // listed by a worker
    Claimed,  // the scan lists it (or let it go) itself
  };
  Job* previous = nullptr;  // in the pending list
  Job* next = nullptr;
  // Changed under the mutex; read without it by the scan, which then sees
  // the listing whole once it reads Done.
  std::atomic<State> state{State::Pending};
  bool released = false;  // let go while running: its worker frees it
};

FoldersAhead::~FoldersAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    closing = true;
  }
  wake.notify_all();
  // A worker ends the listing it is at (freeing it when it was let go),
  // then its loop.
  pool.reset();
  while (pendingHead != nullptr) {
    Job* job = pendingHead;
    pendingHead = job->next;
    delete job;
  }
}

bool FoldersAhead::Start(unsigned count) {
  if (pool || count == 0) return false;
  if (count > kMaxWorkers) count = kMaxWorkers;
  // Each thread runs one worker's loop to the end.
  pool.emplace(count, count);
  const unsigned threads = pool->Threads();
  if (threads == 0) {
    pool.reset();
    return false;
  }
  for (unsigned i = 0; i < threads; ++i) {
    workers[i].owner = this;
    pool->Submit(&workers[i]);
  }
  return true;
}

// Under the mutex.
void FoldersAhead::Unlink(Job& job) {
  (job.previous != nullptr ? job.previous->next : pendingHead) = job.next;
  (job.next != nullptr ? job.next->previous : pendingTail) = job.previous;
  job.previous = job.next = nullptr;
  --pending;
}

bool FoldersAhead::WakeIfWaiting() {
  // Each worker on its way takes a few of the folders waiting; one more is
  // woken only for as many again. Folders fewer than that the scan reaches
  // and lists itself, with no hand-off at all.
  if (sleeping <= woken || pending < kWakeAt * (woken + 1)) return false;
  ++woken;
  return true;
}

ListedFolder* FoldersAhead::Ahead(const char* path) {
  Job* job = new (std::nothrow) Job;
  if (job == nullptr) return nullptr;
  job->SetPath(path, countSizes);
  bool wakeOne = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    job->previous = pendingTail;
    (pendingTail != nullptr ? pendingTail->next : pendingHead) = job;
    pendingTail = job;
    ++pending;
    wakeOne = WakeIfWaiting();
  }
  // Told outside the lock, which the woken worker takes at once.
  if (wakeOne) wake.notify_one();
  return job;
}

void FoldersAhead::Work() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    if (pendingHead == nullptr && !closing) {
      ++sleeping;
      wake.wait(lock, [this] { return closing || woken > 0; });
      --sleeping;
      if (woken > 0) --woken;
    }
    if (closing) return;
    if (pendingHead == nullptr) continue;
    Job& job = *pendingHead;
    Unlink(job);
    job.state.store(Job::State::Running, std::memory_order_relaxed);
    // More wait than this worker takes soon: another one helps.
    const bool wakeOne = WakeIfWaiting();
    lock.unlock();
    if (wakeOne) wake.notify_one();
    job.List(true);
    lock.lock();
    const bool free = job.released;
    const bool tell = waitedFor == &job;
    job.state.store(Job::State::Done, std::memory_order_release);
    // From here on the job is the scan's, unless it was let go.
    if (tell || free) {
      lock.unlock();
      if (tell) listed.notify_one();
      if (free) delete &job;
      lock.lock();
    }
  }
}

ListedFolder& FoldersAhead::Take(ListedFolder* folder) {
  Job& job = *static_cast<Job*>(folder);
  auto done = [&job] { return job.state.load(std::memory_order_acquire) == Job::State::Done; };
  if (done()) return job;
  std::unique_lock<std::mutex> lock(mutex);
  if (job.state.load(std::memory_order_relaxed) == Job::State::Pending) {
    // No worker has begun it: the scan does not wait for one.
    Unlink(job);
    job.state.store(Job::State::Claimed, std::memory_order_relaxed);
    lock.unlock();
    job.List(true);
    return job;
  }
  waitedFor = &job;
  listed.wait(lock, done);
  waitedFor = nullptr;
  return job;
}

void FoldersAhead::Release(ListedFolder* folder) {
  Job& job = *static_cast<Job*>(folder);
  {
    std::lock_guard<std::mutex> lock(mutex);
    switch (job.state.load(std::memory_order_relaxed)) {
      case Job::State::Pending:
        Unlink(job);
        break;
      case Job::State::Running:
        job.released = true;
        return;
      default:
        break;
    }
  }
  delete &job;
}

}  // namespace rotpack
