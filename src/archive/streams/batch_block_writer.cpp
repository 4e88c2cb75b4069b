#include "archive/streams/batch_block_writer.h"

#include <string.h>

#include <new>

namespace rotpack {

namespace {
// Bytes scrambled and written at a time.
constexpr uint32_t kChunkBytes = 1024 * 1024;
// Room before and behind the chunk for the wide reads and writes of blocks
// near its ends, and the zero fill of a last block.
constexpr uint32_t kChunkLead = 8;
constexpr uint32_t kChunkSlack = 72;
// Scrambled chunks circulating between the rotation and the writing thread:
// enough that neither waits for the other at an uneven moment.
constexpr unsigned kWriteBehindChunks = 4;
}  // namespace

BatchBlockWriter::~BatchBlockWriter() {
  delete[] plainBlock;
  delete[] scrambledBlock;
}

bool BatchBlockWriter::Prepare() {
  plainBlock = new (std::nothrow) uint8_t[kChunkLead + kChunkBytes + kChunkSlack];
  if (plainBlock == nullptr) return false;
  chunk = plainBlock + kChunkLead;
  writingBehind = wantWriteBehind &&
                  writeBehind.Start(kWriteBehindChunks, kChunkBytes, kChunkLead, kChunkSlack);
  if (writingBehind) {
    scrambledChunk = writeBehind.Take();
    return true;
  }
  scrambledBlock = new (std::nothrow) uint8_t[kChunkLead + kChunkBytes + kChunkSlack];
  if (scrambledBlock == nullptr) return false;
  scrambledChunk = scrambledBlock + kChunkLead;
  return true;
}

void BatchBlockWriter::Begin() { schedule.Make(keyStream.Bytes(), keyStream.Length(), true); }

void BatchBlockWriter::ScrambleRuns() {
  scrambled +=
      schedule.RotateBlocks(chunk + scrambled, scrambledChunk + scrambled, filled - scrambled);
}

void BatchBlockWriter::FlushRuns() {
  // The chunk is rotated once, whole: small files and names handed over a
  // few bytes at a time would otherwise make short runs, the slow case.
  ScrambleRuns();
  if (scrambled > 0) {
    if (writingBehind) {
      writeBehind.Hand(scrambled);
      scrambledChunk = writeBehind.Take();
    } else if (!sink.Write(scrambledChunk, scrambled)) {
      ok = false;
    }
  }
  const uint32_t rest = filled - scrambled;
  memmove(chunk, chunk + scrambled, rest);
  filled = rest;
  scrambled = 0;
}

void BatchBlockWriter::Put(const uint8_t* bytes, uint32_t count) {
  while (count > 0) {
    const uint32_t room = kChunkBytes - filled;
    const uint32_t take = count < room ? count : room;
    memcpy(chunk + filled, bytes, take);
    filled += take;
    bytes += take;
    count -= take;
    if (filled == kChunkBytes) FlushRuns();
  }
}

uint8_t* BatchBlockWriter::Room(uint32_t* room) {
  *room = kChunkBytes - filled;
  return chunk + filled;
}

void BatchBlockWriter::Commit(uint32_t count) {
  filled += count;
  if (filled == kChunkBytes) FlushRuns();
}

void BatchBlockWriter::Finish() {
  ScrambleRuns();
  const uint32_t rest = filled - scrambled;
  if (rest > 0) {
    // The slack behind the chunk takes the fill of a block that began at its
    // very end.
    const uint32_t blockLength = schedule.Peek().blockLength;
    memset(chunk + filled, 0, blockLength - rest);
    filled = scrambled + blockLength;
    scrambled += schedule.RotateBlocks(chunk + scrambled, scrambledChunk + scrambled, blockLength);
  }
  FlushRuns();
  if (writingBehind && !writeBehind.Wait()) ok = false;
}

}  // namespace rotpack
