/*
 * Checks the bit rotation of a byte run, through RotateBits directly and through the ICodec and
 * IRotator interfaces that reach it. A run is one string of bits, starting at the least
 * significant bit of byte 0; a positive amount turns it right, towards lower positions, and a
 * negative one left. The amount counts modulo 8 with its sign, and the result is 1 when the run
 * was turned and 0 when it was left alone. Expected bytes come from fixed tables and from
 * ModelRotate, while a fixture holds the interface pointers for the tests that need them.
 */
#include "scramble/rotation.h"

#include <gtest/gtest.h>
#include <rotpack/rotpack.h>
#include <stdint.h>

#include <algorithm>
#include <random>
#include <vector>

namespace rotpack {
namespace {

using Bytes = std::vector<uint8_t>;

// Independent model: the run as an explicit list of bits, least significant
// first, rotated by moving list elements; no shifts or carries.
Bytes ModelRotate(const Bytes& run, int32_t bits) {
  // The remainder truncates towards zero and so keeps the sign: -15 gives -7, a left turn by 7,
  // not a right turn by 1.
  const int reduced = bits % 8;
  if (run.empty() || reduced == 0) return run;
  std::vector<bool> bitString;
  for (uint8_t byte : run) {
    for (int i = 0; i < 8; ++i) bitString.push_back(((byte >> i) & 1) != 0);
  }
  const size_t total = bitString.size();
  // A second list is needed because writing into bitString would overwrite bits that later
  // positions still have to read.
  std::vector<bool> rotated(total);
  // On three bytes (24 bits), a right turn by 1 fills position 23 from position 0, and a left turn
  // by 1 fills position 0 from 23. Adding total before subtracting keeps the unsigned index from
  // wrapping below zero.
  for (size_t i = 0; i < total; ++i) {
    // Right by r: the bit at i + r lands at i. Left by m: the bit at i lands
    // at i + m.
    const size_t from = reduced > 0 ? (i + static_cast<size_t>(reduced)) % total
                                    : (i + total - static_cast<size_t>(-reduced)) % total;
    rotated[i] = bitString[from];
  }
  Bytes result(run.size(), 0);
  for (size_t i = 0; i < total; ++i) {
    // Packs in the same order as the unpacking above: position 9 becomes bit 1 of byte 1.
    if (rotated[i]) result[i / 8] = static_cast<uint8_t>(result[i / 8] | (1u << (i % 8)));
  }
  return result;
}

// The Codec's two faces that reach the rotation, one reference each.
class CodecFaces : public ::testing::Test {
 protected:
  // A failed assertion here leaves the remaining pointers null, and TearDown still runs, which is
  // why it tests each pointer before releasing it.
  void SetUp() override {
    void* out = nullptr;
    ASSERT_EQ(CreateInstance(CLSID_CODEC, IID_MAIN, &out), 1);
    // The cast from void* is valid only for the interface named by the ID just asked for, so the
    // ID and the cast type must change together.
    codec = static_cast<ICodec*>(out);
    ASSERT_EQ(CreateInstance(CLSID_CODEC, IID_ROTATOR, &out), 1);
    rotator = static_cast<IRotator*>(out);
  }
  void TearDown() override {
    if (codec != nullptr) codec->Release();
    if (rotator != nullptr) rotator->Release();
  }

