#include "archive/format/name_coding.h"

#include <string.h>

namespace rotpack {

namespace {

// Code points of Windows-1252 bytes 0x80 .. 0x9F. The five bytes the code
// page leaves undefined stand for the C1 control of the same number, as
// Windows maps them; those controls are no characters of the code page when
// a name is stored.
constexpr uint16_t kHighBytes[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The code point of one Windows-1252 byte.
uint32_t CodePointOf(uint8_t byte) {
  return byte >= 0x80 && byte < 0xA0 ? kHighBytes[byte - 0x80] : byte;
}

// The Windows-1252 byte of a code point; false when the code page has none.
bool ByteOf(uint32_t code, uint8_t* byte) {
  if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
    *byte = static_cast<uint8_t>(code);
    return true;
  }
  for (uint8_t k = 0; k < 32; ++k) {
    if (kHighBytes[k] == code && code > 0x9F) {
      *byte = static_cast<uint8_t>(0x80 + k);
      return true;
    }
  }
  return false;
}

// Decodes the well-formed UTF-8 character at bytes[at]; returns its length
// (1 to 4), or 0 when the bytes there are no such character.
size_t NextCharacter(const uint8_t* bytes, size_t length, size_t at, uint32_t* code) {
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
  if (length - at < size) return 0;
  for (size_t k = 1; k < size; ++k) {
    const uint8_t next = bytes[at + k];
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return size;
}

// Appends the UTF-8 form of code (below U+10000) to out at *used; false when
// it does not fit capacity bytes, with as many of its bytes as do.
bool PutUtf8(uint32_t code, char* out, size_t capacity, size_t* used) {
  uint8_t bytes[3];
  size_t size = 0;
  if (code < 0x80) {
    bytes[size++] = static_cast<uint8_t>(code);
  } else if (code < 0x800) {
    bytes[size++] = static_cast<uint8_t>(0xC0 | (code >> 6));
    bytes[size++] = static_cast<uint8_t>(0x80 | (code & 0x3F));
  } else {
    bytes[size++] = static_cast<uint8_t>(0xE0 | (code >> 12));
    bytes[size++] = static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F));
    bytes[size++] = static_cast<uint8_t>(0x80 | (code & 0x3F));
  }
  const size_t room = capacity - *used;
  const size_t put = size < room ? size : room;
  memcpy(out + *used, bytes, put);
  *used += put;
  return put == size;
}

}  // namespace

bool IsValidUtf8(const uint8_t* bytes, size_t length) {
  for (size_t at = 0; at < length;) {
    uint32_t code = 0;
    const size_t size = NextCharacter(bytes, length, at, &code);
    if (size == 0) return false;
    at += size;
  }
  return true;
}

StoreResult StoreName(const char* name, size_t length, uint8_t* out, size_t* storedLength) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(name);
  *storedLength = 0;
  if (!IsValidUtf8(bytes, length)) return StoreResult::NotUtf8;
  bool fitsCodePage = true;
  bool ascii = true;
  size_t used = 0;
  for (size_t at = 0; at < length && fitsCodePage;) {
    uint32_t code = 0;
    at += NextCharacter(bytes, length, at, &code);
    ascii = ascii && code < 0x80;
    fitsCodePage = ByteOf(code, &out[used++]);
  }
  // A code-page form that reads as UTF-8 would come back as another name:
  // such a name is kept in UTF-8, which reads back as itself.
  if (fitsCodePage && (ascii || !IsValidUtf8(out, used))) {
    *storedLength = used;
    return StoreResult::Stored;
  }
  memcpy(out, bytes, length);
  *storedLength = length;
  return StoreResult::Stored;
}

ReadNameResult ReadName(const uint8_t* stored, size_t length, char (&out)[kNameCapacity],
                        size_t* readLength) {
  size_t used = 0;
  bool fits = true;
  if (IsValidUtf8(stored, length)) {
    // ASCII, or UTF-8: the name as it stands.
    used = length < kMaxNameLength ? length : kMaxNameLength;
    memcpy(out, stored, used);
    fits = used == length;
  } else {
    for (size_t at = 0; at < length && fits; ++at) {
      fits = PutUtf8(CodePointOf(stored[at]), out, kMaxNameLength, &used);
    }
  }
  out[used] = '\0';
  *readLength = used;
  return fits ? ReadNameResult::Read : ReadNameResult::TooLong;
}

}  // namespace rotpack
