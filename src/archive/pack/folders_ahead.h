// Folders listed ahead of the tree scan by workers: the folder listings
// (walk/folder_listings.h) of a Pack call with threads. The scan asks for
// each subfolder's listing as soon as it knows it and takes them in its own
// order, depth first; workers list what was asked for in the order it was
// asked, and the scan lists a folder itself when it comes to one no worker
// has begun. The scan builds the folder table as one thread would: only who
// lists a folder changes.
//
// A worker costs little: it is woken only once a few folders wait (the scan
// lists the others itself, without a hand-off), goes from folder to folder
// while any wait, and wakes another only while more wait than it can take.
#ifndef ROTPACK_ARCHIVE_PACK_FOLDERS_AHEAD_H
#define ROTPACK_ARCHIVE_PACK_FOLDERS_AHEAD_H

#include <condition_variable>
#include <mutex>
#include <optional>

#include "archive/threads/worker_pool.h"
#include "walk/folder_listings.h"

namespace rotpack {

class FoldersAhead final : public FolderListings {
 public:
  // Folders waiting before a sleeping worker is woken for them.
  static constexpr unsigned kWakeAt = 8;

  FoldersAhead() = default;
  // Every listing was released; stops the workers and waits for them.
  ~FoldersAhead();
  FoldersAhead(const FoldersAhead&) = delete;
  FoldersAhead& operator=(const FoldersAhead&) = delete;

  // Starts the workers; false when none could be had (the scan then lists
  // every folder itself).
  bool Start(unsigned workers);

  ListedFolder* Ahead(const char* path) override;
  ListedFolder& Take(ListedFolder* folder) override;
  void Release(ListedFolder* folder) override;

 private:
  struct Job;
  struct Worker final : PoolJob {
    void Run() override { owner->Work(); }
    FoldersAhead* owner = nullptr;
  };
  static constexpr unsigned kMaxWorkers = 64;

  // A worker's loop: the oldest folder waiting, listed, until the end.
  void Work();
  // Under the mutex: whether a sleeping worker is to be woken (once the
  // mutex is let go), enough folders waiting for it; counts it woken.
  bool WakeIfWaiting();
  void Unlink(Job& job);

  std::mutex mutex;
  std::condition_variable wake;    // folders wait, or the end came
  std::condition_variable listed;  // the folder the scan waits for is done
  Job* waitedFor = nullptr;
  // Asked for, not yet begun, oldest first.
  Job* pendingHead = nullptr;
  Job* pendingTail = nullptr;
  unsigned pending = 0;
  unsigned sleeping = 0;  // workers waiting for folders
  unsigned woken = 0;     // of those, told to wake and not yet awake
  bool closing = false;
  Worker workers[kMaxWorkers];
  std::optional<WorkerPool> pool;
};

}  // namespace rotpack

#endif
