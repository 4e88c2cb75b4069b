// The scheduled paths must cut and rotate exactly as the key stream does
// through a rotator, whatever the password's length, however the bytes
// arrive in runs, and whichever path the processor takes.
#include <gtest/gtest.h>
#include <rotpack/rotpack.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "scramble/block_rotation.h"
#include "scramble/key_schedule.h"
#include "scramble/key_stream.h"
#include "scramble/rotation.h"

namespace rotpack {
namespace {

const char* PathName(RotationPath path) {
  switch (path) {
    case RotationPath::kWords:
      return "words";
    case RotationPath::kAvx2:
      return "avx2";
    case RotationPath::kAvx512:
      return "avx512";
  }
  return "?";
}

constexpr RotationPath kPaths[] = {RotationPath::kWords, RotationPath::kAvx2,
                                   RotationPath::kAvx512};

// The rotated stream as a host rotator makes it, one call per block, with
// the block boundaries and each block's step.
struct Reference {
  std::vector<uint8_t> bytes;    // whole blocks only
  std::vector<uint32_t> starts;  // of every block, and the end of the last
  std::vector<BlockStep> steps;  // of every block, and of the one after
};

class KeyScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    void* out = nullptr;
    ASSERT_EQ(CreateInstance(CLSID_CODEC, IID_ROTATOR, &out), 1);
    rotator = static_cast<IRotator*>(out);
  }
  void TearDown() override { rotator->Release(); }

