// Text coding: the Windows-1252 table against the code page as published,
// both directions, and UTF-8 read strictly and written back.
#include "base/text_coding.h"

#include <ctype.h>
#include <gtest/gtest.h>

#include <string>

namespace rotpack {
namespace {

// The code page's 0x80 .. 0x9F as published; 0 where it leaves a byte
// undefined.
constexpr uint32_t kPublished[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Bytes below 0x80 and from 0xA0 up are their own code points; between them the table is indexed
// by value - 0x80, so 0x99 looks up entry 25, 0x2122. Converting each code point back must give
// the starting byte, which also proves that no two bytes share a code point.
TEST(Windows1252, EveryByteHasOneCodePointAndComesBack) {
  for (int value = 0; value < 256; ++value) {
    const auto byte = static_cast<uint8_t>(value);
    const uint32_t code = CodePointOfWindows1252(byte);
    if (value < 0x80 || value >= 0xA0) {
      EXPECT_EQ(code, static_cast<uint32_t>(value)) << value;
    } else if (kPublished[value - 0x80] != 0) {
      EXPECT_EQ(code, kPublished[value - 0x80]) << value;
      EXPECT_FALSE(IsC1Control(code)) << value;
    } else {
      // Undefined: the C1 control of the same number, as Windows maps it.
      EXPECT_EQ(code, static_cast<uint32_t>(value)) << value;
      // A zero entry marks such a byte: 0x81 must give code point 0x81, and the reverse conversion
      // below must accept it.
      EXPECT_TRUE(IsC1Control(code)) << value;
    }
    uint8_t back = 0;
    ASSERT_TRUE(Windows1252OfCodePoint(code, &back)) << value;
    EXPECT_EQ(back, byte) << value;
  }
}

// Not every C1 control is refused: 0x81 has a byte, as the test above shows, but 0x85 has none,
// because byte 0x85 already stands for 0x2026.
TEST(Windows1252, CodePointsOutsideTheCodePageHaveNoByte) {
  // The C1 controls whose numbers the code page uses for characters, and
  // characters beyond it.
  for (const uint32_t code :
       {0x80u, 0x85u, 0x9Fu, 0x100u, 0x154u, 0x20ADu, 0xFFFDu, 0x1F600u, 0x10FFFFu}) {
    uint8_t byte = 0;
    EXPECT_FALSE(Windows1252OfCodePoint(code, &byte)) << std::hex << code;
  }
}

// Each sequence is either exactly one character or starts with none; the validity check in
// FirstCharacter relies on this, so a valid character followed by more text does not belong here.
struct Utf8Case {
  const char* what;
  std::string bytes;
  size_t length;  // of the first character; 0 when it is none
  uint32_t code;
};

class DecodeUtf8Cases : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(DecodeUtf8Cases, FirstCharacter) {
  const Utf8Case& c = GetParam();
  // No case expects 0xDEAD, so a decoder that returned a length without storing the code point
  // would fail.
  uint32_t code = 0xDEAD;
  const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
  EXPECT_EQ(DecodeUtf8(bytes, c.bytes.size(), 0, &code), c.length);
  // On a refused sequence only the zero length is checked; the content of code is left open.
  if (c.length != 0) {
    EXPECT_EQ(code, c.code);
  }
  EXPECT_EQ(IsValidUtf8(bytes, c.bytes.size()), c.length == c.bytes.size());
}

INSTANTIATE_TEST_SUITE_P(
    Utf8, DecodeUtf8Cases,
    ::testing::Values(Utf8Case{"ascii", "A", 1, 0x41}, Utf8Case{"two bytes", "\xC3\xA9", 2, 0xE9},
                      Utf8Case{"three bytes", "\xE2\x82\xAC", 3, 0x20AC},
                      Utf8Case{"four bytes", "\xF0\x9F\x98\x80", 4, 0x1F600},
                      Utf8Case{"last code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
                      Utf8Case{"c1 control", "\xC2\x81", 2, 0x81},
                      Utf8Case{"stray continuation", "\x80", 0, 0},
                      Utf8Case{"overlong two", "\xC0\xAF", 0, 0},
                      Utf8Case{"overlong three", "\xE0\x80\xAF", 0, 0},
                      Utf8Case{"overlong four", "\xF0\x80\x80\xAF", 0, 0},
                      Utf8Case{"surrogate", "\xED\xA0\x80", 0, 0},
                      Utf8Case{"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
                      Utf8Case{"five-byte lead", "\xF8\x88\x80\x80\x80", 0, 0},
                      Utf8Case{"cut short", "\xE2\x82", 0, 0},
                      Utf8Case{"continuation missing",
                               "\xC3"
                               "A",
                               0, 0},
                      Utf8Case{"windows-1252 byte", "\xE9", 0, 0}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, and they must be
      // unique, so two descriptions must not differ in punctuation alone. "past U+10FFFF" becomes
      // "past_U_10FFFF".
      std::string name;
      for (const char* p = info.param.what; *p != '\0'; ++p) {
        // The cast matters because isalnum is undefined for negative values other than EOF, which
        // a plain char may hold.
        name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      }
      return name;
    });

TEST(Utf8, EncodesWhatItDecodesAtEveryLengthsEdges) {
  // The values sit on both sides of each change in length, such as 0x7FF (two bytes) and 0x800
  // (three), and next to the surrogates, at 0xD7FF and 0xE000.
  for (const uint32_t code : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu,
                              0xFFFFu, 0x10000u, 0x10FFFFu}) {
    uint8_t bytes[4] = {};
    const size_t length = EncodeUtf8(code, bytes);
    const size_t expected = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    EXPECT_EQ(length, expected) << std::hex << code;
    uint32_t back = 0;
    // Exactly the encoded length is offered, so the decoder must use all of it. Code point 0 still
    // decodes with length 1, which keeps it distinct from failure.
    EXPECT_EQ(DecodeUtf8(bytes, length, 0, &back), length) << std::hex << code;
    EXPECT_EQ(back, code);
  }
}

// The characters start at offsets 0, 1 and 3 of six bytes. Returned lengths count from the given
// position, so adding one to the position reaches the next character: 1 + 2 = 3.
TEST(Utf8, DecodesFromAnyPositionWithinTheBytes) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  uint32_t code = 0;
  EXPECT_EQ(DecodeUtf8(bytes, text.size(), 1, &code), 2u);
  EXPECT_EQ(code, 0xE9u);
  EXPECT_EQ(DecodeUtf8(bytes, text.size(), 3, &code), 3u);
  EXPECT_EQ(code, 0x20ACu);
  // A continuation byte is no start, and the end holds nothing.
  EXPECT_EQ(DecodeUtf8(bytes, text.size(), 2, &code), 0u);
  // A position equal to the size is allowed and gives 0, the same answer as for an invalid
  // sequence, so a caller must compare the position with the size to tell them apart.
  EXPECT_EQ(DecodeUtf8(bytes, text.size(), text.size(), &code), 0u);
}

}  // namespace
}  // namespace rotpack
