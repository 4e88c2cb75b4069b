/*
 * Computes the key byte of each step by moving a bit position back 6 bits at a time around the
 * key, and tabulates one full period when it is short enough.
 */
#include "archive/key_schedule.h"

#include <new>

namespace rotpack {

namespace {
// Periods up to this many steps are tabulated (one byte a step).
constexpr uint64_t kMaxTabulatedPeriod = 1u << 16;
}  // namespace

KeySchedule::~KeySchedule() { delete[] table; }

uint8_t KeySchedule::KeyByteAt(uint64_t bit) const {
  const uint64_t index = bit >> 3;
  const unsigned shift = static_cast<unsigned>(bit & 7);
  const uint8_t low = key[index];
  if (shift == 0) return low;
  // The bits that run past the last byte come from the first, as the key is read as a ring.
  const uint8_t high = key[index + 1 == length ? 0 : index + 1];
  return static_cast<uint8_t>((low >> shift) | (high << (8 - shift)));
}

void KeySchedule::Make(const uint8_t* keyBytes, uint32_t keyLength) {
  delete[] table;
  table = nullptr;
  key = keyBytes;
  length = keyLength;
  bitCount = 8ull * keyLength;
  bitPosition = 0;
  index = 0;
  // A 6-byte key has 48 bits and repeats after 8 steps; a 4-byte key needs 16.
  const uint64_t steps = (4ull * keyLength) / (keyLength % 3 == 0 ? 3 : 1);
  if (steps > kMaxTabulatedPeriod) return;
  period = static_cast<uint32_t>(steps);
  table = new (std::nothrow) uint8_t[period];
  if (table == nullptr) return;  // computed step by step instead
  uint64_t bit = 0;
  for (uint32_t k = 0; k < period; ++k) {
    table[k] = KeyByteAt(bit);
    bit = bit >= 6 ? bit - 6 : bit + bitCount - 6;
  }
}

}  // namespace rotpack
