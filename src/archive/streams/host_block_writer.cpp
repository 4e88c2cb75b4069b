/*
 * Cuts the bytes given to Put into blocks as long as the current key step says, rotates each right
 * and writes it to the sink; Begin must come first.
 */
#include "archive/streams/host_block_writer.h"

#include "buffer/byte_buffer.h"

namespace rotpack {

void HostBlockWriter::Begin() { step = keyStream.NextBlock(&rotator); }

void HostBlockWriter::EmitStaged() {
  uint8_t block[8];
  if (!staging.Read(block, step.blockLength, 1)) {
    ok = false;
    return;
  }
  rotator.RotateRight(block, static_cast<int32_t>(step.blockLength),
                      static_cast<int32_t>(step.rotationAmount));
  if (!sink.Write(block, step.blockLength)) ok = false;
}

void HostBlockWriter::Put(const uint8_t* bytes, uint32_t count) {
  while (count > 0) {
    // With a block length of 5 and 3 bytes staged, a count of 4 puts 2 here and 2 in the next
    // block.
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

uint8_t* HostBlockWriter::Room(uint32_t* room) {
  *room = sizeof piece;
  return piece;
}

void HostBlockWriter::Finish() {
  static constexpr uint8_t kZeros[8] = {};
  const uint32_t rest = staging.GetSize();
  if (rest == 0) return;
  // Pads a partial block only: 3 bytes staged of 7 get 4 zeros.
  if (!staging.Append(kZeros, step.blockLength - rest, 0)) {
    ok = false;
    return;
  }
  EmitStaged();
}

}  // namespace rotpack
