// The password key stream: cuts the plain stream into blocks of 1 to 8 bytes
// and gives each block its rotation amount.
#ifndef ROTPACK_SCRAMBLE_KEY_STREAM_H
#define ROTPACK_SCRAMBLE_KEY_STREAM_H

#include <rotpack/rotpack.h>
#include <stdint.h>

namespace rotpack {

struct BlockStep {
  uint32_t blockLength;     // 1 to 8
  uint32_t rotationAmount;  // 0 to 7
};

class KeyStream final {
 public:
  KeyStream() = default;
  ~KeyStream();
  KeyStream(const KeyStream&) = delete;
  KeyStream& operator=(const KeyStream&) = delete;

  // Takes a heap copy of the password's bytes (without the terminator).
  // Returns false for a null or empty password (an empty key stream has no
  // first byte to read), for one longer than INT32_MAX bytes, or without
  // memory; the key stream is then empty. A second Make replaces the first.
  bool Make(const char* password);

  // Yields the next block's length and rotation amount from byte 0, then
  // rotates the whole key stream left by 6 bits with one RotateLeft call on
  // rotator (not null). On an empty key stream it yields length 1, amount 0
  // and calls nothing; callers refuse an empty password before.
  BlockStep NextBlock(IRotator* rotator);

  const uint8_t* Bytes() const { return bytes; }
  uint32_t Length() const { return length; }

 private:
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
};

// The step's parameters taken from a key byte f: length (f >> 5) + 1,
// amount (f >> 2) & 7.
inline BlockStep StepFromKeyByte(uint8_t f) {
  return BlockStep{static_cast<uint32_t>(f >> 5) + 1u, static_cast<uint32_t>(f >> 2) & 7u};
}

}  // namespace rotpack

#endif
