// Closes replaced old files behind the writer. An old file the held-file
// check opened stays open across the rename over it, so the rename no
// longer frees it; its last close does, and that close (which may wait for
// the device to discard the blocks it frees) is run on a thread of its own
// while the next files are made. What is kept open is bounded: beyond
// kMostKept the check closes the old file at once and the rename frees it,
// as without a closer. Its thread is started with the first old file kept,
// so that an unpack that replaces nothing starts none. Every file handed
// over is closed by Finish.
#ifndef ROTPACK_ARCHIVE_UNPACK_OLD_FILE_CLOSER_H
#define ROTPACK_ARCHIVE_UNPACK_OLD_FILE_CLOSER_H

#include <stddef.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "archive/threads/worker_pool.h"
#include "platform/platform.h"

namespace rotpack {

class OldFileCloser final {
 public:
  // Old files open at once, waiting for their rename or their close.
  static constexpr size_t kMostKept = 64;
  // Old files replaced that wait before the thread is woken to close them
  // all; the rest of the bound is room kept while it closes them.
  static constexpr size_t kBatch = 16;
  // Or as soon as the old files waiting hold this much of the disk.
  static constexpr uint64_t kBatchBytes = 1u << 20;

  OldFileCloser() = default;
  ~OldFileCloser() { Finish(); }
  // One that is never allowed to keep: every old file is closed at once,
  // within its rename, as where no closer runs. Shared by any thread.
  static OldFileCloser& AtOnce();
  OldFileCloser(const OldFileCloser&) = delete;
  OldFileCloser& operator=(const OldFileCloser&) = delete;

  // Lets old files be kept from now on, the thread started with the first;
  // false where nothing can be kept. Nothing is kept where the thread
  // cannot be had.
  bool Allow();
  // The held-file check (platform::HeldIn), keeping a file not held open
  // in *kept while there is room. Any thread.
  bool HeldIn(platform::Folder* folder, const char* name, platform::KeptFile* kept);
  // Keeps what stands at name open in *kept (platform::KeepIn) while
  // there is room, so that a rename over it frees nothing. Any thread.
  void Keep(platform::Folder* folder, const char* name, platform::KeptFile* kept);
  // Lets go of *kept (emptying it): closed behind once replaced, else at
  // once. Any thread.
  void LetGo(platform::KeptFile* kept, bool replaced);
  // Waits until every file handed over is closed, and ends the thread.
  void Finish();

 private:
  struct Drain final : PoolJob {
    void Run() override;
    OldFileCloser* owner = nullptr;
  };
  // Takes a place for one more open old file, starting the thread for the
  // first; false when there is none.
  bool Reserve();
  // Starts the thread once, on any thread; whether it runs.
  bool Started();
  void Closed();

  bool allowed = false;
  std::once_flag starting;
  std::atomic<bool> started{false};
  std::optional<WorkerPool> pool;
  Drain drain;
  std::atomic<size_t> kept{0};
  std::mutex mutex;
  platform::KeptFile waiting[kMostKept];
  size_t head = 0;
  size_t count = 0;
  uint64_t waitingBytes = 0;
  bool draining = false;
};

}  // namespace rotpack

#endif