  Reference ByRotatorCalls(const std::string& password, std::vector<uint8_t> plain, bool right) {
    KeyStream key;
    EXPECT_TRUE(key.Make(password.c_str()));
    Reference reference;
    uint32_t at = 0;
    for (;;) {
      const BlockStep step = key.NextBlock(rotator);
      reference.starts.push_back(at);
      reference.steps.push_back(step);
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
    plain.resize(at);
    reference.bytes = std::move(plain);
    return reference;
  }

  IRotator* rotator = nullptr;
};

// The room the schedule may read and write around a run.
constexpr size_t kLead = 8;
constexpr size_t kSlack = 64;

// The stream through one schedule, fed in runs of random lengths, at a
// random alignment. Only the bytes of the run are real: the slack behind it
// is scribbled before every call, so that a path which lets bytes past the
// run into its result fails. After every call the schedule must stand at a
// block boundary with the next block's step.
std::vector<uint8_t> BySchedule(KeySchedule& schedule, const std::vector<uint8_t>& plain,
                                const Reference& reference, std::mt19937& random) {
  const size_t shift = std::uniform_int_distribution<size_t>(0, 31)(random);
  std::vector<uint8_t> from(shift + kLead + plain.size() + kSlack);
  std::vector<uint8_t> to(from.size(), 0xA5);
  uint8_t* in = from.data() + shift + kLead;
  uint8_t* out = to.data() + shift + kLead;
  size_t done = 0;
  size_t available = 0;
  while (available < plain.size()) {
    // Runs shorter than a block, about a frame, and of many frames.
    size_t run = 0;
    switch (std::uniform_int_distribution<int>(0, 2)(random)) {
      case 0:
        run = std::uniform_int_distribution<size_t>(0, 40)(random);
        break;
      case 1:
        run = std::uniform_int_distribution<size_t>(0, 2000)(random);
        break;
      default:
        run = std::uniform_int_distribution<size_t>(0, 30000)(random);
    }
    const size_t before = available;
    available = std::min(plain.size(), available + run);
    std::copy(plain.begin() + before, plain.begin() + available, in + before);
    for (size_t i = 0; i < kSlack; ++i) in[available + i] = static_cast<uint8_t>(random());
    done += schedule.RotateBlocks(in + done, out + done, static_cast<uint32_t>(available - done));

    const auto boundary = std::lower_bound(reference.starts.begin(), reference.starts.end(), done);
    EXPECT_TRUE(boundary != reference.starts.end() && *boundary == done)
        << "stopped inside a block at " << done;
    if (boundary == reference.starts.end() || *boundary != done) break;
    const BlockStep& next = reference.steps[boundary - reference.starts.begin()];
    const BlockStep peeked = schedule.Peek();
    EXPECT_EQ(peeked.blockLength, next.blockLength) << "at " << done;
    EXPECT_EQ(peeked.rotationAmount, next.rotationAmount) << "at " << done;
    if (peeked.blockLength != next.blockLength) break;
  }
  EXPECT_TRUE(std::all_of(to.begin(), to.begin() + shift + kLead, [](uint8_t byte) {
    return byte == 0xA5;
  })) << "wrote before the run";
  return std::vector<uint8_t>(out, out + done);
}

std::string RandomPassword(std::mt19937& random, size_t length) {
  std::string password;
  while (password.size() < length) {
    const auto c = static_cast<char>(std::uniform_int_distribution<int>(1, 255)(random));
    password.push_back(c);
  }
  return password;
}

TEST_F(KeyScheduleTest, EveryPathMatchesTheRotator) {
  std::mt19937 random(17);
  // Every short length (periods of 4n and 4n/3 steps), long ones up to the
  // largest tables of the vector paths, and past the longest tabulated
  // period (computed step by step).
  std::vector<size_t> lengths;
  for (size_t length = 1; length <= 64; ++length) lengths.push_back(length);
  for (size_t length : {97u, 300u, 1000u, 2048u, 5000u, 16384u, 16385u, 20001u}) {
    lengths.push_back(length);
  }
  for (size_t length : lengths) {
    const std::string password = RandomPassword(random, length);
    std::vector<uint8_t> plain(60000 + length % 97);
    for (auto& byte : plain) byte = static_cast<uint8_t>(random());
    KeyStream key;
    ASSERT_TRUE(key.Make(password.c_str()));
    for (bool right : {true, false}) {
      const Reference reference = ByRotatorCalls(password, plain, right);
      for (RotationPath path : kPaths) {
        if (!KeySchedule::Supports(path)) continue;
        SCOPED_TRACE("length " + std::to_string(length) + (right ? " right " : " left ") +
                     PathName(path));
        KeySchedule schedule;
        schedule.Make(key.Bytes(), key.Length(), right, path);
        // Short passwords always take the path asked for; long ones may
        // fall back to a narrower one, never a wider one.
        if (length <= 64) {
          EXPECT_EQ(schedule.Path(), path);
        } else {
          EXPECT_LE(schedule.Path(), path);
        }
        EXPECT_EQ(BySchedule(schedule, plain, reference, random), reference.bytes);
      }
    }
  }
}

TEST_F(KeyScheduleTest, AMadeAgainScheduleStartsFromTheKey) {
  // The writer and the reader make their schedule once per call; a second
  // Make must drop what the first one tabulated and where it stood.
  std::mt19937 random(9);
  const std::string first = RandomPassword(random, 11), second = RandomPassword(random, 40);
  std::vector<uint8_t> plain(20000);
  for (auto& byte : plain) byte = static_cast<uint8_t>(random());
  KeyStream firstKey, secondKey;
  ASSERT_TRUE(firstKey.Make(first.c_str()));
  ASSERT_TRUE(secondKey.Make(second.c_str()));
  const Reference reference = ByRotatorCalls(second, plain, false);
  for (RotationPath path : kPaths) {
    if (!KeySchedule::Supports(path)) continue;
    SCOPED_TRACE(PathName(path));
    KeySchedule schedule;
    schedule.Make(firstKey.Bytes(), firstKey.Length(), true, path);
    BySchedule(schedule, plain, ByRotatorCalls(first, plain, true), random);
    schedule.Make(secondKey.Bytes(), secondKey.Length(), false, path);
    EXPECT_EQ(BySchedule(schedule, plain, reference, random), reference.bytes);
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
    KeyStream stepped;
    ASSERT_TRUE(stepped.Make(password.c_str()));
    for (int k = 0; k < 5000; ++k) {
      const BlockStep expected = stepped.NextBlock(rotator);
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
