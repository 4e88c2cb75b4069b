/*
 * Hands out borrowed memory piece by piece.
 */
#include "archive/streams/byte_source.h"

#include <string.h>

namespace rotpack {

uint32_t MemorySource::Read(uint8_t* buffer, uint32_t count) {
  const uint64_t left = size - position;
  // With 10 bytes left, a read of 64 gets 10, the next 0.
  const uint32_t take = left < count ? static_cast<uint32_t>(left) : count;
  if (take > 0) memcpy(buffer, bytes + position, take);
  position += take;
  return take;
}

}  // namespace rotpack
