#include "archive/unpack/old_file_closer.h"

namespace rotpack {

OldFileCloser& OldFileCloser::AtOnce() {
  static OldFileCloser none;
  return none;
}

bool OldFileCloser::Allow() {
  // Where nothing is kept, the rename frees the old file as it always did.
  if (!platform::CanKeepOld()) return false;
  drain.owner = this;
  allowed = true;
  return true;
}

bool OldFileCloser::Started() {
  if (started.load(std::memory_order_acquire)) return true;
  std::call_once(starting, [this] {
    pool.emplace(1, 1);
    if (pool->Threads() > 0) {
      started.store(true, std::memory_order_release);
    } else {
      pool.reset();
    }
  });
  return started.load(std::memory_order_acquire);
}

bool OldFileCloser::HeldIn(platform::Folder* folder, const char* name, platform::KeptFile* kept) {
  LetGo(kept, false);
  if (!Reserve()) return platform::HeldIn(folder, name);
  const bool held = platform::HeldIn(folder, name, kept);
  if (kept->Empty()) Closed();
  return held;
}

void OldFileCloser::Keep(platform::Folder* folder, const char* name, platform::KeptFile* kept) {
  LetGo(kept, false);
  if (!Reserve()) return;
  platform::KeepIn(folder, name, kept);
  if (kept->Empty()) Closed();
}

// A place is taken before a file is opened, so that no more than kMostKept
// are ever open.
bool OldFileCloser::Reserve() {
  if (!allowed || !Started()) return false;
  size_t now = kept.load(std::memory_order_relaxed);
  while (now < kMostKept && !kept.compare_exchange_weak(now, now + 1, std::memory_order_relaxed)) {
  }
  return now < kMostKept;
}

void OldFileCloser::LetGo(platform::KeptFile* kept, bool replaced) {
  if (kept->Empty()) return;
  // A file is kept only while the thread runs.
  if (!replaced || !started.load(std::memory_order_relaxed)) {
    platform::CloseKept(kept);
    Closed();
    return;
  }
  bool submit = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Never full: no more are kept than it holds (Reserve).
    waiting[(head + count) % kMostKept] = *kept;
    ++count;
    waitingBytes =
        kept->bytes > UINT64_MAX - waitingBytes ? UINT64_MAX : waitingBytes + kept->bytes;
    // The thread is woken for a batch, not for each file: a wake per file
    // costs the writer more than the close it moves off it (two context
    // switches where both share a core). But the space old files hold is
    // not held back long: a batch ends at kBatchBytes.
    submit = !draining && (count >= kBatch || waitingBytes >= kBatchBytes);
    if (submit) draining = true;
  }
  kept->handle = -1;
  kept->bytes = 0;
  if (submit && !pool->Submit(&drain)) drain.Run();
}

void OldFileCloser::Closed() { kept.fetch_sub(1, std::memory_order_relaxed); }

void OldFileCloser::Drain::Run() {
  // Takes every file waiting at once, and closes them outside the lock.
  platform::KeptFile files[kMostKept];
  for (;;) {
    size_t taken = 0;
    {
      std::lock_guard<std::mutex> lock(owner->mutex);
      if (owner->count == 0) {
        owner->draining = false;
        return;
      }
      for (; taken < owner->count; ++taken) {
        files[taken] = owner->waiting[(owner->head + taken) % kMostKept];
      }
      owner->head = (owner->head + taken) % kMostKept;
      owner->count = 0;
      owner->waitingBytes = 0;
    }
    for (size_t i = 0; i < taken; ++i) {
      platform::CloseKept(&files[i]);
      owner->Closed();
    }
  }
}

void OldFileCloser::Finish() {
  // The pool runs the drain still queued before its thread ends.
  started.store(false, std::memory_order_relaxed);
  pool.reset();
  if (count > 0) drain.Run();
}

}  // namespace rotpack
