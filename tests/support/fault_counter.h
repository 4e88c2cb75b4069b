// The counting and failing behind the fault seam (fault_seam.cpp), shared by
// both backends' wrappers (fault_seam_posix.cpp, fault_seam_win32.cpp): each
// wrapper asks Trip whether its call is the one to fail. Every field is
// atomic, so that calls on several threads count and trip without a race.
#ifndef ROTPACK_TESTS_SUPPORT_FAULT_COUNTER_H
#define ROTPACK_TESTS_SUPPORT_FAULT_COUNTER_H

#include <stdint.h>

#include <atomic>

#include "support/fault_seam.h"

namespace rotpack::platform::fault {

class FaultCounter final {
 public:
  void Arm(CallKind kind, uint64_t nth, int error, bool persist) {
    for (auto& count : calls) count.store(0, std::memory_order_relaxed);
    failed.store(0, std::memory_order_relaxed);
    firstFailed.store(static_cast<uint8_t>(CallKind::Any), std::memory_order_relaxed);
    target.store(kind, std::memory_order_relaxed);
    failAt.store(nth, std::memory_order_relaxed);
    failWith.store(error, std::memory_order_relaxed);
    keepFailing.store(persist, std::memory_order_relaxed);
  }

  // Counts one call of kind; true when it is to fail, with the error to
  // report in *error.
  bool Trip(CallKind kind, int* error) {
    const uint64_t all = calls[Index(CallKind::Any)].fetch_add(1, std::memory_order_relaxed) + 1;
    const uint64_t own = calls[Index(kind)].fetch_add(1, std::memory_order_relaxed) + 1;
    const uint64_t at = failAt.load(std::memory_order_relaxed);
    if (at == 0) return false;
    const CallKind aim = target.load(std::memory_order_relaxed);
    const uint64_t seen = aim == CallKind::Any ? all : aim == kind ? own : 0;
    if (seen == 0 || seen < at || (seen > at && !keepFailing.load(std::memory_order_relaxed))) {
      return false;
    }
    if (failed.fetch_add(1, std::memory_order_relaxed) == 0) {
      firstFailed.store(static_cast<uint8_t>(kind), std::memory_order_relaxed);
    }
    *error = failWith.load(std::memory_order_relaxed);
    return true;
  }

  uint64_t Calls(CallKind kind) const { return calls[Index(kind)].load(std::memory_order_relaxed); }
  uint64_t Failed() const { return failed.load(std::memory_order_relaxed); }
  CallKind FailedKind() const {
    return static_cast<CallKind>(firstFailed.load(std::memory_order_relaxed));
  }

 private:
  static int Index(CallKind kind) { return static_cast<int>(kind); }

  std::atomic<uint64_t> calls[kCallKinds] = {};
  std::atomic<uint64_t> failed{0};
  std::atomic<uint8_t> firstFailed{static_cast<uint8_t>(CallKind::Any)};
  std::atomic<CallKind> target{CallKind::Any};
  std::atomic<uint64_t> failAt{0};
  std::atomic<int> failWith{0};
  std::atomic<bool> keepFailing{false};
};

// The one counter the wrappers trip.
FaultCounter& Faults();

// Puts the backend's wrappers into its table of system calls (wrap) or the
// system's functions back; one file per backend defines it.
void PutWrappers(bool wrap);

template <typename Slot, typename Function>
void Put(Slot& slot, Function wrapper, bool wrap) {
  if (wrap) {
    slot.Swap(wrapper);
  } else {
    slot.Restore();
  }
}

}  // namespace rotpack::platform::fault

#endif
