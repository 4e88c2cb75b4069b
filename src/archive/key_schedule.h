// The key stream's block parameters computed straight from the password,
// for when the bound rotator is this library's own: step k reads the 8 bits
// of the password's bit string that begin at bit (-6k) mod 8n, exactly what
// k rotations left by 6 bits would bring into byte 0. No rotation is done.
#ifndef ROTPACK_ARCHIVE_KEY_SCHEDULE_H
#define ROTPACK_ARCHIVE_KEY_SCHEDULE_H

#include <stdint.h>

#include "scramble/key_stream.h"

namespace rotpack {

class KeySchedule final {
 public:
  KeySchedule() = default;
  ~KeySchedule();
  KeySchedule(const KeySchedule&) = delete;
  KeySchedule& operator=(const KeySchedule&) = delete;

  // Prepares the steps of key (length n >= 1, borrowed for the schedule's
  // life) from its current state. The steps repeat after 4n / gcd(4n, 3);
  // when that period is short enough (and memory allows) they are tabulated.
  void Make(const uint8_t* key, uint32_t length);

  // The next step's parameters; advances by one step.
  BlockStep Next() {
    BlockStep step;
    if (table != nullptr) {
      step = StepFromKeyByte(table[index]);
      if (++index == period) index = 0;
    } else {
      step = StepFromKeyByte(KeyByteAt(bitPosition));
      bitPosition = bitPosition >= 6 ? bitPosition - 6 : bitPosition + bitCount - 6;
    }
    return step;
  }

 private:
  uint8_t KeyByteAt(uint64_t bit) const;

  const uint8_t* key = nullptr;  // borrowed; used only when not tabulated
  uint32_t length = 0;
  uint64_t bitCount = 0;
  uint64_t bitPosition = 0;
  uint8_t* table = nullptr;  // key byte of each step of one period
  uint32_t period = 0;
  uint32_t index = 0;
};

}  // namespace rotpack

#endif
