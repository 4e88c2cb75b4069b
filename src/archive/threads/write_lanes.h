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

#include "archive/threads/executor.h"
#include "archive/threads/worker_pool.h"

namespace rotpack {

class WriteLanes final : public Executor {
 public:
  // Takes up to count of pool's threads, each for one lane, until Finish.
  WriteLanes(WorkerPool& pool, unsigned count);
  // Finishes.
  ~WriteLanes();
  WriteLanes(const WriteLanes&) = delete;
  WriteLanes& operator=(const WriteLanes&) = delete;

  // The lanes that run; 0 when the pool gave none (the lanes are then not
  // to be used).
  unsigned Lanes() const override { return count; }
  bool RunsBehind() const override { return true; }
  void Push(unsigned lane, Task* task) override;
  void Wait(const Task& task) override;
  void WaitWhile(const std::atomic<uint8_t>& cell, uint8_t value) override;
  void DropPending() override { dropping.store(true, std::memory_order_release); }
  // Runs (or skips) every queued task and ends the lanes; their threads go
  // back to the pool.
  void Finish();

 private:
  struct Lane final : PoolJob {
    void Run() override;
    WriteLanes* owner = nullptr;
    unsigned index = 0;
    std::mutex mutex;
    std::condition_variable wake;
    Task* head = nullptr;
    Task* tail = nullptr;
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
