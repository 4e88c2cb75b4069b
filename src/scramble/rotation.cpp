#include "scramble/rotation.h"

#include <bit>
#include <cstring>

namespace rotpack {
namespace {

// Little-endian loads and stores of whole words. On a little-endian host they
// are plain unaligned memory accesses; elsewhere the bytes are assembled, so
// the run is always read as the same bit string.
constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;

template <typename Word>
inline Word LoadWord(const uint8_t* p) {
  Word value;
  if constexpr (kLittleEndianHost) {
    std::memcpy(&value, p, sizeof value);
  } else {
    value = 0;
    for (unsigned i = 0; i < sizeof value; ++i) value |= static_cast<Word>(p[i]) << (8 * i);
  }
  return value;
}

template <typename Word>
inline void StoreWord(uint8_t* p, Word value) {
  if constexpr (kLittleEndianHost) {
    std::memcpy(p, &value, sizeof value);
  } else {
    for (unsigned i = 0; i < sizeof value; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Loads count bytes (1 to 8) as the low 8 * count bits of a word, in at most
// three pieces of 4, 2 and 1 bytes. The pieces never overlap, and StoreShort
// writes the same pieces, so a load that follows a store of the same run is
// served straight from the store.
inline uint64_t LoadShort(const uint8_t* p, unsigned count) {
  if (count == 8) return LoadWord<uint64_t>(p);
  uint64_t value = 0;
  unsigned at = 0;
  if (count & 4u) {
    value = LoadWord<uint32_t>(p);
    at = 4;
  }
  if (count & 2u) {
    value |= static_cast<uint64_t>(LoadWord<uint16_t>(p + at)) << (8 * at);
    at += 2;
  }
  if (count & 1u) value |= static_cast<uint64_t>(p[at]) << (8 * at);
  return value;
}

// Stores the low 8 * count bits of value as count bytes (1 to 8), in the
// pieces that LoadShort reads.
inline void StoreShort(uint8_t* p, unsigned count, uint64_t value) {
  if (count == 8) {
    StoreWord<uint64_t>(p, value);
    return;
  }
  unsigned at = 0;
  if (count & 4u) {
    StoreWord<uint32_t>(p, static_cast<uint32_t>(value));
    at = 4;
  }
  if (count & 2u) {
    StoreWord<uint16_t>(p + at, static_cast<uint16_t>(value >> (8 * at)));
    at += 2;
  }
  if (count & 1u) p[at] = static_cast<uint8_t>(value >> (8 * at));
}

// r in 1..7. Walks upwards: each word takes the low r bits of the byte right
// above it, which is still unchanged; the topmost piece takes the low r bits
// that byte 0 had before the walk.
void RotateRightBy(uint8_t* buffer, uint32_t length, unsigned r) {
  const uint64_t wrapped = buffer[0] & ((1u << r) - 1u);
  uint32_t at = 0;
  while (length - at > 8) {
    const uint64_t word = LoadWord<uint64_t>(buffer + at);
    const uint64_t above = buffer[at + 8];
    StoreWord<uint64_t>(buffer + at, (word >> r) | (above << (64 - r)));
    at += 8;
  }
  const unsigned count = length - at;
  const uint64_t top = LoadShort(buffer + at, count);
  StoreShort(buffer + at, count, (top >> r) | (wrapped << (8 * count - r)));
}

// m in 1..7. Walks upwards with a carry: each word passes its top m bits to
// the word above it; byte 0 receives the top m bits of the last byte.
void RotateLeftBy(uint8_t* buffer, uint32_t length, unsigned m) {
  uint64_t carry = buffer[length - 1] >> (8 - m);
  uint32_t at = 0;
  while (length - at > 8) {
    const uint64_t word = LoadWord<uint64_t>(buffer + at);
    StoreWord<uint64_t>(buffer + at, (word << m) | carry);
    carry = word >> (64 - m);
    at += 8;
  }
  // The bits shifted past the top of the last piece are those that the carry
  // already took round to byte 0; StoreShort drops them.
  const unsigned count = length - at;
  const uint64_t top = LoadShort(buffer + at, count);
  StoreShort(buffer + at, count, (top << m) | carry);
}

}  // namespace

uint8_t RotateBits(uint8_t* buffer, int32_t length, int32_t bits) {
  // Truncating remainder: keeps the sign of bits, and every multiple of 8
  // (the most negative value included) gives 0.
  const int32_t amount = bits % 8;
  if (buffer == nullptr || length <= 0 || amount == 0) return 0;
  const uint32_t count = static_cast<uint32_t>(length);
  if (amount > 0) {
    RotateRightBy(buffer, count, static_cast<unsigned>(amount));
  } else {
    RotateLeftBy(buffer, count, static_cast<unsigned>(-amount));
  }
  return 1;
}

}  // namespace rotpack
