/*
 * Adds zero bytes by way of the subclass's own Put.
 */
#include "archive/streams/block_writer.h"

namespace rotpack {

void BlockWriter::PutZeros(uint64_t count) {
  static constexpr uint8_t kZeros[64] = {};
  while (count > 0) {
    // 150 zeros go as 64, 64 and 22.
    const uint32_t take = count < sizeof kZeros ? static_cast<uint32_t>(count) : sizeof kZeros;
    Put(kZeros, take);
    count -= take;
  }
}

}  // namespace rotpack
