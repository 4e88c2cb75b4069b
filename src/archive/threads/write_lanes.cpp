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
  {
    std::lock_guard<std::mutex> lock(target.mutex);
    if (target.tail == nullptr) {
      target.head = task;
    } else {
      target.tail->queued = task;
    }
    target.tail = task;
  }
  target.wake.notify_one();
}

void WriteLanes::Wait(const Task& task) {
  if (task.Done()) return;
  std::unique_lock<std::mutex> lock(doneMutex);
  doneChanged.wait(lock, [&task] { return task.Done(); });
}

void WriteLanes::WaitWhile(const std::atomic<uint8_t>& cell, uint8_t value) {
  // What a task sets before it is done is seen by the time it is done.
  auto changed = [&] { return cell.load(std::memory_order_acquire) != value; };
  if (changed()) return;
  std::unique_lock<std::mutex> lock(doneMutex);
  doneChanged.wait(lock, changed);
}

void WriteLanes::Finish() {
  for (unsigned i = 0; i < count; ++i) {
    {
      std::lock_guard<std::mutex> lock(lanes[i].mutex);
      lanes[i].ending = true;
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
    Task* task = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait(lock, [this] { return ending || head != nullptr; });
      if (head == nullptr) break;
      task = head;
      head = task->queued;
      if (head == nullptr) tail = nullptr;
    }
    if (owner->dropping.load(std::memory_order_acquire)) {
      task->Skip();
    } else {
      task->Run(index);
    }
    {
      std::lock_guard<std::mutex> lock(owner->doneMutex);
      task->done.store(true, std::memory_order_release);
    }
    owner->doneChanged.notify_all();
  }
  // Told under the lock: once Finish sees the count fall, nothing here is
  // touched again.
  std::lock_guard<std::mutex> lock(owner->doneMutex);
  --owner->running;
  owner->doneChanged.notify_all();
}

}  // namespace rotpack
