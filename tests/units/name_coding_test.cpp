// Portable names: the archive form of UTF-8 names and the UTF-8 form of
// stored names, and that the two undo each other.
#include "archive/format/name_coding.h"

#include <ctype.h>
#include <gtest/gtest.h>

#include <string>

namespace rotpack {
namespace {

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (!out.empty()) out += ' ';
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

std::string Stored(const std::string& name, StoreResult* result) {
  uint8_t out[kNameCapacity + 8];
  size_t length = 0;
  *result = StoreName(name.data(), name.size(), out, &length);
  return std::string(reinterpret_cast<const char*>(out), length);
}

std::string Read(const std::string& stored, ReadNameResult* result) {
  char out[kNameCapacity];
  size_t length = 0;
  *result = ReadName(reinterpret_cast<const uint8_t*>(stored.data()), stored.size(), out, &length);
  EXPECT_EQ(length, std::string(out).size());
  return std::string(out, length);
}

struct StoreCase {
  const char* what;
  std::string name;    // UTF-8
  std::string stored;  // the archive form
};

class StoreNames : public ::testing::TestWithParam<StoreCase> {};

TEST_P(StoreNames, StoreAndReadBackExactly) {
  const StoreCase& c = GetParam();
  StoreResult stored = StoreResult::NotUtf8;
  const std::string form = Stored(c.name, &stored);
  ASSERT_EQ(stored, StoreResult::Stored);
  EXPECT_EQ(Hex(form), Hex(c.stored));
  ReadNameResult read = ReadNameResult::TooLong;
  EXPECT_EQ(Hex(Read(form, &read)), Hex(c.name));
  EXPECT_EQ(read, ReadNameResult::Read);
}

INSTANTIATE_TEST_SUITE_P(
    Names, StoreNames,
    ::testing::Values(
        StoreCase{"ascii", "a.txt", "a.txt"}, StoreCase{"latin1", "caf\xC3\xA9", "caf\xE9"},
        StoreCase{"euro",
                  "\xE2\x82\xAC"
                  "uro",
                  "\x80uro"},
        StoreCase{"oe", "\xC5\x92uvre", "\x8Cuvre"}, StoreCase{"ydiaeresis", "\xC3\xBF", "\xFF"},
        StoreCase{"no-break space",
                  "a\xC2\xA0"
                  "b",
                  "a\xA0"
                  "b"},
        StoreCase{"cjk", "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
        // "Ã©" in Windows-1252 is C3 A9, which reads as the UTF-8 of "é".
        StoreCase{"codepage form reads as utf8", "\xC3\x83\xC2\xA9", "\xC3\x83\xC2\xA9"},
        StoreCase{"four-byte character", "\xF0\x9F\x98\x80.txt", "\xF0\x9F\x98\x80.txt"},
        StoreCase{"latin1 beside cjk", "caf\xC3\xA9\xE6\x97\xA5", "caf\xC3\xA9\xE6\x97\xA5"},
        // The C1 controls are no characters of the code page.
        StoreCase{"c1 control", "x\xC2\x81", "x\xC2\x81"}),
    [](const ::testing::TestParamInfo<StoreCase>& info) {
      std::string name = info.param.what;
      for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// A name of 259 bytes, 129 of them é, is stored in 130 bytes.
TEST(StoreNames, LongestNameShrinksToItsCodePageForm) {
  std::string name;
  for (int i = 0; i < 129; ++i) name += "\xC3\xA9";
  name += 'a';
  ASSERT_EQ(name.size(), kMaxNameLength);
  StoreResult stored = StoreResult::NotUtf8;
  const std::string form = Stored(name, &stored);
  ASSERT_EQ(stored, StoreResult::Stored);
  EXPECT_EQ(form, std::string(129, '\xE9') + "a");
  ReadNameResult read = ReadNameResult::TooLong;
  EXPECT_EQ(Read(form, &read), name);
  EXPECT_EQ(read, ReadNameResult::Read);
}

TEST(StoreNames, NamesThatAreNotUtf8HaveNoArchiveForm) {
  const std::string kInvalid[] = {
      "caf\xE9",           // Latin-1
      "\xE6\x97",          // cut inside a character
      "\xC0\xAF",          // an overlong '/'
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\x80",              // a lone continuation byte
      "ok\xFF",            // never in UTF-8
  };
  for (const std::string& name : kInvalid) {
    StoreResult stored = StoreResult::Stored;
    Stored(name, &stored);
    EXPECT_EQ(stored, StoreResult::NotUtf8) << Hex(name);
  }
}

struct ReadCase {
  std::string stored;
  std::string name;  // UTF-8
};

TEST(ReadNames, CodePageNamesBecomeUtf8) {
  const ReadCase kCases[] = {
      {"caf\xE9", "caf\xC3\xA9"},
      {"\x80", "\xE2\x82\xAC"},
      {"\x8C\x9C", "\xC5\x92\xC5\x93"},
      {"\x9F\xFF", "\xC5\xB8\xC3\xBF"},
      // UTF-8 with a byte above 0x7F is UTF-8.
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"plain", "plain"},
      // The bytes Windows-1252 leaves undefined, as Windows maps them.
      {"\x81", "\xC2\x81"},
      {"\x8D", "\xC2\x8D"},
      {"\x8F", "\xC2\x8F"},
      {"\x90", "\xC2\x90"},
      {"\x9D", "\xC2\x9D"},
  };
  for (const ReadCase& c : kCases) {
    ReadNameResult read = ReadNameResult::TooLong;
    EXPECT_EQ(Hex(Read(c.stored, &read)), Hex(c.name)) << Hex(c.stored);
    EXPECT_EQ(read, ReadNameResult::Read);
  }
}

TEST(ReadNames, LengthsAroundTheRecordsLimit) {
  struct LengthCase {
    std::string stored;
    size_t length;  // of the UTF-8 form
    ReadNameResult result;
  };
  const LengthCase kCases[] = {
      {std::string(259, 'a'), 259, ReadNameResult::Read},
      {std::string(129, '\xE9'), 258, ReadNameResult::Read},
      {std::string(129, '\xE9') + "a", 259, ReadNameResult::Read},
      {std::string(130, '\xE9'), 259, ReadNameResult::TooLong},
      {std::string(86, '\x80'), 258, ReadNameResult::Read},
      // The 87th euro sign fits only in part: the name comes at its full
      // length, which no path holds.
      {std::string(87, '\x80'), 259, ReadNameResult::TooLong},
      {std::string(259, '\xE9'), 259, ReadNameResult::TooLong},
  };
  for (const LengthCase& c : kCases) {
    ReadNameResult read = ReadNameResult::Read;
    const std::string name = Read(c.stored, &read);
    EXPECT_EQ(name.size(), c.length) << c.stored.size() << " stored bytes";
    EXPECT_EQ(read, c.result) << c.stored.size() << " stored bytes";
  }
}

// Every byte sequence that a name of the code page can be reads as a name
// that stores back to those bytes, unless it is UTF-8 itself.
TEST(ReadNames, EveryCodePageByteStoresBack) {
  for (int byte = 0x20; byte <= 0xFF; ++byte) {
    const std::string stored = "n" + std::string(1, static_cast<char>(byte));
    ReadNameResult read = ReadNameResult::TooLong;
    const std::string name = Read(stored, &read);
    StoreResult result = StoreResult::NotUtf8;
    const std::string again = Stored(name, &result);
    ASSERT_EQ(result, StoreResult::Stored);
    const bool undefined =
        byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
    // An undefined byte reads as a C1 control, which is stored as UTF-8.
    EXPECT_EQ(Hex(again), Hex(undefined ? name : stored)) << byte;
  }
}

}  // namespace
}  // namespace rotpack
