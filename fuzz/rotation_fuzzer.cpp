// RotateBits, and the Codec's Rotate, RotateRight and RotateLeft, against a
// big-integer model: the run is one unsigned little-endian integer x of
// N = 8 * length bits, and a right rotation by r is
// (x >> r) | (x << (N - r)) mod 2^N.
#include <rotpack/rotpack.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "fuzz_support.h"
#include "scramble/rotation.h"

namespace rotpack::fuzz::rotation {

namespace {

// An unsigned integer of a fixed number of bits, in 32-bit limbs, least
// significant first; bits at or above the width are always 0.
class BigUnsigned {
 public:
  BigUnsigned(const uint8_t* bytes, size_t count) : width(8 * count), limbs((count + 3) / 4, 0) {
    for (size_t i = 0; i < count; ++i)
      limbs[i / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
  }

  BigUnsigned ShiftedRight(size_t shift) const {
    BigUnsigned out = Zero();
    for (size_t bit = shift; bit < width; ++bit) out.SetBit(bit - shift, Bit(bit));
    return out;
  }
  BigUnsigned ShiftedLeft(size_t shift) const {
    BigUnsigned out = Zero();
    for (size_t bit = 0; bit + shift < width; ++bit) out.SetBit(bit + shift, Bit(bit));
    return out;
  }
  BigUnsigned Or(const BigUnsigned& other) const {
    BigUnsigned out = *this;
    for (size_t i = 0; i < limbs.size(); ++i) out.limbs[i] |= other.limbs[i];
    return out;
  }

  std::vector<uint8_t> ToBytes() const {
    std::vector<uint8_t> out(width / 8);
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<uint8_t>(limbs[i / 4] >> (8 * (i % 4)));
    return out;
  }

  size_t Width() const { return width; }

 private:
  BigUnsigned Zero() const {
    BigUnsigned out = *this;
    for (auto& limb : out.limbs) limb = 0;
    return out;
  }
  bool Bit(size_t bit) const { return ((limbs[bit / 32] >> (bit % 32)) & 1u) != 0; }
  void SetBit(size_t bit, bool value) {
    if (value) limbs[bit / 32] |= 1u << (bit % 32);
  }

  size_t width;
  std::vector<uint32_t> limbs;
};

// Rotates run as the model says Rotate(run, bits) should; false, with run
// unchanged, when nothing is to be done.
bool ModelRotate(std::vector<uint8_t>& run, int32_t bits) {
  const int32_t amount = bits % 8;  // with the sign of bits
  if (run.empty() || amount == 0) return false;
  const BigUnsigned x(run.data(), run.size());
  const size_t n = x.Width();
  const size_t right = amount > 0 ? static_cast<size_t>(amount) : n - static_cast<size_t>(-amount);
  run = x.ShiftedRight(right).Or(x.ShiftedLeft(n - right)).ToBytes();
  return true;
}

}  // namespace

int Run(const uint8_t* data, size_t size) {
  Input in(data, size);
  const auto bits = static_cast<int32_t>(in.U32());
  const uint8_t mode = in.Byte();
  const std::string rest = in.Bytes(in.Left());
  const std::vector<uint8_t> original(rest.begin(), rest.end());

  // Usually the whole run; sometimes a length the run must not be touched
  // under (0 or negative).
  int32_t length = static_cast<int32_t>(original.size());
  if ((mode & 0x07) == 0) length = 0;
  if ((mode & 0x07) == 1) length = -static_cast<int32_t>(original.size()) - 1;
  if ((mode & 0x07) == 2) length = INT32_MIN;

  std::vector<uint8_t> expected = original;
  const bool rotates = length > 0 && ModelRotate(expected, bits);
  if (!rotates) expected = original;

  // The same run behind a guard byte on either side.
  std::vector<uint8_t> framed(original.size() + 2, 0x5A);
  auto rotate = [&](auto call) {
    if (!original.empty()) memcpy(framed.data() + 1, original.data(), original.size());
    const uint8_t result = call(framed.data() + 1);
    ROTPACK_FUZZ_CHECK(result == (rotates ? 1 : 0));
    ROTPACK_FUZZ_CHECK(framed.front() == 0x5A && framed.back() == 0x5A);
    ROTPACK_FUZZ_CHECK(std::equal(expected.begin(), expected.end(), framed.begin() + 1));
  };

  rotate([&](uint8_t* run) { return RotateBits(run, length, bits); });

  static ICodec* codec = [] {
    void* out = nullptr;
    if (!CreateInstance(CLSID_CODEC, IID_MAIN, &out)) Fail("CreateInstance");
    return static_cast<ICodec*>(out);
  }();
  static IRotator* rotator = [] {
    void* out = nullptr;
    if (!codec->QueryInterface(IID_ROTATOR, &out)) Fail("QueryInterface");
    return static_cast<IRotator*>(out);
  }();
  rotate([&](uint8_t* run) { return codec->Rotate(run, length, bits); });
  rotate([&](uint8_t* run) { return rotator->RotateRight(run, length, bits); });
  // Two's-complement negation: INT32_MIN stays itself.
  const auto negated = static_cast<int32_t>(0u - static_cast<uint32_t>(bits));
  rotate([&](uint8_t* run) { return rotator->RotateLeft(run, length, negated); });

  // A null run is refused whatever the length.
  ROTPACK_FUZZ_CHECK(RotateBits(nullptr, length, bits) == 0);
  return 0;
}

}  // namespace rotpack::fuzz::rotation

#ifndef ROTPACK_FUZZ_NO_ENTRY_POINT
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return rotpack::fuzz::rotation::Run(data, size);
}
#endif
