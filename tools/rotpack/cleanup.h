// Undoing partial output when the tool is interrupted: a command registers
// what it has begun (an archive, a folder it made) for as long as a failure
// would leave it behind.
#ifndef ROTPACK_TOOL_CLEANUP_H
#define ROTPACK_TOOL_CLEANUP_H

#include <functional>

namespace rotpack::tool {

// Runs every registered step, newest first. Called on the interrupt thread,
// right before the process exits.
void RunInterruptCleanup();

class ScopedCleanup {
 public:
  explicit ScopedCleanup(std::function<void()> step);
  // Unregisters the step without running it.
  ~ScopedCleanup();
  ScopedCleanup(const ScopedCleanup&) = delete;
  ScopedCleanup& operator=(const ScopedCleanup&) = delete;

 private:
  unsigned long id_;
};

}  // namespace rotpack::tool

#endif
