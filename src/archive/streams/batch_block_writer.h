// The block writer for this library's own rotator: plain bytes collect in a
// chunk, whose whole blocks the key schedule rotates in one run into a
// second chunk that is written at once. No call reaches the rotator. With
// write-behind, the scrambled chunks go to a writing thread of their own,
// so that the next chunk is filled and rotated while one is written.
#ifndef ROTPACK_ARCHIVE_STREAMS_BATCH_BLOCK_WRITER_H
#define ROTPACK_ARCHIVE_STREAMS_BATCH_BLOCK_WRITER_H

#include <stdint.h>

#include "archive/streams/block_writer.h"
#include "archive/streams/byte_sink.h"
#include "archive/streams/write_behind.h"
#include "scramble/key_schedule.h"
#include "scramble/key_stream.h"

namespace rotpack {

class BatchBlockWriter final : public BlockWriter {
 public:
  BatchBlockWriter(KeyStream& keyStream, ByteSink& sink)
      : keyStream(keyStream), sink(sink), writeBehind(sink) {}
  ~BatchBlockWriter() override;

  bool Prepare() override;
  void Begin() override;
  void Put(const uint8_t* bytes, uint32_t count) override;
  uint8_t* Room(uint32_t* room) override;
  void Commit(uint32_t count) override;
  void Finish() override;

  // Before Prepare: write the scrambled chunks on a thread of their own,
  // through a few circulating chunks. Without a thread or the memory for
  // them, the chunks are written on the caller's thread as without it.
  void WriteBehindThread() { wantWriteBehind = true; }

 private:
  void ScrambleRuns();
  void FlushRuns();

  KeyStream& keyStream;
  ByteSink& sink;
  WriteBehind writeBehind;
  bool wantWriteBehind = false;
  bool writingBehind = false;
  KeySchedule schedule;
  // chunk[0, filled) waits to be rotated, a whole chunk at a time; while it
  // is written out, the blocks of chunk[0, scrambled) are rotated into
  // scrambledChunk, and chunk[scrambled, filled) is the start of the next
  // block.
  uint8_t* chunk = nullptr;
  uint8_t* scrambledChunk = nullptr;
  uint8_t* plainBlock = nullptr;      // the allocations the chunks lie in
  uint8_t* scrambledBlock = nullptr;  // null while writing behind
  uint32_t filled = 0;
  uint32_t scrambled = 0;
};

}  // namespace rotpack

#endif
