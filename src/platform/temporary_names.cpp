#include "platform/temporary_names.h"

#include <string.h>

namespace rotpack::platform {

namespace {

constexpr char kInfix[] = ".rotpack-";
constexpr char kSuffix[] = ".tmp";
constexpr size_t kInfixLength = sizeof kInfix - 1;
constexpr size_t kSuffixLength = sizeof kSuffix - 1;
constexpr size_t kStampDigits = 8;
constexpr size_t kAddedBytes = 1 + kInfixLength + kStampDigits + kSuffixLength;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool ArchiveTempPath(const char* path, size_t folderLength, uint32_t stamp,
                     char (&out)[kPathCapacity]) {
  const size_t length = strnlen(path, kPathCapacity);
  if (length >= kPathCapacity || folderLength >= length) return false;
  const size_t nameLength = length - folderLength;
  if (nameLength + kAddedBytes > kLongestName || length + kAddedBytes >= kPathCapacity) {
    return false;
  }
  static const char kHex[] = "0123456789abcdef";
  char* at = out;
  memcpy(at, path, folderLength);
  at += folderLength;
  *at++ = '.';
  memcpy(at, path + folderLength, nameLength);
  at += nameLength;
  memcpy(at, kInfix, kInfixLength);
  at += kInfixLength;
  for (int digit = kStampDigits - 1; digit >= 0; --digit)
    *at++ = kHex[(stamp >> (digit * 4)) & 0xF];
  memcpy(at, kSuffix, kSuffixLength + 1);
  return true;
}

bool IsArchiveTempName(const char* archiveName, const char* name) {
  const size_t archiveLength = strlen(archiveName);
  const size_t length = strlen(name);
  if (archiveLength == 0 || length != archiveLength + kAddedBytes || name[0] != '.') return false;
  if (memcmp(name + 1, archiveName, archiveLength) != 0) return false;
  const char* rest = name + 1 + archiveLength;
  if (memcmp(rest, kInfix, kInfixLength) != 0) return false;
  rest += kInfixLength;
  for (size_t i = 0; i < kStampDigits; ++i) {
    if (!IsHexDigit(rest[i])) return false;
  }
  return memcmp(rest + kStampDigits, kSuffix, kSuffixLength + 1) == 0;
}

}  // namespace rotpack::platform
