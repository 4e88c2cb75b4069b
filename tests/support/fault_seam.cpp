// The fault seam's switch and counts, the same for both backends; the
// wrappers themselves are in fault_seam_posix.cpp and fault_seam_win32.cpp.
#include "support/fault_seam.h"

#include "support/fault_counter.h"

namespace rotpack::platform::fault {

FaultCounter& Faults() {
  static FaultCounter faults;
  return faults;
}

// The counter is set before the wrappers go in: putting them in publishes
// it to every thread that calls through them.
void Arm(CallKind kind, uint64_t nth, int error, bool persist) {
  Faults().Arm(kind, nth, error, persist);
  PutWrappers(true);
}
void Disarm() { PutWrappers(false); }
uint64_t Calls(CallKind kind) { return Faults().Calls(kind); }
uint64_t Failed() { return Faults().Failed(); }
CallKind FailedKind() { return Faults().FailedKind(); }

}  // namespace rotpack::platform::fault
