// The scheduled path must cut and rotate exactly as the key stream does
// through a rotator, whatever the password's length and however the bytes
// arrive in runs.
#include <gtest/gtest.h>
#include <rotpack/rotpack.h>

#include <random>
#include <string>
#include <vector>

#include "scramble/key_schedule.h"
#include "scramble/block_rotation.h"
#include "scramble/key_stream.h"
#include "scramble/rotation.h"

namespace rotpack {
namespace {

// Two routes to the same bytes are compared here. ByRotatorCalls is the plain reference: it takes
// each step from a KeyStream and makes one rotator call per block. BySchedule gives the same
// password to a KeySchedule and feeds it the data in pieces. Both return only the whole blocks, so
// the results can be compared directly, length included. The rotator is created before each test
// and released after it.
class KeyScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    void* out = nullptr;
    ASSERT_EQ(CreateInstance(CLSID_CODEC, IID_ROTATOR, &out), 1);
    rotator = static_cast<IRotator*>(out);
  }
  void TearDown() override { rotator->Release(); }

  // The blocks of plain rotated one call at a time, as a host rotator sees
  // them; only whole blocks.
  std::vector<uint8_t> ByRotatorCalls(const std::string& password, std::vector<uint8_t> plain,
                                      bool right) {
    KeyStream key;
    EXPECT_TRUE(key.Make(password.c_str()));
    size_t at = 0;
    for (;;) {
      const BlockStep step = key.NextBlock(rotator);
      // The first block that does not fit in the rest ends the loop. Its step has been taken from
      // the key by then, which does no harm because the key is local to this call.
      if (plain.size() - at < step.blockLength) break;
      const int32_t length = static_cast<int32_t>(step.blockLength);
      const int32_t amount = static_cast<int32_t>(step.rotationAmount);
      if (right) {
        rotator->RotateRight(plain.data() + at, length, amount);
      } else {
        rotator->RotateLeft(plain.data() + at, length, amount);
      }
      at += step.blockLength;
    }
    // Drops the tail that no whole block covered, since it was not rotated and BySchedule does not
    // return it either.
    plain.resize(at);
    return plain;
  }

  // The same through the schedule, fed in runs of random lengths.
  // Buffers with the room the schedule reads and writes around a run.
  static constexpr size_t kLead = 8;
  static constexpr size_t kSlack = 64;

  static std::vector<uint8_t> BySchedule(const std::string& password,
                                         const std::vector<uint8_t>& plain, bool right,
                                         bool allowWide, std::mt19937& random) {
    KeyStream key;
    EXPECT_TRUE(key.Make(password.c_str()));
    KeySchedule schedule;
    schedule.Make(key.Bytes(), key.Length(), right, allowWide);
    // Only the narrow case can be asserted: allowWide permits the wide path but does not promise
    // it.
    if (!allowWide) {
      EXPECT_FALSE(schedule.UsesWidePath());
    }
    std::vector<uint8_t> from(kLead);
    from.insert(from.end(), plain.begin(), plain.end());
    from.resize(from.size() + kSlack);
    std::vector<uint8_t> to(from.size());
    size_t done = 0;
    size_t available = 0;
    // A run may be 0 bytes long, which offers the schedule the same leftover again. The loop ends
    // only after a call that could see all of plain, so done then covers every whole block.
    while (available < plain.size()) {
      // Short runs and runs of many periods.
      const size_t run = std::uniform_int_distribution<size_t>(0, 1)(random) != 0
                             ? std::uniform_int_distribution<size_t>(0, 40)(random)
                             : std::uniform_int_distribution<size_t>(0, 30000)(random);
      available = std::min(plain.size(), available + run);
      // RotateBlocks returns the bytes it finished in whole blocks, and the rest is offered again
      // with the next run. With 10 bytes available and blocks of 4, 5 and 3, it returns 9 and the
      // next call starts at byte 9. The schedule must therefore keep its place in the key between
      // calls.
      done += schedule.RotateBlocks(from.data() + kLead + done, to.data() + kLead + done,
                                    static_cast<uint32_t>(available - done));
    }
    return std::vector<uint8_t>(to.begin() + kLead, to.begin() + kLead + done);
  }

  IRotator* rotator = nullptr;
};

