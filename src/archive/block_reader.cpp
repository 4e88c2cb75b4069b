#include "archive/block_reader.h"

#include <string.h>

#include <new>

namespace rotpack {

namespace {
// Archive bytes read and unscrambled at a time on the own-rotator path.
constexpr uint32_t kChunkBytes = 256 * 1024;
// Room before and behind the chunk for the wide reads and writes of blocks
// near its ends.
constexpr uint32_t kChunkLead = 8;
constexpr uint32_t kChunkSlack = 64;
}  // namespace

BlockReader::BlockReader(IRotator& boundRotator, bool rotatorIsOwn, KeyStream& key,
                         platform::File* archiveFile)
    : rotator(boundRotator), keyStream(key), archive(archiveFile), fast(rotatorIsOwn) {}

BlockReader::~BlockReader() {
  delete[] archiveBlock;
  delete[] plainBlock;
}

bool BlockReader::Prepare() {
  if (!fast) return true;
  archiveBlock = new (std::nothrow) uint8_t[kChunkLead + kChunkBytes + kChunkSlack];
  plainBlock = new (std::nothrow) uint8_t[kChunkLead + kChunkBytes + kChunkSlack];
  if (archiveBlock == nullptr || plainBlock == nullptr) return false;
  chunk = archiveBlock + kChunkLead;
  plainChunk = plainBlock + kChunkLead;
  schedule.Make(keyStream.Bytes(), keyStream.Length(), false);
  return true;
}

uint32_t BlockReader::Next(const uint8_t** bytes) {
  if (atEnd) return 0;
  if (!fast) {
    const BlockStep pass = keyStream.NextBlock(&rotator);
    const uint32_t got = platform::ReadBytes(archive, block, pass.blockLength);
    if (got < pass.blockLength) {
      atEnd = true;
      endedInsideBlock = got > 0;
      return 0;
    }
    rotator.RotateLeft(block, static_cast<int32_t>(pass.blockLength),
                       static_cast<int32_t>(pass.rotationAmount));
    *bytes = block;
    return pass.blockLength;
  }

  // Keep the start of an unfinished block, then fill the chunk behind it.
  memmove(chunk, chunk + runEnd, tail);
  const uint32_t got = platform::ReadBytes(archive, chunk + tail, kChunkBytes - tail);
  const uint32_t filled = tail + got;
  const uint32_t done = schedule.RotateBlocks(chunk, plainChunk, filled);
  runEnd = done;
  tail = filled - done;
  if (done == 0) {
    // Fewer bytes than a block can only mean the archive ended.
    atEnd = true;
    endedInsideBlock = filled > 0;
    return 0;
  }
  *bytes = plainChunk;
  return done;
}

}  // namespace rotpack
