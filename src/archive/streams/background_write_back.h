// Starts the write-back of a file being written on a thread of its own, so
// that the writer never waits while the system queues a range for the disk:
// the writing and the disk taking what was written overlap, and the sync at
// the end finds little left to do. Only a hint: a range not started here is
// written by that sync. Ranges go out from a few fixed slots; while all of
// them are still out, the next range grows instead, and the writer goes on.
#ifndef ROTPACK_ARCHIVE_STREAMS_BACKGROUND_WRITE_BACK_H
#define ROTPACK_ARCHIVE_STREAMS_BACKGROUND_WRITE_BACK_H

#include <stdint.h>

#include <atomic>
#include <optional>

#include "archive/threads/worker_pool.h"
#include "platform/platform.h"

namespace rotpack {

class BackgroundWriteBack final {
 public:
  BackgroundWriteBack() = default;
  // Waits for every range handed over, then ends the thread.
  ~BackgroundWriteBack();
  BackgroundWriteBack(const BackgroundWriteBack&) = delete;
  BackgroundWriteBack& operator=(const BackgroundWriteBack&) = delete;

  // Starts the thread, once; false when none can be had, or the system
  // starts no write-back on request (the writer then asks for it itself,
  // where it can).
  bool Start();
  bool Started() const { return pool.has_value(); }
  // The file written from now on, until LetGo.
  void Watch(platform::File* file);
  // The system took count more bytes of the file.
  void Wrote(uint32_t count);
  // Waits until nothing more is started on the file: before it is closed.
  void LetGo();

 private:
  struct Range final : PoolJob {
    void Run() override;
    BackgroundWriteBack* owner = nullptr;
    uint64_t offset = 0;
    uint64_t count = 0;
    std::atomic<bool> out{false};
  };
  // A range this large is handed over: long runs for the disk, little left
  // for the sync at the end.
  static constexpr uint64_t kRangeBytes = 8u << 20;
  static constexpr unsigned kSlots = 4;

  Range ranges[kSlots];
  platform::File* file = nullptr;
  uint64_t written = 0;
  uint64_t handedTo = 0;  // bytes of the file whose write-back was handed over
  unsigned next = 0;
  unsigned long long handed = 0;
  DoneCount started;
  std::optional<WorkerPool> pool;
};

}  // namespace rotpack

#endif
