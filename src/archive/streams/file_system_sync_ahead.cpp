/*
 * Syncs the file system on one worker thread while the caller goes on making files. Start comes
 * first, Made adds up sizes and hands over a sync when enough has gathered, and End waits and
 * tells whether a sync failed.
 */
#include "archive/streams/file_system_sync_ahead.h"

#include "platform/platform.h"
#include "walk/path_builder.h"

namespace rotpack {

bool FileSystemSyncAhead::Start(const char* folderPath) {
  if (pool) return true;
  if (folderPath == nullptr || !CopyPath(path, folderPath)) return false;
  sync.owner = this;
  pool.emplace(1, 1);
  if (pool->Threads() > 0) return true;
  pool.reset();
  return false;
}

void FileSystemSyncAhead::Made(uint64_t size) {
  if (!pool) return;
  sinceSync += size + kFileCost;
  // While a sync is out the sum keeps growing, for a later call to hand over.
  if (sinceSync < kSyncEvery || sync.out.load(std::memory_order_acquire)) return;
  // Set before Submit, since the job may clear it before Submit returns.
  sync.out.store(true, std::memory_order_relaxed);
  if (!pool->Submit(&sync)) {
    sync.out.store(false, std::memory_order_relaxed);
    return;
  }
  sinceSync = 0;
}

bool FileSystemSyncAhead::End() {
  // The pool runs the sync it holds before its thread ends.
  pool.reset();
  return !failed.load(std::memory_order_acquire);
}

void FileSystemSyncAhead::Sync::Run() {
  if (!platform::SyncFileSystem(owner->path)) {
    owner->failed.store(true, std::memory_order_release);
  }
  out.store(false, std::memory_order_release);
}

}  // namespace rotpack
