#include "archive/threads/write_lanes.h"

namespace rotpack {

WriteLanes::WriteLanes(WorkerPool& pool, unsigned wanted) {
  if (wanted > kMaxLanes) wanted = kMaxLanes;
  for (unsigned i = 0; i < wanted; ++i) {
    lanes[i].owner = this;
    lanes[i].index = i;
    {
      std::lock_guard<std::mutex> lock(doneMutex);
      ++running;
    }
    if (!pool.Submit(&lanes[i])) {
      std::lock_guard<std::mutex> lock(doneMutex);
      --running;
      break;
    }
    ++count;
  }
}

WriteLanes::~WriteLanes() { Finish(); }

void WriteLanes::Push(unsigned lane, Task* task) {
  Lane& target = lanes[lane];
  task->queued = nullptr;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(target.mutex);
    if (target.tail == nullptr) {
      target.head = task;
    } else {
      target.tail->queued = task;
    }
    target.tail = task;
    // A lane that is busy finds the task when it comes back for more; one
    // that sleeps is woken for a few at once.
    if (target.sleeping && ++target.unwoken >= kWakeBatch) {
      target.sleeping = false;
      wake = true;
    }
  }
  if (wake) target.wake.notify_one();
}

void WriteLanes::WakeQueued() {
  for (unsigned i = 0; i < count; ++i) {
    Lane& lane = lanes[i];
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(lane.mutex);
      if (lane.sleeping && lane.head != nullptr) {
        lane.sleeping = false;
        wake = true;
      }
    }
    if (wake) lane.wake.notify_one();
  }
}

void WriteLanes::TellDone(const Task* task) {
  // Against the waiter's fence: either it sees the task done (or the cell
  // set), or this sees it waiting and signals under the lock it waits with.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const bool taskWaited = waitedTask.load(std::memory_order_relaxed) == task;
  if (!taskWaited && cellWaiters.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard<std::mutex> lock(doneMutex);
  if (taskWaited) doneChanged.notify_all();
  for (unsigned i = 0; i < cellSlotsUsed; ++i) {
    CellWaiter& waiter = cellSlots[i];
    if (waiter.cell != nullptr && waiter.cell->load(std::memory_order_acquire) != waiter.value) {
      waiter.wake.notify_one();
    }
  }
}

void WriteLanes::Wait(const Task& task) {
  if (task.Done()) return;
  WakeQueued();
  waitedTask.store(&task, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  {
    std::unique_lock<std::mutex> lock(doneMutex);
    doneChanged.wait(lock, [&task] { return task.Done(); });
  }
  waitedTask.store(nullptr, std::memory_order_relaxed);
}

void WriteLanes::WaitWhile(const std::atomic<uint8_t>& cell, uint8_t value) {
  // What a task sets before it is done is seen by the time it is done.
  auto changed = [&] { return cell.load(std::memory_order_acquire) != value; };
  if (changed()) return;
  WakeQueued();
  std::unique_lock<std::mutex> lock(doneMutex);
  // Every lane and the caller wait at once at most, so a slot is free.
  unsigned slot = 0;
  while (slot < kMaxLanes && cellSlots[slot].cell != nullptr) ++slot;
  if (slot >= cellSlotsUsed) cellSlotsUsed = slot + 1;
  CellWaiter& waiter = cellSlots[slot];
  waiter.cell = &cell;
  waiter.value = value;
  cellWaiters.fetch_add(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  waiter.wake.wait(lock, changed);
  waiter.cell = nullptr;
  cellWaiters.fetch_sub(1, std::memory_order_relaxed);
}

void WriteLanes::Finish() {
  for (unsigned i = 0; i < count; ++i) {
    {
      std::lock_guard<std::mutex> lock(lanes[i].mutex);
      lanes[i].ending = true;
      lanes[i].sleeping = false;
    }
    lanes[i].wake.notify_one();
  }
  // The pool's threads outlive the lanes; Lane objects must not.
  std::unique_lock<std::mutex> lock(doneMutex);
  doneChanged.wait(lock, [this] { return running == 0; });
  count = 0;
}

void WriteLanes::Lane::Run() {
  for (;;) {
    Task* chain = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (head == nullptr && !ending) {
        sleeping = true;
        unwoken = 0;
        wake.wait(lock, [this] { return !sleeping; });
      }
      if (head == nullptr) {
        if (ending) break;
        continue;
      }
      // All that is queued, at one hold of the lock.
      chain = head;
      head = tail = nullptr;
    }
    while (chain != nullptr) {
      Task* task = chain;
      // Read before the task is done: then its owner may free it.
      chain = task->queued;
      if (owner->dropping.load(std::memory_order_acquire)) {
        task->Skip();
      } else {
        task->Run(index);
      }
      task->done.store(true, std::memory_order_release);
      owner->TellDone(task);
    }
  }
  // Told under the lock: once Finish sees the count fall, nothing here is
  // touched again.
  std::lock_guard<std::mutex> lock(owner->doneMutex);
  --owner->running;
  owner->doneChanged.notify_all();
}

}  // namespace rotpack
