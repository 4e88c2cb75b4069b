// The counting and failing behind the fault seam, shared by both backends:
// each backend's wrappers ask Trip whether their call is the one to fail.
#ifndef ROTPACK_PLATFORM_FAULT_COUNTER_H
#define ROTPACK_PLATFORM_FAULT_COUNTER_H

#include <stdint.h>

#include <atomic>

#include "platform/fault_seam.h"

namespace rotpack::platform::fault {

class FaultCounter final {
 public:
  void Arm(CallKind kind, uint64_t nth, int error, bool persist) {
    for (auto& count : calls) count.store(0, std::memory_order_relaxed);
    failed.store(0, std::memory_order_relaxed);
    firstFailed.store(static_cast<uint8_t>(CallKind::Any), std::memory_order_relaxed);
    target = kind;
    failAt = nth;
    failWith = error;
    keepFailing = persist;
  }

  // Counts one call of kind; true when it is to fail, with the error to
  // report in *error.
  bool Trip(CallKind kind, int* error) {
    const uint64_t all = calls[Index(CallKind::Any)].fetch_add(1, std::memory_order_relaxed) + 1;
    const uint64_t own = calls[Index(kind)].fetch_add(1, std::memory_order_relaxed) + 1;
    if (failAt == 0) return false;
    const uint64_t seen = target == CallKind::Any ? all : target == kind ? own : 0;
    if (seen == 0 || seen < failAt || (seen > failAt && !keepFailing)) return false;
    if (failed.fetch_add(1, std::memory_order_relaxed) == 0) {
      firstFailed.store(static_cast<uint8_t>(kind), std::memory_order_relaxed);
    }
    *error = failWith;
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
  CallKind target = CallKind::Any;
  uint64_t failAt = 0;
  int failWith = 0;
  bool keepFailing = false;
};

}  // namespace rotpack::platform::fault

#endif
