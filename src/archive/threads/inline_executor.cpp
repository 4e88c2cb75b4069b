/*
 * Runs a pushed task, or skips it after DropPending; both end done.
 */
#include "archive/threads/inline_executor.h"

namespace rotpack {

void InlineExecutor::Push(unsigned lane, Task* task) {
  if (dropping) {
    task->Skip();
  } else {
    task->Run(lane);
  }
  task->done.store(true, std::memory_order_relaxed);
}

}  // namespace rotpack
