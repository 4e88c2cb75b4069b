/*
 * Collects written bytes in one block of memory that at least doubles when full.
 */
#include "archive/streams/byte_sink.h"

#include <string.h>

#include <new>

namespace rotpack {

bool MemorySink::Write(const uint8_t* bytes, uint32_t count) {
  if (count == 0) return true;
  if (size + count > capacity) {
    // With 4096 bytes held and full, 5000 more need 9096: 8192 is too small, so 16384 is taken.
    uint64_t grown = capacity < 4096 ? 4096 : capacity * 2;
    while (grown < size + count) grown *= 2;
    auto* larger = new (std::nothrow) uint8_t[grown];
    if (larger == nullptr) return false;
    if (size > 0) memcpy(larger, data, size);
    delete[] data;
    data = larger;
    capacity = grown;
  }
  memcpy(data + size, bytes, count);
  size += count;
  return true;
}

}  // namespace rotpack
