// Syncs the file system an unpack writes to on a thread of its own while
// the files are still being made. New small files are written out only by a
// sync: with one sync at the end, the disk would start on them only once
// everything was made. Synced ahead, the disk takes them while the rest is
// created, and the sync at the end finds less left. Only a head start: what
// was made after the last sync here is written by the one at the end, which
// alone lets the unpack say it is done.
#ifndef ROTPACK_ARCHIVE_STREAMS_FILE_SYSTEM_SYNC_AHEAD_H
#define ROTPACK_ARCHIVE_STREAMS_FILE_SYSTEM_SYNC_AHEAD_H

#include <stdint.h>

#include <atomic>
#include <optional>

#include "archive/threads/worker_pool.h"
#include "base/limits.h"

namespace rotpack {

class FileSystemSyncAhead final {
 public:
  FileSystemSyncAhead() = default;
  ~FileSystemSyncAhead() { End(); }
  FileSystemSyncAhead(const FileSystemSyncAhead&) = delete;
  FileSystemSyncAhead& operator=(const FileSystemSyncAhead&) = delete;

  // Starts the thread for the file system of folderPath, once; false when
  // none can be had or the path does not fit (nothing is then synced ahead).
  bool Start(const char* folderPath);
  // A file of size bytes was handed on to be made. Once enough was handed
  // on since the last sync began, and that sync is over, the next begins;
  // none ever waits behind another, and the caller never waits for one.
  void Made(uint64_t size);
  // Waits for the sync still running and ends the thread. False when a sync
  // here failed: the system may tell a failed write-back to the first sync
  // that looks, and only once, so the sync at the end could miss it.
  bool End();

 private:
  struct Sync final : PoolJob {
    void Run() override;
    FileSystemSyncAhead* owner = nullptr;
    std::atomic<bool> out{false};
  };
  // A sync begins once this much was handed on, each file counted as this
  // much more than its bytes (its inode, its entry in its folder, its
  // extent): often enough that the disk is rarely idle, seldom enough that
  // the journal commit each sync costs stays small beside what it writes.
  static constexpr uint64_t kSyncEvery = 4u << 20;
  static constexpr uint64_t kFileCost = 16u << 10;

  char path[kPathCapacity] = {};
  Sync sync;
  uint64_t sinceSync = 0;
  std::atomic<bool> failed{false};
  std::optional<WorkerPool> pool;
};

}  // namespace rotpack

#endif
