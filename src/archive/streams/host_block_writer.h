// The block writer for a host's rotator: every key step and every block
// rotation is a call on that rotator, in the order the format makes them (a
// key step before each block, none after the zero-filled last one), and the
// staging buffer never holds more than one block.
#ifndef ROTPACK_ARCHIVE_STREAMS_HOST_BLOCK_WRITER_H
#define ROTPACK_ARCHIVE_STREAMS_HOST_BLOCK_WRITER_H

#include <rotpack/rotpack.h>
#include <stdint.h>

#include "archive/streams/block_writer.h"
#include "archive/streams/byte_sink.h"
#include "scramble/key_stream.h"

namespace rotpack {

class ByteBuffer;

class HostBlockWriter final : public BlockWriter {
 public:
  HostBlockWriter(ByteBuffer& stagingBuffer, IRotator& rotator, KeyStream& keyStream,
                  ByteSink& sink)
      : staging(stagingBuffer), rotator(rotator), keyStream(keyStream), sink(sink) {}

  bool Prepare() override { return true; }
  void Begin() override;
  void Put(const uint8_t* bytes, uint32_t count) override;
  uint8_t* Room(uint32_t* room) override;
  void Commit(uint32_t count) override { Put(piece, count); }
  void Finish() override;

 private:
  void EmitStaged();

  ByteBuffer& staging;
  IRotator& rotator;
  KeyStream& keyStream;
  ByteSink& sink;
  BlockStep step{};  // the next block's
  uint8_t piece[4096];
};

}  // namespace rotpack

#endif
