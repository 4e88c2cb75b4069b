// Turns the plain stream into the archive: cuts it into the key stream's
// blocks, rotates each right by its amount and writes it to a sink. One class
// per rotator path, chosen once per call: HostBlockWriter makes every key
// step and rotation a call on the bound rotator; BatchBlockWriter, for
// this library's own rotator, takes the same blocks from a schedule and
// rotates them in long runs. The archive bytes are the same.
#ifndef ROTPACK_ARCHIVE_STREAMS_BLOCK_WRITER_H
#define ROTPACK_ARCHIVE_STREAMS_BLOCK_WRITER_H

#include <stdint.h>

namespace rotpack {

class BlockWriter {
 public:
  virtual ~BlockWriter() = default;

  // Gets what writing needs; false without memory. Called before anything
  // is created, so that a failure leaves nothing behind.
  virtual bool Prepare() = 0;
  // Takes the first key step; blocks go to the sink from now on.
  virtual void Begin() = 0;
  // Adds plain bytes; every whole block is scrambled and written.
  virtual void Put(const uint8_t* bytes, uint32_t count) = 0;
  // Room for up to *room plain bytes that the caller fills in place (file
  // data read straight into the writer), then hands over with Commit.
  virtual uint8_t* Room(uint32_t* room) = 0;
  virtual void Commit(uint32_t count) = 0;
  // Completes the last block with zero bytes and writes it, with no key step
  // after it; then writes out everything still held.
  virtual void Finish() = 0;

  // Adds count zero bytes.
  void PutZeros(uint64_t count);
  // Whether every block so far was staged and written.
  bool Ok() const { return ok; }

 protected:
  BlockWriter() = default;
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  bool ok = true;
};

}  // namespace rotpack

#endif
