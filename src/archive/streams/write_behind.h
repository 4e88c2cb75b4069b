// Writes chunks to a sink on a thread of its own, in the order they are
// handed over, while the caller fills and scrambles the next ones: the
// archive's writing overlaps the work that makes its bytes. A few buffers
// circulate; the caller waits only when all of them are still being written.
#ifndef ROTPACK_ARCHIVE_STREAMS_WRITE_BEHIND_H
#define ROTPACK_ARCHIVE_STREAMS_WRITE_BEHIND_H

#include <stdint.h>

#include <atomic>
#include <optional>

#include "archive/streams/byte_sink.h"
#include "archive/threads/worker_pool.h"

namespace rotpack {

class WriteBehind final {
 public:
  explicit WriteBehind(ByteSink& sink) : sink(sink) {}
  // Waits for every write handed over, then ends the thread.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Makes count buffers of bytes each, with lead bytes addressable before
  // and slack bytes behind every one, and starts the writing thread. False
  // when either cannot be had: nothing is then started or kept.
  bool Start(unsigned count, uint32_t bytes, uint32_t lead, uint32_t slack);
  // The next buffer to fill, once the write that last used it is done.
  uint8_t* Take();
  // Queues the first count bytes of the buffer last taken for writing.
  void Hand(uint32_t count);
  // Waits for every write handed over; false once any of them failed.
  bool Wait();

 private:
  struct Slot final : PoolJob {
    void Run() override;
    WriteBehind* owner = nullptr;
    uint8_t* block = nullptr;  // the allocation
    uint8_t* data = nullptr;   // its usable start
    uint32_t count = 0;
  };

  void Release();

  ByteSink& sink;
  Slot* slots = nullptr;
  unsigned slotCount = 0;
  unsigned long long handed = 0;
  DoneCount written;
  // Once a write failed the rest are not tried: the archive is lost anyway.
  std::atomic<bool> failed{false};
  std::optional<WorkerPool> pool;
};

}  // namespace rotpack

#endif