std::string RandomPassword(std::mt19937& random, size_t length) {
  std::string password;
  while (password.size() < length) {
    // Zero is left out because the password is handed on through c_str(), where a zero byte would
    // end it early.
    const auto c = static_cast<char>(std::uniform_int_distribution<int>(1, 255)(random));
    password.push_back(c);
  }
  return password;
}

TEST_F(KeyScheduleTest, MatchesTheRotatorForShortAndLongPasswords) {
  std::mt19937 random(17);
  // Lengths around the multiples of 3 (other periods) and past the longest
  // tabulated period (computed step by step).
  for (size_t length : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 31u, 64u, 300u, 16384u, 16385u, 20001u}) {
    const std::string password = RandomPassword(random, length);
    // The size varies with the password, so the data ends at different points within a block:
    // length 300 gives 20009 bytes, length 16385 gives 20089.
    std::vector<uint8_t> plain(20000 + length % 97);
    for (auto& byte : plain) byte = static_cast<uint8_t>(random());
    for (bool right : {true, false}) {
      const std::vector<uint8_t> expected = ByRotatorCalls(password, plain, right);
      for (bool allowWide : {true, false}) {
        SCOPED_TRACE("length " + std::to_string(length) + (right ? " right" : " left") +
                     (allowWide ? " wide" : " words"));
        // The generator is shared, so each combination gets its own cuts into runs, while the
        // fixed seed keeps them the same from one execution to the next.
        EXPECT_EQ(BySchedule(password, plain, right, allowWide, random), expected);
      }
    }
  }
}

TEST_F(KeyScheduleTest, StepsMatchTheKeyStream) {
  std::mt19937 random(5);
  for (size_t length : {1u, 2u, 3u, 7u, 12u, 16385u}) {
    const std::string password = RandomPassword(random, length);
    KeyStream key;
    ASSERT_TRUE(key.Make(password.c_str()));
    KeySchedule schedule;
    schedule.Make(key.Bytes(), key.Length(), true);
    // A second stream of the same password does the stepping; key only supplies the bytes for the
    // schedule.
    KeyStream stepped;
    ASSERT_TRUE(stepped.Make(password.c_str()));
    for (int k = 0; k < 5000; ++k) {
      const BlockStep expected = stepped.NextBlock(rotator);
      // Peek must not move the schedule on: if it did, Next would return a later step and the
      // comparison with the stream would fail.
      const BlockStep peeked = schedule.Peek();
      const BlockStep step = schedule.Next();
      ASSERT_EQ(step.blockLength, expected.blockLength) << "step " << k;
      ASSERT_EQ(step.rotationAmount, expected.rotationAmount) << "step " << k;
      ASSERT_EQ(peeked.blockLength, step.blockLength);
    }
  }
}

TEST(BlockRotation, WordWideRotationEqualsTheBitStringRotation) {
  std::mt19937 random(3);
  for (uint32_t length = 1; length <= 8; ++length) {
    for (uint32_t amount = 0; amount < 8; ++amount) {
      for (int trial = 0; trial < 50; ++trial) {
        uint8_t from[80], expected[80];
        // The bytes around the block are random too, so a rotation that let neighbouring bits into
        // the block would show up.
        for (auto& byte : from) byte = static_cast<uint8_t>(random());
        std::copy(std::begin(from), std::end(from), std::begin(expected));
        RotateBits(expected + 8, static_cast<int32_t>(length), static_cast<int32_t>(amount));

        // One step of a schedule whose first key byte asks for this block.
        const uint8_t keyByte = static_cast<uint8_t>(((length - 1) << 5) | (amount << 2));
        KeySchedule schedule;
        schedule.Make(&keyByte, 1, true);
        uint8_t to[80] = {};
        ASSERT_EQ(schedule.RotateBlocks(from + 8, to + 8, length), length);
        EXPECT_TRUE(std::equal(to + 8, to + 8 + length, expected + 8)) << length << " " << amount;

        // And back.
        KeySchedule back;
        // The same key byte with the direction reversed gives the same cut and amount, so the
        // block must come back as it was.
        back.Make(&keyByte, 1, false);
        uint8_t restored[80] = {};
        ASSERT_EQ(back.RotateBlocks(to + 8, restored + 8, length), length);
        EXPECT_TRUE(std::equal(restored + 8, restored + 8 + length, from + 8))
            << length << " " << amount;
      }
    }
  }
}

}  // namespace
}  // namespace rotpack
