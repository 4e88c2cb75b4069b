#include "scramble/key_stream.h"

#include <gtest/gtest.h>
#include <rotpack/rotpack.h>
#include <stdint.h>

#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace rotpack {
namespace {

using Bytes = std::vector<uint8_t>;

// A host's own rotator: records every call and, when given one, forwards it
// to another rotator. Lives on the stack, so its count is only for show.
class RecordingRotator final : public IRotator {
 public:
  struct Call {
    bool left;
    uint8_t* buffer;
    int32_t length;
    int32_t bits;
  };

  explicit RecordingRotator(IRotator* forwardTo) : inner(forwardTo) {}

  int32_t ROTPACK_CALL AddRef() override { return 1; }
  int32_t ROTPACK_CALL Release() override { return 1; }
  uint8_t ROTPACK_CALL QueryInterface(uint32_t interfaceId, void** out) override {
    *out = nullptr;
    if (interfaceId != IID_BASE && interfaceId != IID_ROTATOR) return 0;
    *out = static_cast<IRotator*>(this);
    return 1;
  }
  int32_t ROTPACK_CALL Probe() override { return 1; }
  uint8_t ROTPACK_CALL RotateRight(uint8_t* buffer, int32_t length, int32_t bits) override {
    calls.push_back(Call{false, buffer, length, bits});
    return inner != nullptr ? inner->RotateRight(buffer, length, bits) : 1;
  }
  uint8_t ROTPACK_CALL RotateLeft(uint8_t* buffer, int32_t length, int32_t bits) override {
    calls.push_back(Call{true, buffer, length, bits});
    return inner != nullptr ? inner->RotateLeft(buffer, length, bits) : 1;
  }

  std::vector<Call> calls;

 private:
  IRotator* inner;
};

// Every test gets a Codec's rotator face.
class KeyStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    void* out = nullptr;
    ASSERT_EQ(CreateInstance(CLSID_CODEC, IID_ROTATOR, &out), 1);
    rotator = static_cast<IRotator*>(out);
  }
  void TearDown() override {
    if (rotator != nullptr) rotator->Release();
  }

  IRotator* rotator = nullptr;
};

// Independent model of block k: the 8 bits of the password's little-endian
// bit string from bit (-6k) mod 8n upwards, wrapping; length from the top
// three of them, amount from the three below.
BlockStep ModelStep(const std::string& password, uint64_t k) {
  const uint64_t total = 8 * password.size();
  const uint64_t start = (total - (6 * k) % total) % total;
  int bit[8];
  for (uint64_t j = 0; j < 8; ++j) {
    const uint64_t at = (start + j) % total;
    bit[j] = (static_cast<uint8_t>(password[at / 8]) >> (at % 8)) & 1;
  }
  return BlockStep{1u + bit[5] + 2u * bit[6] + 4u * bit[7],
                   1u * bit[2] + 2u * bit[3] + 4u * bit[4]};
}

uint64_t ExpectedPeriod(uint64_t n) { return 4 * n / std::gcd(4 * n, uint64_t{3}); }

Bytes Held(const KeyStream& keys) { return Bytes(keys.Bytes(), keys.Bytes() + keys.Length()); }

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

void ExpectStep(const BlockStep& got, const BlockStep& expected, const std::string& where) {
  EXPECT_EQ(got.blockLength, expected.blockLength) << where;
  EXPECT_EQ(got.rotationAmount, expected.rotationAmount) << where;
}

TEST(StepFromKeyByte, TakesLengthFromTopBitsAndAmountFromBitsTwoToFour) {
  struct Case {
    uint8_t f;
    uint32_t length;
    uint32_t amount;
  };
  const Case cases[] = {
      {0x00, 1, 0}, {0x03, 1, 0}, {0x1C, 1, 7}, {0x1F, 1, 7}, {0xE0, 8, 0},
      {0xE3, 8, 0}, {0xFF, 8, 7}, {0x61, 4, 0}, {0x58, 3, 6}, {0x24, 2, 1},
  };
  for (const Case& c : cases) {
    ExpectStep(StepFromKeyByte(c.f), BlockStep{c.length, c.amount}, "f " + std::to_string(c.f));
  }
}

