// The archive model checked against facts worked out by hand, so that the
// tests that compare the library with it compare with something right.
#include <gtest/gtest.h>

#include <random>

#include "support/archive_model.h"

namespace model = rotpack::testing::model;
using model::Bytes;
using model::Step;

namespace {

// Step k reads the 8 bits starting at (-6k) mod 8n of the password's bits.
Step StepByFormula(const std::string& password, size_t k) {
  const size_t bitCount = 8 * password.size();
  // The inner remainder keeps the unsigned subtraction from wrapping; the outer one turns a result
  // of bitCount back into 0. One byte gives starts 0, 2, 4, 6, then 0 again at k = 4.
  const size_t start = (bitCount - (6 * k) % bitCount) % bitCount;
  unsigned f = 0;
  for (size_t i = 0; i < 8; ++i) {
    const size_t bit = (start + i) % bitCount;
    const unsigned byte = static_cast<unsigned char>(password[bit / 8]);
    // Bits count from the lowest of each byte upwards, so bit 8 is the lowest bit of the second
    // byte.
    f |= ((byte >> (bit % 8)) & 1u) << i;
  }
  // The top three bits give a block length of 1 to 8, the next three a rotation of 0 to 7; the
  // lowest two play no part. 0x41 gives {3, 0}.
  return Step{(f >> 5) + 1, (f >> 2) & 7};
}

TEST(KeyModel, OneByteTurnsIntoItsRightRotationByTwoAndRepeatsEveryFourSteps) {
  for (unsigned f = 0; f < 256; ++f) {
    const std::string password(1, static_cast<char>(f));
    model::KeyModel key(password);
    key.Next();
    // Reading from bit 8 - 6 = 2 is a right rotation by two, so four of them make the full eight
    // bits.
    EXPECT_EQ(key.Current(), Bytes{static_cast<uint8_t>((f >> 2) | ((f << 6) & 0xFF))});
    key.Next();
    key.Next();
    key.Next();
    EXPECT_EQ(key.Current(), Bytes{static_cast<uint8_t>(f)});
  }
}

TEST(KeyModel, StepsReadTheBitsAtMinusSixKAndRepeatWithThePeriod) {
  std::mt19937 random(7);
  for (size_t n = 1; n <= 9; ++n) {
    std::string password(n, '\0');
    // A drawn byte may be zero; the string was built with its length, so such a byte counts like
    // the others.
    for (char& c : password) c = static_cast<char>(random());
    // The smallest k for which 6k is a multiple of 8n. For n = 2 it is 8 (48 bits, three times
    // round), for n = 3 only 4 (24 bits, once round).
    const size_t period = n % 3 == 0 ? 4 * n / 3 : 4 * n;
    const auto steps = model::KeySteps(password, 3 * period);
    for (size_t k = 0; k < steps.size(); ++k) {
      EXPECT_EQ(steps[k], StepByFormula(password, k)) << "n " << n << " k " << k;
      if (k >= period) {
        EXPECT_EQ(steps[k], steps[k - period]);
      }
    }
    model::KeyModel key(password);
    for (size_t k = 0; k < period; ++k) key.Next();
    EXPECT_EQ(model::ToString(key.Current()), password);
  }
}

TEST(KeyModel, ExtremeFirstBytesGiveTheExtremeBlocks) {
  EXPECT_EQ(model::KeySteps(std::string(1, '\x00'), 1)[0], (Step{1, 0}));
  EXPECT_EQ(model::KeySteps(std::string(1, '\xFF'), 1)[0], (Step{8, 7}));
  // 0xE3 sets the three length bits and the two ignored ones, 0x1C just the rotation bits, so a
  // mix-up of the two fields shows.
  EXPECT_EQ(model::KeySteps(std::string(1, '\xE3'), 1)[0], (Step{8, 0}));
  EXPECT_EQ(model::KeySteps(std::string(1, '\x1C'), 1)[0], (Step{1, 7}));
}

TEST(BitRotationModel, MovesBitsAcrossBytesAndBack) {
  EXPECT_EQ(model::RotateRight({0x01}, 1), Bytes{0x80});
  EXPECT_EQ(model::RotateLeft({0x80}, 1), Bytes{0x01});
  EXPECT_EQ(model::RotateRight({0x01, 0x00}, 1), (Bytes{0x00, 0x80}));
  EXPECT_EQ(model::RotateLeft({0x00, 0x80}, 1), (Bytes{0x01, 0x00}));
  // Bits 0 and 7 move to 3 and 10, which is bit 2 of the second byte.
  EXPECT_EQ(model::RotateLeft({0x81, 0x00, 0x00}, 3), (Bytes{0x08, 0x04, 0x00}));
  EXPECT_EQ(model::RotateRight({0x12, 0x34}, 0), (Bytes{0x12, 0x34}));
  for (unsigned r = 0; r < 8; ++r) {
    const Bytes run = {0x5A, 0xC3, 0x01, 0xFE, 0x77};
    EXPECT_EQ(model::RotateLeft(model::RotateRight(run, r), r), run);
  }
}

TEST(ScrambleModel, CutsAtTheKeyStreamsBlocksAndFillsTheLastOne) {
  // "A" is 0x41: steps 0x41 {3,0}, 0x50 {3,4}, 0x14 {1,5}, 0x05 {1,1}, again.
  const Bytes plain = {1, 2, 3, 4, 5, 6, 7};
  const Bytes archive = model::Scramble("A", plain);
  Bytes expected = {1, 2, 3};
  for (uint8_t b : model::RotateRight({4, 5, 6}, 4)) expected.push_back(b);
  expected.push_back(model::RotateRight({7}, 5)[0]);
  EXPECT_EQ(archive, expected);
  // The blocks of 3, 3, 1, 1 end at 3, 6, 7 and 8, then start over: a ninth byte needs a whole
  // block of 3, hence 11.
  EXPECT_EQ(model::ScrambledLength("A", 7), 7u);
  EXPECT_EQ(model::ScrambledLength("A", 8), 8u);
  EXPECT_EQ(model::ScrambledLength("A", 9), 11u);

  const Bytes filled = model::Scramble("A", {1, 2, 3, 4});
  ASSERT_EQ(filled.size(), 6u);
  EXPECT_EQ(model::RotateLeft(Bytes(filled.begin() + 3, filled.end()), 4), (Bytes{4, 0, 0}));

  // The scrambled bytes do not tell the fill from data, so the two zeros come back as plain bytes.
  const model::Unscrambled back = model::Unscramble("A", filled);
  EXPECT_EQ(back.plain, (Bytes{1, 2, 3, 4, 0, 0}));
  EXPECT_FALSE(back.endedInsideBlock);
  EXPECT_EQ(back.blocks, 2u);
  // A block short of even one byte is dropped whole: byte 4 is lost along with its fill.
  const model::Unscrambled cut = model::Unscramble("A", Bytes(filled.begin(), filled.end() - 1));
  EXPECT_EQ(cut.plain, (Bytes{1, 2, 3}));
  EXPECT_TRUE(cut.endedInsideBlock);
}

TEST(RotatorCallModel, PackStepsBeforeEveryBlockAndNotAfterAFilledOne) {
  using Call = model::RotatorCall;
  // "A": blocks of 3, 3, 1, 1 bytes.
  EXPECT_EQ(model::PackCalls("A", 4),
            (std::vector<Call>{{false, 1, 6}, {true, 3, 0}, {false, 1, 6}, {true, 3, 4}}));
  // Six bytes fill both blocks exactly, so the key turns once more before the end of input is
  // noticed. With four, the filled block already marked the end.
  EXPECT_EQ(
      model::PackCalls("A", 6),
      (std::vector<Call>{{false, 1, 6}, {true, 3, 0}, {false, 1, 6}, {true, 3, 4}, {false, 1, 6}}));
  EXPECT_EQ(model::UnpackCalls("A", 6),
            (std::vector<Call>{
                {false, 1, 6}, {false, 3, 0}, {false, 1, 6}, {false, 3, 4}, {false, 1, 6}}));
  // The key has turned for the second block before its bytes prove too few, so that turn has no
  // block rotation after it.
  EXPECT_EQ(model::UnpackCalls("A", 5),
            (std::vector<Call>{{false, 1, 6}, {false, 3, 0}, {false, 1, 6}}));
  EXPECT_EQ(model::UnpackCalls("A", 6, 1), (std::vector<Call>{{false, 1, 6}, {false, 3, 0}}));
}

TEST(PlainStreamModel, TheSingleFileExampleIsItsThirtySixBytes) {
  const Bytes plain = model::PlainArchive({}, {{0, "a.txt", "abc"}});
  // Twelve header bytes, four for the table length, four reserved, then the entry: folder, name
  // length and size in eight bytes, five of name and three of data.
  const Bytes expected = {'Q', 'V', 0, 0, 0,   1,   12,  0,   0,   0,   0,   0,
                          0,   0,   0, 0, 0,   0,   0,   0,   0,   0,   5,   0,
                          3,   0,   0, 0, 'a', '.', 't', 'x', 't', 'a', 'b', 'c'};
  EXPECT_EQ(plain, expected);
  const model::Parsed parsed = model::Parse(plain);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.files, (std::vector<model::FileEntry>{{0, "a.txt", "abc"}}));
}

