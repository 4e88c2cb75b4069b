#include "archive/streams/batch_block_reader.h"

#include <string.h>

#include <new>

namespace rotpack {

BatchBlockReader::~BatchBlockReader() {
  delete[] archiveBlock;
  delete[] plainBlock;
}

bool BatchBlockReader::Prepare() {
  archiveBlock = new (std::nothrow) uint8_t[kChunkLead + kChunkBytes + kChunkSlack];
  plainBlock = new (std::nothrow) uint8_t[kChunkLead + kChunkBytes + kChunkSlack];
  if (archiveBlock == nullptr || plainBlock == nullptr) return false;
  chunk = archiveBlock + kChunkLead;
  plainChunk = plainBlock + kChunkLead;
  schedule.Make(keyStream.Bytes(), keyStream.Length(), false);
  return true;
}

uint32_t BatchBlockReader::Next(const uint8_t** bytes) {
  const uint32_t done = Fill(plainChunk);
  if (done > 0) *bytes = plainChunk;
  return done;
}

uint32_t BatchBlockReader::Fill(uint8_t* plain) {
  if (atEnd) return 0;
  // Keep the start of an unfinished block, then fill the chunk behind it
  // until at least one whole block is there or the source ends (a pipe may
  // hand out a few bytes at a time).
  memmove(chunk, chunk + runEnd, tail);
  uint32_t filled = tail;
  uint32_t done = 0;
  for (;;) {
    const uint32_t got = source.Read(chunk + filled, kChunkBytes - filled);
    filled += got;
    done = schedule.RotateBlocks(chunk, plain, filled);
    if (done > 0 || got == 0 || filled == kChunkBytes) break;
  }
  runEnd = done;
  tail = filled - done;
  if (done == 0) {
    // Fewer bytes than a block can only mean the archive ended.
    atEnd = true;
    endedInsideBlock = filled > 0;
    return 0;
  }
  consumed += done;
  return done;
}

}  // namespace rotpack
