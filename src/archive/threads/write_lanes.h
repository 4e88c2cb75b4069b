// The threads that create folders and files behind the decoder. Each lane is
// one pool thread running its own queue of tasks in the order they were
// pushed; different lanes run side by side. A task may wait for a task pushed
// before it (a folder for its parent): the earliest task not yet done is at
// the front of its lane, and every lane has a thread of its own, so such a
// wait always ends.
#ifndef ROTPACK_ARCHIVE_THREADS_WRITE_LANES_H
#define ROTPACK_ARCHIVE_THREADS_WRITE_LANES_H

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "archive/threads/worker_pool.h"

namespace rotpack {

class LaneTask {
 public:
  // Does the work; Skip instead once the lanes drop what has not begun.
  virtual void Run() = 0;
  virtual void Skip() = 0;
  bool Done() const { return done.load(std::memory_order_acquire); }

 protected:
  ~LaneTask() = default;

 private:
  friend class WriteLanes;
  LaneTask* queued = nullptr;
  std::atomic<bool> done{false};
};

class WriteLanes final {
 public:
  // Takes up to count of pool's threads, each for one lane, until Finish.
  WriteLanes(WorkerPool& pool, unsigned count);
  // Finishes.
  ~WriteLanes();
  WriteLanes(const WriteLanes&) = delete;
  WriteLanes& operator=(const WriteLanes&) = delete;

  // The lanes that run; 0 when the pool gave none.
  unsigned Count() const { return count; }
  // Queues task on lane (below Count()).
  void Push(unsigned lane, LaneTask* task);
  // Marks a task done that runs on no lane (the caller's own).
  void MarkDone(LaneTask* task);
  // Waits until task is done.
  void Wait(const LaneTask& task);
  // Waits until ready() holds, for what a task sets before it is done.
  template <typename Ready>
  void WaitUntil(Ready ready) {
    if (ready()) return;
    std::unique_lock<std::mutex> lock(doneMutex);
    doneChanged.wait(lock, ready);
  }
  // From now on, tasks that have not begun are skipped, not run.
  void DropPending() { dropping.store(true, std::memory_order_release); }
  // Runs (or skips) every queued task and ends the lanes; their threads go
  // back to the pool.
  void Finish();

 private:
  struct Lane final : PoolJob {
    void Run() override;
    WriteLanes* owner = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    LaneTask* head = nullptr;
    LaneTask* tail = nullptr;
    bool ending = false;
  };
  static constexpr unsigned kMaxLanes = 64;

  Lane lanes[kMaxLanes];
  unsigned count = 0;
  std::atomic<bool> dropping{false};
  // Done tasks and ended lanes are told through one signal.
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  unsigned running = 0;
};

}  // namespace rotpack

#endif
