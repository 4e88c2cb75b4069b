// Turns the plain stream into the archive file: cuts it into the key stream's
// blocks, rotates each right by its amount and writes it.
//
// With a host's rotator every key step and every block rotation is a call on
// that rotator, in the order the algorithm makes them: a key step before each
// block, and none after the zero-filled last one. With this library's own
// rotator the same blocks come from a precomputed schedule and are rotated in
// large runs; the archive bytes are the same.
#ifndef ROTPACK_ARCHIVE_BLOCK_WRITER_H
#define ROTPACK_ARCHIVE_BLOCK_WRITER_H

#include <rotpack/rotpack.h>
#include <stdint.h>

#include "scramble/key_schedule.h"
#include "platform/platform.h"
#include "scramble/key_stream.h"

namespace rotpack {

class ByteBuffer;

class BlockWriter final {
 public:
  // rotatorIsOwn: rotator is the rotator face of one of this library's
  // Codecs, whose rotation the writer may do itself.
  BlockWriter(ByteBuffer& stagingBuffer, IRotator& rotator, bool rotatorIsOwn,
              KeyStream& keyStream);
  ~BlockWriter();
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Gets what writing needs; false without memory. Call before the archive
  // file is created, so that a failure leaves nothing behind.
  bool Prepare();

  // Takes the first key step; blocks go to archive from now on.
  void Begin(platform::File* archive);

  // Adds plain bytes; every whole block is scrambled and written.
  void Put(const uint8_t* bytes, uint32_t count);
  // Adds count zero bytes.
  void PutZeros(uint64_t count);
  // Adds up to count bytes read from file; returns how many it read, fewer
  // only when the file ended or failed.
  uint64_t PutFromFile(platform::File* file, uint64_t count);

  // Completes the last block with zero bytes and writes it, with no key step
  // after it; then writes out everything still held.
  void Finish();

  // Whether every block so far was staged and written.
  bool Ok() const { return ok; }

 private:
  void EmitStaged();
  void ScrambleRuns();
  void FlushRuns();

  ByteBuffer& staging;
  IRotator& rotator;
  KeyStream& keyStream;
  platform::File* archive = nullptr;
  const bool fast;
  bool ok = true;
  BlockStep step{};  // the next block's, on the host-rotator path

  // Own rotator: plain bytes collect in chunk; the blocks of
  // chunk[0, scrambled) are rotated into scrambledChunk, and
  // chunk[scrambled, filled) is the start of the next block.
  KeySchedule schedule;
  uint8_t* chunk = nullptr;
  uint8_t* scrambledChunk = nullptr;
  uint8_t* plainBlock = nullptr;  // the allocations the chunks lie in
  uint8_t* scrambledBlock = nullptr;
  uint32_t filled = 0;
  uint32_t scrambled = 0;
};

}  // namespace rotpack

#endif
