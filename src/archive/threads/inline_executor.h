// The executor of a call on one thread: each task runs on the caller's
// thread as it is pushed, so nothing waits and nothing is gathered.
#ifndef ROTPACK_ARCHIVE_THREADS_INLINE_EXECUTOR_H
#define ROTPACK_ARCHIVE_THREADS_INLINE_EXECUTOR_H

#include "archive/threads/executor.h"

namespace rotpack {

class InlineExecutor final : public Executor {
 public:
  unsigned Lanes() const override { return 1; }
  bool RunsBehind() const override { return false; }
  void Push(unsigned lane, Task* task) override;
  // A task pushed is done, and what it set is set.
  void Wait(const Task& task) override { (void)task; }
  void WaitWhile(const std::atomic<uint8_t>& cell, uint8_t value) override {
    (void)cell;
    (void)value;
  }
  void DropPending() override { dropping = true; }

 private:
  bool dropping = false;
};

}  // namespace rotpack

#endif
