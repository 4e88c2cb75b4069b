/*
 * Turns bytes into code points and back, one character at a time, so that text passes from one
 * coding to the other through a code point. The UTF-8 check runs on the decoder's returned
 * lengths, stepping by each until the end or the first refusal. Both Windows-1252 directions read
 * the same constant table, which keeps them inverse to each other.
 */
#include "base/text_coding.h"

namespace rotpack {

namespace {

// Code points of Windows-1252 bytes 0x80 .. 0x9F; the five bytes the code
// page leaves undefined stand for the C1 control of the same number.
constexpr uint16_t kHighBytes[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

// On a return of 0, *code is left as it was.
size_t DecodeUtf8(const uint8_t* bytes, size_t length, size_t at, uint32_t* code) {
  if (at >= length) return 0;
  const uint8_t lead = bytes[at];
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  size_t size = 0;
  uint32_t value = 0;
  uint32_t least = 0;  // the smallest code point that needs this many bytes
  if ((lead & 0xE0) == 0xC0) {
    size = 2;
    value = lead & 0x1F;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    size = 3;
    value = lead & 0x0F;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    size = 4;
    value = lead & 0x07;
    least = 0x10000;
  } else {
    return 0;
  }
  // Since at < length here, the subtraction cannot wrap, as at + size could.
  if (length - at < size) return 0;
  for (size_t k = 1; k < size; ++k) {
    const uint8_t next = bytes[at + k];
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  // The bytes C0 80 give value 0, below least 0x80, and are refused as overlong.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return size;
}

bool IsValidUtf8(const uint8_t* bytes, size_t length) {
  for (size_t at = 0; at < length;) {
    uint32_t code = 0;
    const size_t size = DecodeUtf8(bytes, length, at, &code);
    // A size of 0 would leave at in place and the loop without end.
    if (size == 0) return false;
    at += size;
  }
  return true;
}

size_t EncodeUtf8(uint32_t code, uint8_t (&out)[4]) {
  if (code < 0x80) {
    out[0] = static_cast<uint8_t>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (code >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    // U+20AC becomes E2 82 AC: its top 4 bits, then two groups of 6.
    out[0] = static_cast<uint8_t>(0xE0 | (code >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (code >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (code & 0x3F));
  return 4;
}

uint32_t CodePointOfWindows1252(uint8_t byte) {
  return byte >= 0x80 && byte < 0xA0 ? kHighBytes[byte - 0x80] : byte;
}

bool Windows1252OfCodePoint(uint32_t code, uint8_t* byte) {
  if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
    *byte = static_cast<uint8_t>(code);
    return true;
  }
  // U+20AC is found at k = 0 and gives 0x80; U+0080 is not in the table and gives false.
  for (uint8_t k = 0; k < 32; ++k) {
    if (kHighBytes[k] == code) {
      *byte = static_cast<uint8_t>(0x80 + k);
      return true;
    }
  }
  return false;
}

}  // namespace rotpack
