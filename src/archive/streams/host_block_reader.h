// The block reader for a host's rotator: each block is one pass, a key step
// (a call on the rotator), a read of the block's bytes and a left rotation
// (another call).
#ifndef ROTPACK_ARCHIVE_STREAMS_HOST_BLOCK_READER_H
#define ROTPACK_ARCHIVE_STREAMS_HOST_BLOCK_READER_H

#include <rotpack/rotpack.h>
#include <stdint.h>

#include "archive/streams/block_reader.h"
#include "archive/streams/byte_source.h"
#include "scramble/key_stream.h"

namespace rotpack {

class HostBlockReader final : public BlockReader {
 public:
  HostBlockReader(IRotator& rotator, KeyStream& keyStream, ByteSource& source)
      : rotator(rotator), keyStream(keyStream), source(source) {}

  bool Prepare() override { return true; }
  uint32_t Next(const uint8_t** bytes) override;

 private:
  IRotator& rotator;
  KeyStream& keyStream;
  ByteSource& source;
  uint8_t block[8] = {};
};

}  // namespace rotpack

#endif
