#include "cleanup.h"

#include <map>
#include <mutex>

namespace rotpack::tool {

namespace {

std::mutex& StepsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<unsigned long, std::function<void()>>& Steps() {
  static std::map<unsigned long, std::function<void()>> steps;
  return steps;
}

unsigned long nextId = 0;

}  // namespace

void RunInterruptCleanup() {
  // Held to the end: the process exits right after, and the main thread must
  // not unregister a step while it runs.
  std::lock_guard<std::mutex> lock(StepsMutex());
  for (auto step = Steps().rbegin(); step != Steps().rend(); ++step) {
    try {
      step->second();
    } catch (...) {
      // The other steps still run.
    }
  }
}

ScopedCleanup::ScopedCleanup(std::function<void()> step) {
  std::lock_guard<std::mutex> lock(StepsMutex());
  id_ = nextId++;
  Steps().emplace(id_, std::move(step));
}

ScopedCleanup::~ScopedCleanup() {
  std::lock_guard<std::mutex> lock(StepsMutex());
  Steps().erase(id_);
}

}  // namespace rotpack::tool
