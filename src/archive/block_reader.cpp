#include "archive/block_reader.h"

#include <string.h>

#include <new>

#include "scramble/rotation.h"

namespace rotpack {

namespace {
// Archive bytes read and unscrambled at a time on the own-rotator path.
constexpr uint32_t kChunkBytes = 256 * 1024;
}  // namespace

BlockReader::BlockReader(IRotator& boundRotator, bool rotatorIsOwn, KeyStream& key,
                         platform::File* archiveFile)
    : rotator(boundRotator),
      keyStream(key),
      archive(archiveFile),
      fast(rotatorIsOwn) {}

BlockReader::~BlockReader() { delete[] chunk; }

bool BlockReader::Prepare() {
  if (!fast) return true;
  chunk = new (std::nothrow) uint8_t[kChunkBytes];
  if (chunk == nullptr) return false;
  schedule.Make(keyStream.Bytes(), keyStream.Length());
  step = schedule.Next();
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
  uint32_t done = 0;
  while (filled - done >= step.blockLength) {
    RotateBits(chunk + done, static_cast<int32_t>(step.blockLength),
               -static_cast<int32_t>(step.rotationAmount));
    done += step.blockLength;
    step = schedule.Next();
  }
  runEnd = done;
  tail = filled - done;
  if (done == 0) {
    // Fewer bytes than a block can only mean the archive ended.
    atEnd = true;
    endedInsideBlock = filled > 0;
    return 0;
  }
  *bytes = chunk;
  return done;
}

}  // namespace rotpack
