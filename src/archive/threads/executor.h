// Where the extractor's tasks run. One algorithm, two executors: the write
// lanes run tasks on threads of their own behind the caller, the inline
// executor runs each task on the caller's thread as it is pushed. The
// extractor asks the executor only these few things, so its rules are the
// same whatever the number of threads.
#ifndef ROTPACK_ARCHIVE_THREADS_EXECUTOR_H
#define ROTPACK_ARCHIVE_THREADS_EXECUTOR_H

#include <stdint.h>

#include <atomic>

namespace rotpack {

class Task {
 public:
  // Does the work, on the lane it was pushed to (below the executor's
  // Lanes()); Skip instead once the executor drops what has not begun.
  virtual void Run(unsigned lane) = 0;
  virtual void Skip() = 0;
  bool Done() const { return done.load(std::memory_order_acquire); }

 protected:
  ~Task() = default;

 private:
  friend class WriteLanes;
  friend class InlineExecutor;
  Task* queued = nullptr;
  std::atomic<bool> done{false};
};

class Executor {
 public:
  // The lanes tasks may be pushed to; at least 1.
  virtual unsigned Lanes() const = 0;
  // Whether tasks run behind the caller, on other threads: only then does
  // gathering a file's bytes for a task pay.
  virtual bool RunsBehind() const = 0;
  // Queues task on lane (below Lanes()).
  virtual void Push(unsigned lane, Task* task) = 0;
  // Waits until task is done.
  virtual void Wait(const Task& task) = 0;
  // Waits while cell holds value, for what a task sets before it is done.
  virtual void WaitWhile(const std::atomic<uint8_t>& cell, uint8_t value) = 0;
  // From now on, tasks that have not begun are skipped, not run.
  virtual void DropPending() = 0;

 protected:
  ~Executor() = default;
};

}  // namespace rotpack

#endif
