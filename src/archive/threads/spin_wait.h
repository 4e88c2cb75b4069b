// A short watch of something another thread is about to finish, before the
// watcher goes to sleep on it: a sleep and a wake cost two switches and a
// signal between cores, far more than a few microseconds of watching.
#ifndef ROTPACK_ARCHIVE_THREADS_SPIN_WAIT_H
#define ROTPACK_ARCHIVE_THREADS_SPIN_WAIT_H

#include <chrono>
#include <mutex>

namespace rotpack {

// How long a watch lasts at most.
inline constexpr std::chrono::microseconds kSpinWatch{30};

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Watches until ready() holds (true) or the watch is over (false).
template <typename Ready>
bool SpinUntil(Ready ready) {
  const auto end = std::chrono::steady_clock::now() + kSpinWatch;
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      if (ready()) return true;
      CpuRelax();
    }
    if (std::chrono::steady_clock::now() >= end) return ready();
  }
}

// Takes mutex, trying it a short while before sleeping for it: for a mutex
// held only briefly at a time, by several threads that take it often.
inline std::unique_lock<std::mutex> LockSpinning(std::mutex& mutex) {
  if (!mutex.try_lock()) {
    const auto end = std::chrono::steady_clock::now() + kSpinWatch / 3;
    for (;;) {
      for (int i = 0; i < 16; ++i) CpuRelax();
      if (mutex.try_lock()) break;
      if (std::chrono::steady_clock::now() >= end) {
        mutex.lock();
        break;
      }
    }
  }
  return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
}

}  // namespace rotpack

#endif
