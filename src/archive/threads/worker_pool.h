// A fixed set of threads that run the jobs handed to them: what a call asked
// to use more than the caller's thread spreads its work over. The order in
// which results are used is the caller's: a job writes into a place of its
// own and says when it is done (a DoneCount, say).
#ifndef ROTPACK_ARCHIVE_THREADS_WORKER_POOL_H
#define ROTPACK_ARCHIVE_THREADS_WORKER_POOL_H

#include <stddef.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace rotpack {

// Work for a pool thread. The submitter owns it and keeps it alive until
// the job says it is done.
class PoolJob {
 public:
  virtual void Run() = 0;

 protected:
  ~PoolJob() = default;
};

class WorkerPool final {
 public:
  // Starts up to count threads (fewer when the system gives no more), with
  // room for queueCapacity jobs waiting.
  WorkerPool(unsigned count, size_t queueCapacity);
  // Runs every job still queued, then ends the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The threads that run; 0 when none could be started (the caller then
  // does the work itself).
  unsigned Threads() const { return started; }
  // Queues a job, waiting while the queue is full. False, with the job not
  // run, when there are no threads.
  bool Submit(PoolJob* job);

 private:
  void Run();

  std::mutex mutex;
  std::condition_variable wake;   // a job came, or the pool ends
  std::condition_variable freed;  // room came in the queue
  PoolJob** ring = nullptr;
  size_t capacity = 0;
  size_t head = 0;
  size_t queued = 0;
  bool stopping = false;
  std::thread* threads = nullptr;
  unsigned started = 0;
};

// A count a thread can wait on: how a caller learns that the jobs whose
// results it wants next are done.
class DoneCount final {
 public:
  void Add() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++count;
    }
    changed.notify_all();
  }
  // Waits until at least target have been added.
  void WaitFor(unsigned long long target) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return count >= target; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  unsigned long long count = 0;
};

}  // namespace rotpack

#endif
