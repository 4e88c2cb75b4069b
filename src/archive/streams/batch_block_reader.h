// The block reader for this library's own rotator: archive bytes are read in
// chunks and their whole blocks rotated by the key schedule in long runs. No
// call reaches the rotator.
#ifndef ROTPACK_ARCHIVE_STREAMS_BATCH_BLOCK_READER_H
#define ROTPACK_ARCHIVE_STREAMS_BATCH_BLOCK_READER_H

#include <stdint.h>

#include "archive/streams/block_reader.h"
#include "archive/streams/byte_source.h"
#include "scramble/key_schedule.h"
#include "scramble/key_stream.h"

namespace rotpack {

class BatchBlockReader final : public BlockReader {
 public:
  // Archive bytes read and unscrambled at a time.
  static constexpr uint32_t kChunkBytes = 256 * 1024;
  // Room before and behind a chunk for the wide reads and writes of blocks
  // near its ends.
  static constexpr uint32_t kChunkLead = 8;
  static constexpr uint32_t kChunkSlack = 64;

  BatchBlockReader(KeyStream& keyStream, ByteSource& source)
      : keyStream(keyStream), source(source) {}
  ~BatchBlockReader() override;

  bool Prepare() override;
  uint32_t Next(const uint8_t** bytes) override;
  // As Next, unscrambling into plain (kChunkBytes, with kChunkLead bytes
  // before it and kChunkSlack behind, all addressable) instead.
  uint32_t Fill(uint8_t* plain);

 private:
  KeyStream& keyStream;
  ByteSource& source;
  KeySchedule schedule;
  // chunk[runEnd, runEnd + tail) is the start of a block read last time.
  uint8_t* chunk = nullptr;
  uint8_t* plainChunk = nullptr;
  uint8_t* archiveBlock = nullptr;  // the allocations the chunks lie in
  uint8_t* plainBlock = nullptr;
  uint32_t tail = 0;
  uint32_t runEnd = 0;
};

}  // namespace rotpack

#endif