TEST(PlainStreamModel, WritesWhatItIsToldAndParsesWhatItWrote) {
  model::PlainStream stream;
  // The stated sizes need not match what follows: the table says 3 but holds 15 bytes, and the
  // optional fields claim a name of 9 for "bb" and 100 data bytes for four. The header's two bytes
  // beyond its usual twelve are filled with 0xEE.
  stream.Header(14, 7, {'X', 'Y', 1, 2})
      .Table({{0, 1, "A"}, {1, 2, "bb", uint16_t{9}}}, 3)
      .TableReserved(0xDEADBEEF)
      .File({4, "n", "data", uint16_t{2}, uint32_t{100}});
  const Bytes expected = {'X',  'Y', 1,   2, 7, 0,   14,  0,    0,    0,    0,    0,   0xEE,
                          0xEE, 3,   0,   0, 0, 0,   0,   1,    0,    1,    0,    'A', 1,
                          0,    2,   0,   9, 0, 'b', 'b', 0xEF, 0xBE, 0xAD, 0xDE, 4,   0,
                          2,    0,   100, 0, 0, 0,   'n', 'd',  'a',  't',  'a'};
  EXPECT_EQ(stream.bytes(), expected);

  const std::vector<model::FolderEntry> folders = {{0, 1, "A"}, {1, 2, "A1"}, {0, 3, "B"}};
  const std::vector<model::FileEntry> files = {{0, "r", ""}, {1, "x", "xx"}, {3, "y", "yyy"}};
  Bytes plain = model::PlainArchive(folders, files);
  // Zeros like those that fill a last block. They are too few for an entry's eight fixed bytes, so
  // they must end up in rest and not as a file.
  plain.insert(plain.end(), {0, 0, 0});
  const model::Parsed parsed = model::Parse(plain);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  // Six fixed bytes per folder plus its name: 7 + 8 + 7.
  EXPECT_EQ(parsed.tableLength, 22u);
  EXPECT_EQ(parsed.folders, folders);
  EXPECT_EQ(parsed.files, files);
  EXPECT_EQ(parsed.rest, (Bytes{0, 0, 0}));
}

}  // namespace
