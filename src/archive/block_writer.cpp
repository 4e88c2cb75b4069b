#include "archive/block_writer.h"

#include <string.h>

#include <new>

#include "buffer/byte_buffer.h"

namespace rotpack {

namespace {
// Bytes scrambled and written at a time on the own-rotator path.
constexpr uint32_t kChunkBytes = 256 * 1024;
// Room before and behind the chunk for the wide reads and writes of blocks
// near its ends, and the zero fill of a last block.
constexpr uint32_t kChunkLead = 8;
constexpr uint32_t kChunkSlack = 72;
constexpr uint8_t kZeros[64] = {};
}  // namespace

BlockWriter::BlockWriter(ByteBuffer& stagingBuffer, IRotator& boundRotator, bool rotatorIsOwn,
                         KeyStream& key)
    : staging(stagingBuffer), rotator(boundRotator), keyStream(key), fast(rotatorIsOwn) {}

BlockWriter::~BlockWriter() {
  delete[] plainBlock;
  delete[] scrambledBlock;
}

bool BlockWriter::Prepare() {
  if (!fast) return true;
  plainBlock = new (std::nothrow) uint8_t[kChunkLead + kChunkBytes + kChunkSlack];
  scrambledBlock = new (std::nothrow) uint8_t[kChunkLead + kChunkBytes + kChunkSlack];
  if (plainBlock == nullptr || scrambledBlock == nullptr) return false;
  chunk = plainBlock + kChunkLead;
  scrambledChunk = scrambledBlock + kChunkLead;
  return true;
}

void BlockWriter::Begin(platform::File* archiveFile) {
  archive = archiveFile;
  if (fast) {
    schedule.Make(keyStream.Bytes(), keyStream.Length(), true);
  } else {
    step = keyStream.NextBlock(&rotator);
  }
}

void BlockWriter::EmitStaged() {
  uint8_t block[8];
  if (!staging.Read(block, step.blockLength, 1)) {
    ok = false;
    return;
  }
  rotator.RotateRight(block, static_cast<int32_t>(step.blockLength),
                      static_cast<int32_t>(step.rotationAmount));
  if (!platform::WriteBytes(archive, block, step.blockLength)) ok = false;
}

void BlockWriter::ScrambleRuns() {
  scrambled +=
      schedule.RotateBlocks(chunk + scrambled, scrambledChunk + scrambled, filled - scrambled);
}

void BlockWriter::FlushRuns() {
  if (scrambled > 0 && !platform::WriteBytes(archive, scrambledChunk, scrambled)) ok = false;
  const uint32_t rest = filled - scrambled;
  memmove(chunk, chunk + scrambled, rest);
  filled = rest;
  scrambled = 0;
}

void BlockWriter::Put(const uint8_t* bytes, uint32_t count) {
  if (fast) {
    while (count > 0) {
      const uint32_t room = kChunkBytes - filled;
      const uint32_t take = count < room ? count : room;
      memcpy(chunk + filled, bytes, take);
      filled += take;
      bytes += take;
      count -= take;
      ScrambleRuns();
      if (filled == kChunkBytes) FlushRuns();
    }
    return;
  }
  // Host rotator: the staging buffer never holds more than one block.
  while (count > 0) {
    const uint32_t missing = step.blockLength - staging.GetSize();
    const uint32_t take = count < missing ? count : missing;
    // Bytes the staging buffer could not take are a hole in the archive.
    if (!staging.Append(bytes, take, 0)) ok = false;
    bytes += take;
    count -= take;
    if (staging.GetSize() == step.blockLength) {
      EmitStaged();
      step = keyStream.NextBlock(&rotator);
    }
  }
}

void BlockWriter::PutZeros(uint64_t count) {
  while (count > 0) {
    const uint32_t take = count < sizeof kZeros ? static_cast<uint32_t>(count) : sizeof kZeros;
    Put(kZeros, take);
    count -= take;
  }
}

uint64_t BlockWriter::PutFromFile(platform::File* file, uint64_t count) {
  uint64_t done = 0;
  if (fast) {
    // Read straight into the chunk: file data is copied once.
    while (done < count) {
      const uint32_t room = kChunkBytes - filled;
      const uint32_t want = count - done < room ? static_cast<uint32_t>(count - done) : room;
      const uint32_t got = platform::ReadBytes(file, chunk + filled, want);
      filled += got;
      done += got;
      ScrambleRuns();
      if (filled == kChunkBytes) FlushRuns();
      if (got < want) break;
    }
    return done;
  }
  uint8_t piece[4096];
  while (done < count) {
    const uint32_t want = count - done < sizeof piece ? static_cast<uint32_t>(count - done)
                                                      : static_cast<uint32_t>(sizeof piece);
    const uint32_t got = platform::ReadBytes(file, piece, want);
    Put(piece, got);
    done += got;
    if (got < want) break;
  }
  return done;
}

void BlockWriter::Finish() {
  if (fast) {
    const uint32_t rest = filled - scrambled;
    if (rest > 0) {
      // The slack behind the chunk takes the fill of a block that began at
      // its very end.
      const uint32_t blockLength = schedule.Peek().blockLength;
      memset(chunk + filled, 0, blockLength - rest);
      filled = scrambled + blockLength;
      scrambled +=
          schedule.RotateBlocks(chunk + scrambled, scrambledChunk + scrambled, blockLength);
    }
    FlushRuns();
    return;
  }
  const uint32_t rest = staging.GetSize();
  if (rest == 0) return;
  if (!staging.Append(kZeros, step.blockLength - rest, 0)) {
    ok = false;
    return;
  }
  EmitStaged();
}

}  // namespace rotpack
