#include "scramble/key_stream.h"

#include <cstring>
#include <new>

namespace rotpack {

KeyStream::~KeyStream() { delete[] bytes; }

bool KeyStream::Make(const char* password) {
  delete[] bytes;
  bytes = nullptr;
  length = 0;
  if (password == nullptr) return false;
  const size_t size = std::strlen(password);
  // The rotator takes a signed 32-bit length.
  if (size == 0 || size > static_cast<size_t>(INT32_MAX)) return false;
  uint8_t* copy = new (std::nothrow) uint8_t[size];
  if (copy == nullptr) return false;
  std::memcpy(copy, password, size);
  bytes = copy;
  length = static_cast<uint32_t>(size);
  return true;
}

BlockStep KeyStream::NextBlock(IRotator* rotator) {
  // An empty key stream has no byte 0; nothing is read or rotated.
  if (bytes == nullptr) return BlockStep{1, 0};
  const BlockStep step = StepFromKeyByte(bytes[0]);
  // Every key-stream rotation goes through the given rotator, which a host
  // may have supplied and which must see each step.
  rotator->RotateLeft(bytes, static_cast<int32_t>(length), 6);
  return step;
}

}  // namespace rotpack
