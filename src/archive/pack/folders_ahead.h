// Folders listed ahead of the tree scan by workers: the folder listings
// (walk/folder_listings.h) of a Pack call with threads. The scan asks for
// each subfolder's listing as soon as it knows it and takes them in its own
// order, depth first; workers list what was asked for in the order it was
// asked, a bounded number at a time, and the scan lists a folder itself when
// it comes to one no worker has begun. The scan builds the folder table as
// one thread would: only who lists a folder changes.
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
  // Listings given to the workers and not yet done.
  static constexpr unsigned kInFlight = 256;
  // Room in the pool's queue: jobs in flight and those the scan claimed
  // that no worker has taken up yet.
  static constexpr unsigned kPoolQueue = 4 * kInFlight;

  FoldersAhead() = default;
  // Every listing was released; waits for the workers, which end.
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
  void Work(Job& job);
  void Refill();
  void Unlink(Job& job);

  std::mutex mutex;
  std::condition_variable listed;  // the job the scan waits for is done
  Job* waitedFor = nullptr;
  // Asked for, not yet given to a worker, oldest first.
  Job* pendingHead = nullptr;
  Job* pendingTail = nullptr;
  unsigned inFlight = 0;
  unsigned heldByPool = 0;  // submitted, not yet taken up by a worker
  bool closing = false;     // the pool is ending: nothing more goes to it
  std::optional<WorkerPool> pool;
};

}  // namespace rotpack

#endif
