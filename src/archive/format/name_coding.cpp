#include "archive/format/name_coding.h"

#include <string.h>

namespace rotpack {

namespace {

// The Windows-1252 byte of a character that the code page holds: the C1
// controls that stand for its five undefined bytes are no characters of it,
// so a name holding one is kept in UTF-8.
bool ByteOf(uint32_t code, uint8_t* byte) {
  return !IsC1Control(code) && Windows1252OfCodePoint(code, byte);
}

// Appends the UTF-8 form of code to out at *used; false when it does not fit
// capacity bytes, with as many of its bytes as do.
bool PutUtf8(uint32_t code, char* out, size_t capacity, size_t* used) {
  uint8_t bytes[4];
  const size_t size = EncodeUtf8(code, bytes);
  const size_t room = capacity - *used;
  const size_t put = size < room ? size : room;
  memcpy(out + *used, bytes, put);
  *used += put;
  return put == size;
}

}  // namespace

StoreResult StoreName(const char* name, size_t length, uint8_t* out, size_t* storedLength) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(name);
  *storedLength = 0;
  if (!IsValidUtf8(bytes, length)) return StoreResult::NotUtf8;
  bool fitsCodePage = true;
  bool ascii = true;
  size_t used = 0;
  for (size_t at = 0; at < length && fitsCodePage;) {
    uint32_t code = 0;
    at += DecodeUtf8(bytes, length, at, &code);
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
      fits = PutUtf8(CodePointOfWindows1252(stored[at]), out, kMaxNameLength, &used);
    }
  }
  out[used] = '\0';
  *readLength = used;
  return fits ? ReadNameResult::Read : ReadNameResult::TooLong;
}

}  // namespace rotpack
