// Turns the archive back into the plain stream: reads the key stream's blocks
// from a byte source and rotates each left by its amount. One class per
// rotator path, chosen once per call: HostBlockReader makes every key step
// and rotation a call on the bound rotator, one block per pass;
// BatchBlockReader, for this library's own rotator, reads and unscrambles
// long runs from a schedule. The plain bytes are the same.
#ifndef ROTPACK_ARCHIVE_STREAMS_BLOCK_READER_H
#define ROTPACK_ARCHIVE_STREAMS_BLOCK_READER_H

#include <stdint.h>

namespace rotpack {

class BlockReader {
 public:
  virtual ~BlockReader() = default;

  // Gets what reading needs; false without memory.
  virtual bool Prepare() = 0;
  // The next run of plain bytes, one or more whole blocks, valid until the
  // next call; 0 at the end of the archive.
  virtual uint32_t Next(const uint8_t** bytes) = 0;

  // After the end: whether the archive ended inside a block (some but not
  // all of a block's bytes were there).
  bool EndedInsideBlock() const { return endedInsideBlock; }
  // Scrambled bytes taken so far, whole blocks only.
  uint64_t Consumed() const { return consumed; }

 protected:
  BlockReader() = default;
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  bool endedInsideBlock = false;
  bool atEnd = false;
  uint64_t consumed = 0;
};

}  // namespace rotpack

#endif
