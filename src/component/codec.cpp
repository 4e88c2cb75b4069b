#include "component/codec.h"

#include <new>

#include "scramble/rotation.h"

namespace rotpack {

Codec* Codec::Create() { return new (std::nothrow) Codec(); }

bool Codec::IsOwnRotator(const IRotator* rotator) {
  if (rotator == nullptr) return false;
  // Every face begins with its table pointer; a Codec's rotator face has the
  // table of this class's IRotator part, which no other object has.
  const Codec probe;
  const IRotator* own = &probe;
  return *reinterpret_cast<void* const*>(rotator) == *reinterpret_cast<void* const*>(own);
}

uint8_t Codec::Rotate(uint8_t* buffer, int32_t length, int32_t bits) {
  return RotateBits(buffer, length, bits);
}

int32_t Codec::AddRef() { return ++refCount; }

int32_t Codec::Release() {
  const int32_t count = --refCount;
  if (count != 0) return count;
  // Deleted through the archive face's virtual destructor, which gives back
  // the rotator and then the staging buffer.
  delete static_cast<ArchiveCodecBase*>(this);
  return 0;
}

uint8_t Codec::QueryInterface(uint32_t interfaceId, void** out) {
  *out = nullptr;
  switch (interfaceId) {
    case IID_BASE:
    case IID_MAIN:
      *out = PrimaryFace();
      break;
    case IID_ROTATOR:
      *out = RotatorFace();
      break;
    case IID_ARCHIVE_CODEC:
      *out = ArchiveFace();
      break;
    default:
      return 0;
  }
  AddRef();
  return 1;
}

int32_t Codec::Probe() { return 1; }

uint8_t Codec::RotateRight(uint8_t* buffer, int32_t length, int32_t bits) {
  return Rotate(buffer, length, bits);
}

uint8_t Codec::RotateLeft(uint8_t* buffer, int32_t length, int32_t bits) {
  // Two's-complement negation: the most negative amount stays itself.
  const int32_t negated = static_cast<int32_t>(0u - static_cast<uint32_t>(bits));
  return Rotate(buffer, length, negated);
}

}  // namespace rotpack
