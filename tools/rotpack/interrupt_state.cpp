#include <atomic>
#include <chrono>
#include <thread>

#include "interrupt_state.h"
#include "os/os.h"

namespace rotpack::tool::os {

namespace {
std::atomic<int> cancellableDepth{0};
std::atomic<int> interruptStatus{0};
// How long stopped work may take to clean up before the process ends anyway.
constexpr auto kGrace = std::chrono::seconds(10);
}  // namespace

Cancellable::Cancellable() { ++cancellableDepth; }
Cancellable::~Cancellable() { --cancellableDepth; }

bool Interrupted() { return interruptStatus.load() != 0; }
int InterruptStatus() { return interruptStatus.load(); }

bool AskToStop(int status) {
  interruptStatus.store(status);
  if (cancellableDepth.load() == 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + kGrace;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace rotpack::tool::os