TEST_F(KeyStreamTest, MakeCopiesThePasswordWithoutTheTerminator) {
  char password[] = "secret!";
  KeyStream keys;
  ASSERT_TRUE(keys.Make(password));
  EXPECT_EQ(keys.Length(), 7u);
  EXPECT_NE(static_cast<const void*>(keys.Bytes()), static_cast<const void*>(password));
  EXPECT_EQ(Held(keys), AsBytes(password));

  for (int i = 0; i < 11; ++i) keys.NextBlock(rotator);
  EXPECT_STREQ(password, "secret!");
  EXPECT_NE(Held(keys), AsBytes(password));
}

TEST_F(KeyStreamTest, MakeRefusesNullAndEmptyPasswordsAndHoldsNothing) {
  KeyStream keys;
  EXPECT_FALSE(keys.Make(nullptr));
  EXPECT_EQ(keys.Bytes(), nullptr);
  EXPECT_EQ(keys.Length(), 0u);

  ASSERT_TRUE(keys.Make("abc"));
  EXPECT_FALSE(keys.Make(""));
  EXPECT_EQ(keys.Bytes(), nullptr);
  EXPECT_EQ(keys.Length(), 0u);

  // An empty key stream reads no byte and calls no rotator.
  RecordingRotator host(rotator);
  ExpectStep(keys.NextBlock(&host), BlockStep{1, 0}, "empty");
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(KeyStreamTest, SecondMakeStartsAgainFromTheNewPassword) {
  KeyStream keys;
  ASSERT_TRUE(keys.Make("first password"));
  keys.NextBlock(rotator);
  ASSERT_TRUE(keys.Make("xy"));
  EXPECT_EQ(Held(keys), AsBytes("xy"));
  ExpectStep(keys.NextBlock(rotator), ModelStep("xy", 0), "block 0");
}

TEST_F(KeyStreamTest, YieldsTheParametersTakenBeforeTheRotation) {
  KeyStream keys;
  ASSERT_TRUE(keys.Make("a"));  // 0x61
  ExpectStep(keys.NextBlock(rotator), BlockStep{4, 0}, "block 0");
  EXPECT_EQ(Held(keys), (Bytes{0x58}));
  ExpectStep(keys.NextBlock(rotator), BlockStep{3, 6}, "block 1");
}

// Every one-character password: the step formula, and back to the start after
// four steps.
TEST_F(KeyStreamTest, OneCharacterStepsWithinItsByteWithPeriodFour) {
  for (int value = 1; value <= 255; ++value) {
    const std::string password(1, static_cast<char>(value));
    KeyStream keys;
    ASSERT_TRUE(keys.Make(password.c_str()));
    uint8_t f = static_cast<uint8_t>(value);
    for (int k = 0; k < 8; ++k) {
      ExpectStep(keys.NextBlock(rotator), StepFromKeyByte(f), "byte " + std::to_string(value));
      f = static_cast<uint8_t>((f >> 2) | ((f << 6) & 0xFF));
      ASSERT_EQ(keys.Bytes()[0], f) << "byte " << value << " step " << k;
      if (k == 3) {
        ASSERT_EQ(f, value);
      }
    }
  }
}

TEST_F(KeyStreamTest, EdgeBytesGiveLengthOneLengthEightAndAmountZero) {
  struct Case {
    const char* password;
    BlockStep step;
  };
  const Case cases[] = {
      {"\x1C", {1, 7}},    // top three bits clear
      {"\xE0zz", {8, 0}},  // top three bits set, no rotation
      {"\x03"
       "abc",
       {1, 0}},  // only bits 0 and 1 set
  };
  for (const Case& c : cases) {
    KeyStream keys;
    ASSERT_TRUE(keys.Make(c.password));
    ExpectStep(keys.NextBlock(rotator), c.step, c.password);
  }
}

// Blocks of 8 bits that start at (-6k) mod 8n of the password's bit string,
// for short passwords and for ones long enough to span several words.
TEST_F(KeyStreamTest, BlockKReadsTheBitsAtMinusSixKOfThePassword) {
  std::mt19937 random(99);
  std::vector<std::string> passwords = {"a", "ab", "abc", "Passw", "12345678", "nine char"};
  for (size_t size : {17u, 64u, 65u}) {
    std::string password;
    for (size_t i = 0; i < size; ++i) password.push_back(static_cast<char>(1 + random() % 255));
    passwords.push_back(password);
  }
  for (const std::string& password : passwords) {
    KeyStream keys;
    ASSERT_TRUE(keys.Make(password.c_str()));
    const uint64_t steps = 2 * ExpectedPeriod(password.size()) + 5;
    for (uint64_t k = 0; k < steps; ++k) {
      const BlockStep got = keys.NextBlock(rotator);
      const BlockStep expected = ModelStep(password, k);
      ASSERT_EQ(got.blockLength, expected.blockLength) << "n " << password.size() << " block " << k;
      ASSERT_EQ(got.rotationAmount, expected.rotationAmount)
          << "n " << password.size() << " block " << k;
    }
  }
}

// The key stream is the password again after exactly 4n / gcd(4n, 3) steps,
// and not before, for passwords without repeating bit patterns.
TEST_F(KeyStreamTest, ReturnsToThePasswordAfterFourNOverGcdSteps) {
  const std::string source = "Tr0ub4dor&3xK9qZ";
  for (size_t n = 1; n <= source.size(); ++n) {
    const std::string password = source.substr(0, n);
    const uint64_t period = ExpectedPeriod(n);
    KeyStream keys;
    ASSERT_TRUE(keys.Make(password.c_str()));
    std::vector<BlockStep> firstRound;
    for (uint64_t k = 1; k <= period; ++k) {
      firstRound.push_back(keys.NextBlock(rotator));
      if (k < period) {
        ASSERT_NE(Held(keys), AsBytes(password)) << "n " << n << " step " << k;
      }
    }
    ASSERT_EQ(Held(keys), AsBytes(password)) << "n " << n;
    for (uint64_t k = 0; k < period; ++k) {
      ExpectStep(keys.NextBlock(rotator), firstRound[k], "n " + std::to_string(n));
    }
  }
  EXPECT_EQ(ExpectedPeriod(1), 4u);
  EXPECT_EQ(ExpectedPeriod(2), 8u);
  EXPECT_EQ(ExpectedPeriod(3), 4u);
  EXPECT_EQ(ExpectedPeriod(6), 8u);
}

// The first step moves bits 0 and 1 of byte 0 into its top: four passwords
// that differ only there share block 0 and get four different lengths for
// block 1.
TEST_F(KeyStreamTest, BitsZeroAndOneOfTheFirstByteDecideBlockOneLength) {
  for (const std::string tail : {"", "bc"}) {
    std::vector<uint32_t> secondLengths;
    BlockStep firstOfAll{};
    for (int low = 0; low < 4; ++low) {
      const std::string password = std::string(1, static_cast<char>(0x60 | low)) + tail;
      KeyStream keys;
      ASSERT_TRUE(keys.Make(password.c_str()));
      const BlockStep first = keys.NextBlock(rotator);
      if (low == 0) firstOfAll = first;
      ExpectStep(first, firstOfAll, password);
      secondLengths.push_back(keys.NextBlock(rotator).blockLength);
    }
    for (size_t i = 0; i < secondLengths.size(); ++i) {
      for (size_t j = i + 1; j < secondLengths.size(); ++j) {
        EXPECT_NE(secondLengths[i], secondLengths[j]) << "tail '" << tail << "'";
      }
    }
  }
}

TEST_F(KeyStreamTest, EveryStepIsOneRotateLeftBySixThroughTheHostRotator) {
  for (size_t n : {1u, 8u, 64u}) {
    const std::string password(n, 'k');
    KeyStream keys;
    ASSERT_TRUE(keys.Make(password.c_str()));
    RecordingRotator host(rotator);
    for (size_t step = 1; step <= 10; ++step) {
      keys.NextBlock(&host);
      ASSERT_EQ(host.calls.size(), step) << "n " << n;
      const RecordingRotator::Call& call = host.calls.back();
      EXPECT_TRUE(call.left);
      EXPECT_EQ(call.buffer, keys.Bytes());
      EXPECT_EQ(call.length, static_cast<int32_t>(n));
      EXPECT_EQ(call.bits, 6);
    }
  }
}

// A rotator that does nothing leaves the key stream as it is: nothing but the
// host's rotator moves it.
TEST(KeyStream, AdvancesOnlyThroughTheGivenRotator) {
  RecordingRotator inert(nullptr);
  KeyStream keys;
  ASSERT_TRUE(keys.Make("\x61\x99\xF0"));
  for (int k = 0; k < 5; ++k) ExpectStep(keys.NextBlock(&inert), BlockStep{4, 0}, "inert");
  EXPECT_EQ(Held(keys), (Bytes{0x61, 0x99, 0xF0}));
  EXPECT_EQ(inert.calls.size(), 5u);
}

// Scrambling a stream block by block and unscrambling it with a fresh key
// stream from the same password gives back the stream, cut at the same places.
TEST_F(KeyStreamTest, SamePasswordOnBothSidesUndoesTheScrambling) {
  std::mt19937 random(5);
  Bytes plain(1000);
  for (uint8_t& byte : plain) byte = static_cast<uint8_t>(random());
  const char* password = "both sides";

  KeyStream packKeys;
  ASSERT_TRUE(packKeys.Make(password));
  Bytes scrambled;
  std::vector<BlockStep> packSteps;
  for (size_t at = 0; at < plain.size();) {
    const BlockStep step = packKeys.NextBlock(rotator);
    packSteps.push_back(step);
    Bytes block(step.blockLength, 0);  // the last block is zero-filled
    for (size_t i = 0; i < block.size() && at + i < plain.size(); ++i) block[i] = plain[at + i];
    rotator->RotateRight(block.data(), static_cast<int32_t>(block.size()),
                         static_cast<int32_t>(step.rotationAmount));
    scrambled.insert(scrambled.end(), block.begin(), block.end());
    at += block.size();
  }
  EXPECT_NE(Bytes(scrambled.begin(), scrambled.begin() + plain.size()), plain);

  KeyStream unpackKeys;
  ASSERT_TRUE(unpackKeys.Make(password));
  Bytes restored;
  for (size_t at = 0, k = 0; at < scrambled.size(); ++k) {
    const BlockStep step = unpackKeys.NextBlock(rotator);
    ASSERT_LT(k, packSteps.size());
    ExpectStep(step, packSteps[k], "block " + std::to_string(k));
    ASSERT_LE(at + step.blockLength, scrambled.size());
    Bytes block(scrambled.begin() + at, scrambled.begin() + at + step.blockLength);
    rotator->RotateLeft(block.data(), static_cast<int32_t>(block.size()),
                        static_cast<int32_t>(step.rotationAmount));
    restored.insert(restored.end(), block.begin(), block.end());
    at += block.size();
  }
  ASSERT_GE(restored.size(), plain.size());
  EXPECT_EQ(Bytes(restored.begin(), restored.begin() + plain.size()), plain);
  for (size_t i = plain.size(); i < restored.size(); ++i) EXPECT_EQ(restored[i], 0);
}

}  // namespace
}  // namespace rotpack