  ICodec* codec = nullptr;
  IRotator* rotator = nullptr;
};

enum class Via { Rotate, RotateRight, RotateLeft };

// One call on the bytes 61 62 63: the entry point and amount, then the bytes and the return value
// expected afterwards.
struct AbcRow {
  Via via;
  int32_t bits;
  Bytes expected;
  uint8_t result;
};

// Right by 1 turns 61 62 63 into 30 B1 B1: 0x62 has a clear low bit, so byte 0 is just 0x61 >> 1,
// while the low bits of 0x63 and 0x61 become the top bits of bytes 1 and 2. Right by 9 gives the
// same bytes, since 9 reduces to 1, and -15 matches left by 7. Amounts that reduce to 0 expect a
// result of 0 and unchanged bytes.
const AbcRow kAbcRows[] = {
    {Via::RotateRight, 1, {0x30, 0xB1, 0xB1}, 1}, {Via::Rotate, 1, {0x30, 0xB1, 0xB1}, 1},
    {Via::RotateLeft, 1, {0xC2, 0xC4, 0xC6}, 1},  {Via::Rotate, -1, {0xC2, 0xC4, 0xC6}, 1},
    {Via::RotateRight, 3, {0x4C, 0x6C, 0x2C}, 1}, {Via::RotateLeft, 3, {0x0B, 0x13, 0x1B}, 1},
    {Via::RotateRight, 7, {0xC4, 0xC6, 0xC2}, 1}, {Via::RotateRight, 9, {0x30, 0xB1, 0xB1}, 1},
    {Via::Rotate, -15, {0xB1, 0x30, 0xB1}, 1},    {Via::RotateLeft, 7, {0xB1, 0x30, 0xB1}, 1},
    {Via::RotateRight, 8, {0x61, 0x62, 0x63}, 0}, {Via::RotateLeft, 8, {0x61, 0x62, 0x63}, 0},
    {Via::Rotate, 0, {0x61, 0x62, 0x63}, 0},
};

// The signed amount that Rotate receives for a call through a face.
int32_t AsRotateAmount(Via via, int32_t bits) {
  // Negating as unsigned avoids signed overflow for INT32_MIN, which comes back as itself; 1
  // becomes 0xFFFFFFFF, that is -1.
  return via == Via::RotateLeft ? static_cast<int32_t>(0u - static_cast<uint32_t>(bits)) : bits;
}

uint8_t CallFace(ICodec* codec, IRotator* rotator, Via via, uint8_t* buffer, int32_t length,
                 int32_t bits) {
  switch (via) {
    case Via::Rotate:
      return codec->Rotate(buffer, length, bits);
    case Via::RotateRight:
      return rotator->RotateRight(buffer, length, bits);
    case Via::RotateLeft:
      return rotator->RotateLeft(buffer, length, bits);
  }
  // Reached only for a value outside the enum; 0xFF is neither of the results the table expects,
  // so such a call fails its check.
  return 0xFF;
}

TEST(RotateBits, AbcWorkedExample) {
  for (const AbcRow& row : kAbcRows) {
    Bytes run = {0x61, 0x62, 0x63};
    // The rows are written in terms of the interface calls, so a left row must have its amount
    // negated before it can go to RotateBits.
    const int32_t amount = AsRotateAmount(row.via, row.bits);
    EXPECT_EQ(RotateBits(run.data(), 3, amount), row.result) << "amount " << amount;
    EXPECT_EQ(run, row.expected) << "amount " << amount;
  }
}

TEST_F(CodecFaces, AbcWorkedExampleThroughFaces) {
  for (const AbcRow& row : kAbcRows) {
    Bytes run = {0x61, 0x62, 0x63};
    EXPECT_EQ(CallFace(codec, rotator, row.via, run.data(), 3, row.bits), row.result)
        << "face " << static_cast<int>(row.via) << " bits " << row.bits;
    EXPECT_EQ(run, row.expected) << "face " << static_cast<int>(row.via) << " bits " << row.bits;
  }
}

// Right by 5, byte 2 takes the top three bits of 0xFF (0x07) and the low five of 0x10 moved up by
// three (0x80), giving 0x87. Left by 5, byte 0 takes 0x81 << 5 (0x20) and the top five bits of the
// last byte (0x02), giving 0x22, which shows the wrap from end to start.
TEST(RotateBits, FourByteExample) {
  Bytes right = {0x81, 0x00, 0xFF, 0x10};
  EXPECT_EQ(RotateBits(right.data(), 4, 5), 1);
  EXPECT_EQ(right, (Bytes{0x04, 0xF8, 0x87, 0x08}));

  Bytes left = {0x81, 0x00, 0xFF, 0x10};
  EXPECT_EQ(RotateBits(left.data(), 4, -5), 1);
  EXPECT_EQ(left, (Bytes{0x22, 0x10, 0xE0, 0x1F}));
}

// With a single byte the neighbour that supplies the carried bits is the byte itself: 0x5A left by
// 2 is 0x68 with the two top bits, 01, brought in below, so 0x69.
TEST(RotateBits, OneByteRotatesWithinTheByte) {
  struct Case {
    uint8_t before;
    int32_t bits;
    uint8_t after;
  };
  const Case cases[] = {
      {0x80, 1, 0x40}, {0x01, 1, 0x80}, {0x5A, -2, 0x69}, {0x01, -7, 0x80}, {0xA5, 4, 0x5A},
  };
  for (const Case& c : cases) {
    uint8_t byte = c.before;
    EXPECT_EQ(RotateBits(&byte, 1, c.bits), 1);
    EXPECT_EQ(byte, c.after) << "from " << int{c.before} << " by " << c.bits;
  }
}

TEST(RotateBits, AmountIsReducedModuloEightWithItsSign) {
  struct Case {
    int32_t bits;
    int32_t reduced;  // 0: nothing happens
  };
  // INT32_MIN is a multiple of 8 and does nothing, while its neighbour INT32_MIN + 1 reduces to
  // -7, so both extremes of the range are covered.
  const Case cases[] = {
      {8, 0},  {-8, 0},   {0, 0},         {INT32_MIN, 0},
      {16, 0}, {-64, 0},  {INT32_MAX, 7}, {INT32_MIN + 1, -7},
      {9, 1},  {-9, -1},  {-15, -7},      {15, 7},
      {17, 1}, {-17, -1},
  };
  const Bytes start = {0x61, 0x62, 0x63, 0x9D, 0x00, 0xF0, 0x3C, 0x81, 0x7E, 0x11};
  for (const Case& c : cases) {
    Bytes run = start;
    EXPECT_EQ(RotateBits(run.data(), static_cast<int32_t>(run.size()), c.bits),
              c.reduced == 0 ? 0 : 1)
        << "bits " << c.bits;
    // Never reduced modulo the run's bit length: 9 on ten bytes is 1 bit.
    EXPECT_EQ(run, ModelRotate(start, c.reduced)) << "bits " << c.bits;
  }
}

TEST(RotateBits, RefusesNullBufferAndEmptyOrNegativeLengthsWithoutTouching) {
  for (int32_t bits : {1, -1, 7, -7, 3}) {
    EXPECT_EQ(RotateBits(nullptr, 4, bits), 0);
    EXPECT_EQ(RotateBits(nullptr, 0, bits), 0);
    EXPECT_EQ(RotateBits(nullptr, -1, bits), 0);

    for (int32_t length : {0, -1, -8, -9, INT32_MIN}) {
      Bytes run = {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69};
      const Bytes before = run;
      // Starting four bytes in leaves bytes on both sides of the pointer, so a write just before
      // it, as a negative length might cause, shows up in the comparison.
      EXPECT_EQ(RotateBits(run.data() + 4, length, bits), 0) << "length " << length;
      EXPECT_EQ(run, before) << "length " << length;
    }
  }
}

// Runs from 1 to a few hundred bytes, placed at every offset within a word
// and fenced by guard bytes, against the bit-list model.
TEST(RotateBits, MatchesBitModelForManyLengthsAndAmounts) {
  // The fixed seed makes each execution use the same bytes, so a failure can be reproduced.
  std::mt19937 random(20240611);
  constexpr size_t kGuard = 16;
  constexpr uint8_t kFence = 0xA7;
  for (int32_t length = 1; length <= 300; ++length) {
    Bytes start(static_cast<size_t>(length));
    for (uint8_t& byte : start) byte = static_cast<uint8_t>(random());
    const size_t offset = static_cast<size_t>(length) % 8;
    // Covers every remainder modulo 8 in both directions, along with amounts beyond one byte and
    // multiples of 8 that must change nothing.
    for (int32_t bits = -20; bits <= 20; ++bits) {
      Bytes area(kGuard + offset + start.size() + kGuard, kFence);
      std::copy(start.begin(), start.end(), area.begin() + kGuard + offset);
      uint8_t* run = area.data() + kGuard + offset;

      const uint8_t result = RotateBits(run, length, bits);
      ASSERT_EQ(result, bits % 8 == 0 ? 0 : 1) << "length " << length << " bits " << bits;
      const Bytes got(run, run + length);
      ASSERT_EQ(got, ModelRotate(start, bits)) << "length " << length << " bits " << bits;
      // The fence ahead of the run includes the alignment offset, so its length varies from 16 to
      // 23 bytes.
      for (size_t i = 0; i < kGuard + offset; ++i) ASSERT_EQ(area[i], kFence);
      for (size_t i = kGuard + offset + start.size(); i < area.size(); ++i) {
        ASSERT_EQ(area[i], kFence) << "written past the run, length " << length;
      }
    }
  }
}

TEST_F(CodecFaces, RightThenLeftGivesBackTheRun) {
  std::mt19937 random(7);
  for (int32_t length = 1; length <= 300; ++length) {
    Bytes start(static_cast<size_t>(length));
    for (uint8_t& byte : start) byte = static_cast<uint8_t>(random());
    for (int32_t bits = -20; bits <= 20; ++bits) {
      Bytes run = start;
      rotator->RotateRight(run.data(), length, bits);
      // Checked against the model between the two turns; otherwise a pair of calls that both did
      // nothing would pass the round trip.
      ASSERT_EQ(run, ModelRotate(start, bits)) << "length " << length << " bits " << bits;
      rotator->RotateLeft(run.data(), length, bits);
      ASSERT_EQ(run, start) << "length " << length << " bits " << bits;
    }
  }
}

TEST_F(CodecFaces, RotateLeftNegatesTheAmount) {
  const Bytes start = {0x81, 0x00, 0xFF, 0x10, 0x5A};
  // A negative amount given to RotateLeft turns right: -3 must equal RotateRight by 3. INT32_MIN
  // is kept out of this list and handled below.
  for (int32_t bits : {-3, 3, -1, 7, 9, -15, INT32_MAX, INT32_MIN + 1}) {
    Bytes viaLeft = start;
    Bytes viaRight = start;
    const int32_t negated = static_cast<int32_t>(0u - static_cast<uint32_t>(bits));
    EXPECT_EQ(rotator->RotateLeft(viaLeft.data(), 5, bits),
              rotator->RotateRight(viaRight.data(), 5, negated));
    EXPECT_EQ(viaLeft, viaRight) << "bits " << bits;
    EXPECT_EQ(viaLeft, ModelRotate(start, negated)) << "bits " << bits;
  }

  // The most negative amount negates to itself, a multiple of 8.
  Bytes run = start;
  EXPECT_EQ(rotator->RotateLeft(run.data(), 5, INT32_MIN), 0);
  EXPECT_EQ(run, start);
}

TEST_F(CodecFaces, RotateAndRotateRightAgreeWithRotateBits) {
  const Bytes start = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10};
  // Lengths stay within the nine bytes of start. Whole buffers are compared, so the bytes after a
  // shorter run must agree as well.
  for (int32_t length : {1, 2, 7, 8, 9}) {
    for (int32_t bits = -9; bits <= 9; ++bits) {
      Bytes expected = start;
      const uint8_t expectedResult = RotateBits(expected.data(), length, bits);
      Bytes viaRotate = start;
      Bytes viaRight = start;
      EXPECT_EQ(codec->Rotate(viaRotate.data(), length, bits), expectedResult);
      EXPECT_EQ(rotator->RotateRight(viaRight.data(), length, bits), expectedResult);
      EXPECT_EQ(viaRotate, expected) << "length " << length << " bits " << bits;
      EXPECT_EQ(viaRight, expected) << "length " << length << " bits " << bits;
    }
  }
  // The refusals of RotateBits must also come back through the interfaces: null buffer, zero
  // length and negative length give 0.
  EXPECT_EQ(codec->Rotate(nullptr, 3, 1), 0);
  EXPECT_EQ(rotator->RotateLeft(nullptr, 3, 1), 0);
  Bytes run = start;
  EXPECT_EQ(rotator->RotateRight(run.data(), 0, 1), 0);
  EXPECT_EQ(rotator->RotateLeft(run.data(), -2, 1), 0);
  EXPECT_EQ(run, start);
}

}  // namespace
}  // namespace rotpack
