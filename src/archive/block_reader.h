// Turns the archive file back into the plain stream: reads the key stream's
// blocks and rotates each left by its amount.
//
// With a host's rotator, each block is one pass: a key step (a call on the
// rotator), a read of the block's bytes, and a left rotation (another call).
// With this library's own rotator, blocks are read and unscrambled in large
// runs from a precomputed schedule; the plain bytes are the same.
#ifndef ROTPACK_ARCHIVE_BLOCK_READER_H
#define ROTPACK_ARCHIVE_BLOCK_READER_H

#include <rotpack/rotpack.h>
#include <stdint.h>

#include "scramble/key_schedule.h"
#include "platform/platform.h"
#include "scramble/key_stream.h"

namespace rotpack {

class BlockReader final {
 public:
  BlockReader(IRotator& rotator, bool rotatorIsOwn, KeyStream& keyStream, platform::File* archive);
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Gets what reading needs; false without memory.
  bool Prepare();

  // The next run of plain bytes, one or more whole blocks, valid until the
  // next call; 0 at the end of the archive.
  uint32_t Next(const uint8_t** bytes);

  // After the end: whether the archive ended inside a block (some but not
  // all of a block's bytes were there).
  bool EndedInsideBlock() const { return endedInsideBlock; }

 private:
  IRotator& rotator;
  KeyStream& keyStream;
  platform::File* archive;
  const bool fast;
  bool endedInsideBlock = false;
  bool atEnd = false;
  uint8_t block[8] = {};

  // Own rotator: archive bytes are read into chunk and their blocks rotated
  // into plainChunk; chunk[runEnd, runEnd + tail) is the start of a block
  // read last time.
  KeySchedule schedule;
  uint8_t* chunk = nullptr;
  uint8_t* plainChunk = nullptr;
  uint8_t* archiveBlock = nullptr;  // the allocations the chunks lie in
  uint8_t* plainBlock = nullptr;
  uint32_t tail = 0;
  uint32_t runEnd = 0;
};

}  // namespace rotpack

#endif
