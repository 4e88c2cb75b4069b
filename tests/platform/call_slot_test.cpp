// A slot of a backend's table of system calls: swapped and restored while
// other threads call through it, every call runs one whole function.
#include "platform/call_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using rotpack::platform::CallSlot;

// Relaxed counting is enough for these totals, because the threaded test reads them only after
// joining its callers.
std::atomic<long> systemCalls{0};
std::atomic<long> wrapperCalls{0};

int System(int value) {
  systemCalls.fetch_add(1, std::memory_order_relaxed);
  return value + 1;
}
int Wrapper(int value) {
  wrapperCalls.fetch_add(1, std::memory_order_relaxed);
  // Adds 2 where System adds 1, so a result tells which function ran.
  return value + 2;
}

TEST(CallSlot, SwapGivesWhatStoodThereAndRestorePutsTheSystemBack) {
  CallSlot<int (*)(int)> slot(System);
  EXPECT_EQ(slot(1), 2);
  EXPECT_EQ(slot.Swap(Wrapper), &System);
  EXPECT_EQ(slot(1), 3);
  EXPECT_EQ(slot.System(), &System);
  // Swap returns the function just replaced, here the Wrapper from the first swap, while System()
  // still gives the original.
  EXPECT_EQ(slot.Swap(Wrapper), &Wrapper);
  slot.Restore();
  EXPECT_EQ(slot(1), 2);
}

TEST(CallSlot, CallsInFlightRunOneFunctionWhileTheSlotIsSwapped) {
  CallSlot<int (*)(int)> slot(System);
  // The counters are shared by the whole program, and the other test adds to them as well.
  systemCalls = 0;
  wrapperCalls = 0;
  constexpr int kThreads = 4;
  constexpr long kCallsEach = 20000;
  std::atomic<bool> go{false};
  std::atomic<long> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&] {
      // Callers wait here so that their calls overlap the swaps below.
      while (!go.load()) {
      }
      for (long i = 0; i < kCallsEach; ++i) {
        const int result = slot(10);
        if (result != 11 && result != 12) wrong.fetch_add(1);
      }
    });
  }
  go = true;
  for (int swap = 0; swap < 2000; ++swap) {
    slot.Swap(Wrapper);
    slot.Restore();
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
  // 4 * 20000 = 80000 calls, each counted once, so none was lost or ran both functions.
  EXPECT_EQ(systemCalls.load() + wrapperCalls.load(), kThreads * kCallsEach);
}

}  // namespace
