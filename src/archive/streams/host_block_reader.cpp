#include "archive/streams/host_block_reader.h"

namespace rotpack {

uint32_t HostBlockReader::Next(const uint8_t** bytes) {
  if (atEnd) return 0;
  const BlockStep pass = keyStream.NextBlock(&rotator);
  // A source may hand out fewer bytes than asked before its end (a pipe).
  uint32_t got = 0;
  while (got < pass.blockLength) {
    const uint32_t more = source.Read(block + got, pass.blockLength - got);
    if (more == 0) break;
    got += more;
  }
  if (got < pass.blockLength) {
    atEnd = true;
    endedInsideBlock = got > 0;
    return 0;
  }
  rotator.RotateLeft(block, static_cast<int32_t>(pass.blockLength),
                     static_cast<int32_t>(pass.rotationAmount));
  consumed += pass.blockLength;
  *bytes = block;
  return pass.blockLength;
}

}  // namespace rotpack
