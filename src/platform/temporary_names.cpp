#include "platform/temporary_names.h"

#include <string.h>

#include "base/text_coding.h"

namespace rotpack::platform {

namespace {

constexpr char kInfix[] = ".rotpack-";
constexpr char kSuffix[] = ".tmp";
// Marks a name cut, after the infix: no cut name is then ever the whole
// temporary name of another file (the long name cut where it is cut), which
// the next pack of that file's archive would take for its own.
constexpr char kCutMark[] = "cut-";
constexpr size_t kCutMarkLength = sizeof kCutMark - 1;
constexpr size_t kInfixLength = sizeof kInfix - 1;
constexpr size_t kSuffixLength = sizeof kSuffix - 1;
constexpr size_t kStampDigits = 8;
// Beside the name itself: its leading dot, the infix, the stamp, the suffix.
constexpr size_t kAddedBytes = 1 + kInfixLength + kStampDigits + kSuffixLength;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// How many bytes of a name of length bytes to keep within room, never
// ending inside a character: in UTF-8 before any byte that begins one; in a
// code page that may pair bytes, only after a byte below 0x80 (which no
// such page uses to begin a pair).
size_t KeptLength(const char* name, size_t length, size_t room) {
  if (length <= room) return length;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(name);
  size_t kept = room;
  if (IsValidUtf8(bytes, length)) {
    while (kept > 0 && IsContinuation(bytes[kept])) --kept;
  } else {
    while (kept > 0 && bytes[kept - 1] >= 0x80) --kept;
  }
  return kept;
}

}  // namespace

bool TemporaryPath(const char* path, size_t folderLength, uint32_t stamp,
                   char (&out)[kPathCapacity], size_t before) {
  const size_t length = strnlen(path, kPathCapacity);
  if (length >= kPathCapacity || folderLength > length || before >= kPathCapacity) return false;
  // The shortest form drops the name and its leading dot.
  const size_t bare = kAddedBytes - 1;
  const size_t ahead = before + folderLength;
  if (ahead + bare >= kPathCapacity) return false;
  const size_t limit =
      kPathCapacity - 1 - ahead < kLongestName ? kPathCapacity - 1 - ahead : kLongestName;
  const size_t room = limit > kAddedBytes ? limit - kAddedBytes : 0;
  const char* name = path + folderLength;
  const size_t nameLength = length - folderLength;
  const bool cut = nameLength > room;
  const size_t kept =
      !cut ? nameLength
           : KeptLength(name, nameLength, room > kCutMarkLength ? room - kCutMarkLength : 0);
  static const char kHex[] = "0123456789abcdef";
  char* at = out;
  memcpy(at, path, folderLength);
  at += folderLength;
  if (kept > 0) {
    *at++ = '.';
    memcpy(at, name, kept);
    at += kept;
  }
  memcpy(at, kInfix, kInfixLength);
  at += kInfixLength;
  if (cut && kept > 0) {
    memcpy(at, kCutMark, kCutMarkLength);
    at += kCutMarkLength;
  }
  for (int digit = kStampDigits - 1; digit >= 0; --digit)
    *at++ = kHex[(stamp >> (digit * 4)) & 0xF];
  memcpy(at, kSuffix, kSuffixLength + 1);
  return true;
}

bool IsTemporaryNameOf(const char* fileName, const char* name) {
  const size_t fileLength = strlen(fileName);
  const size_t length = strlen(name);
  if (fileLength == 0 || length != fileLength + kAddedBytes || name[0] != '.') return false;
  if (memcmp(name + 1, fileName, fileLength) != 0) return false;
  const char* rest = name + 1 + fileLength;
  if (memcmp(rest, kInfix, kInfixLength) != 0) return false;
  rest += kInfixLength;
  for (size_t i = 0; i < kStampDigits; ++i) {
    if (!IsHexDigit(rest[i])) return false;
  }
  return memcmp(rest + kStampDigits, kSuffix, kSuffixLength + 1) == 0;
}

}  // namespace rotpack::platform
