// The threads that create folders and files behind the decoder. Each lane is
// one pool thread running its own queue of tasks in the order they were
// pushed; different lanes run side by side. A task may wait for a task pushed
// before it (a folder for its parent): the earliest task not yet done is at
// the front of its lane, and every lane has a thread of its own, so such a
// wait always ends.
//
// Hand-offs cost little: a lane that sleeps is woken once a few tasks wait
// for it (or once anyone waits for a task), takes all that is queued at one
// hold of its lock, and tells that a task is done only to the thread waiting
// for that task, or to the thread whose awaited cell (a folder's state) it
// changed: a lane waiting for a folder on another lane is not woken by every
// task the other lanes end.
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
  // Waited for by one thread at a time (the caller's).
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
    bool sleeping = false;  // waits to be woken, with or without tasks queued
    unsigned unwoken = 0;   // tasks pushed while it sleeps
    bool ending = false;
  };
  static constexpr unsigned kMaxLanes = 64;
  // Tasks that may wait for a sleeping lane before it is woken.
  static constexpr unsigned kWakeBatch = 8;

  // Wakes every lane that sleeps with tasks queued: before anyone waits.
  void WakeQueued();
  // Tells whoever waits for task, or for a cell, that it is done.
  void TellDone(const Task* task);

  Lane lanes[kMaxLanes];
  unsigned count = 0;
  std::atomic<bool> dropping{false};
  // A thread waiting while a cell holds a value: each lane and the caller
  // wait for one cell at most.
  struct CellWaiter {
    const std::atomic<uint8_t>* cell = nullptr;  // null: the slot is free
    uint8_t value = 0;
    std::condition_variable wake;
  };

  // Done tasks and ended lanes are told only to those who wait: the caller
  // for waitedTask (and Finish for the lanes) through doneChanged, each
  // cell's waiter through its own slot, once its cell changed.
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  std::atomic<const Task*> waitedTask{nullptr};
  std::atomic<unsigned> cellWaiters{0};
  CellWaiter cellSlots[kMaxLanes + 1];
  unsigned cellSlotsUsed = 0;  // no slot from here on was ever taken
  unsigned running = 0;
};

}  // namespace rotpack

#endif
