// One slot of a backend's table of system calls: the system's own function,
// and the function that calls through the slot reach now (the system's,
// unless a test has put a wrapper there).
//
// Threads: a slot may be swapped or restored at any time, also while other
// threads call through it. Each call loads the slot once and runs either the
// old or the new function to its end, so a function swapped in must stay
// callable for the rest of the process (a plain function, never a lambda
// holding state that goes away). Swapping several slots is one swap after
// another, not one step: a call on another thread meanwhile may find some
// slots swapped and others not yet. Whatever a swapped-in function reads
// (a test's counters) is to be set before the swap: the swap publishes it.
#ifndef ROTPACK_PLATFORM_CALL_SLOT_H
#define ROTPACK_PLATFORM_CALL_SLOT_H

#include <atomic>

namespace rotpack::platform {

template <typename Function>
class CallSlot {
 public:
  // Constant: a table of slots is filled before any code runs.
  constexpr CallSlot(Function system) : system(system), current(system) {}
  CallSlot(const CallSlot&) = delete;
  CallSlot& operator=(const CallSlot&) = delete;

  template <typename... Arguments>
  auto operator()(Arguments... arguments) const {
    return current.load(std::memory_order_acquire)(arguments...);
  }

  // The system's own function, for a wrapper to pass a call on to.
  Function System() const { return system; }
  // Puts replacement in the slot; gives what stood there.
  Function Swap(Function replacement) {
    return current.exchange(replacement, std::memory_order_acq_rel);
  }
  // Puts the system's function back.
  void Restore() { current.store(system, std::memory_order_release); }

 private:
  const Function system;
  std::atomic<Function> current;
};

}  // namespace rotpack::platform

#endif
