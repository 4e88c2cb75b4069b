// The block reader for this library's own rotator when the call may use more
// than its caller's thread: a pool thread reads the archive and unscrambles
// it a chunk ahead into a few bounded buffers, while the caller decodes and
// writes the chunk before. The plain bytes are those BatchBlockReader
// gives, in the same runs.
#ifndef ROTPACK_ARCHIVE_STREAMS_READ_AHEAD_BLOCK_READER_H
#define ROTPACK_ARCHIVE_STREAMS_READ_AHEAD_BLOCK_READER_H

#include <stdint.h>

#include <condition_variable>
#include <mutex>

#include "archive/streams/batch_block_reader.h"
#include "archive/streams/block_reader.h"
#include "archive/streams/byte_source.h"
#include "archive/threads/worker_pool.h"
#include "scramble/key_stream.h"

namespace rotpack {

class ReadAheadBlockReader final : public BlockReader {
 public:
  // source is read on one of pool's threads only, until the end, a failed
  // read, or the reader goes.
  ReadAheadBlockReader(KeyStream& keyStream, ByteSource& source, WorkerPool& pool)
      : inner(keyStream, source), pool(pool) {}
  // Stops reading ahead and waits for the reading thread to let go.
  ~ReadAheadBlockReader() override;

  // False without memory, or when the pool has no thread to read on.
  bool Prepare() override;
  uint32_t Next(const uint8_t** bytes) override;

 private:
  static constexpr unsigned kSlots = 8;
  static constexpr uint32_t kSlotBytes =
      BatchBlockReader::kChunkLead + BatchBlockReader::kChunkBytes + BatchBlockReader::kChunkSlack;

  struct Reading final : PoolJob {
    void Run() override { owner->ReadAhead(); }
    ReadAheadBlockReader* owner = nullptr;
  };
  void ReadAhead();
  uint8_t* Plain(uint64_t serial) const {
    return slots[serial % kSlots] + BatchBlockReader::kChunkLead;
  }

  BatchBlockReader inner;  // used by the reading thread alone
  WorkerPool& pool;
  Reading reading;
  uint8_t* slots[kSlots] = {};
  uint32_t counts[kSlots] = {};

  std::mutex mutex;
  std::condition_variable changed;
  uint64_t produced = 0;  // chunks ready, from the start
  uint64_t taken = 0;     // chunks handed out
  uint64_t released = 0;  // chunks whose slots may be filled again
  bool readingDone = false;
  bool readerRunning = false;
  bool readerWaiting = false;  // for room: every slot holds a chunk not yet done with
  bool stopping = false;
};

}  // namespace rotpack

#endif
