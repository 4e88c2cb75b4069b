// The archive's plain stream, field by field: a 12-byte header, the folder
// table (tableLength, folder entries), a reserved word, then one file entry
// per file followed by its bytes. All integers little-endian. Only encoding
// and decoding lives here; nothing touches a file.
#ifndef ROTPACK_ARCHIVE_FORMAT_ARCHIVE_FORMAT_H
#define ROTPACK_ARCHIVE_FORMAT_ARCHIVE_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include "base/limits.h"

namespace rotpack {

inline constexpr uint16_t kArchiveVersion = 256;
inline constexpr uint16_t kHeaderLength = 12;
inline constexpr size_t kHeaderFixedBytes = 12;  // magic .. headerReserved
inline constexpr size_t kTableLengthBytes = 4;
inline constexpr size_t kTableReservedBytes = 4;
inline constexpr size_t kFolderEntryFixedBytes = 6;  // parentId, folderId, nameLength
inline constexpr size_t kFileEntryFixedBytes = 8;    // folderId, nameLength, fileSize
// Longest folder table 65535 folders can fill.
inline constexpr uint32_t kMaxTableLength = 65535u * (kFolderEntryFixedBytes + kMaxNameLength);

inline void PutU16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}
inline void PutU32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline uint16_t GetU16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }
inline uint32_t GetU32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
         (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

struct ArchiveHeader {
  bool magicMatches;  // "QV", 0, 0
  uint16_t version;
  uint16_t headerLength;  // where tableLength begins
};

struct FolderEntryFixed {
  uint16_t parentId;
  uint16_t folderId;
  uint16_t nameLength;
};

struct FileEntryFixed {
  uint16_t folderId;
  uint16_t nameLength;
  uint32_t fileSize;
};

// The header as Pack writes it: magic, version 256, headerLength 12, 0.
void EncodeHeader(uint8_t out[kHeaderFixedBytes]);
ArchiveHeader DecodeHeader(const uint8_t in[kHeaderFixedBytes]);
// Whether a decoded header is one this reader accepts.
inline bool IsValidHeader(const ArchiveHeader& header) {
  return header.magicMatches && header.version == kArchiveVersion;
}

void EncodeFolderEntryFixed(uint8_t out[kFolderEntryFixedBytes], const FolderEntryFixed& entry);
FolderEntryFixed DecodeFolderEntryFixed(const uint8_t in[kFolderEntryFixedBytes]);
void EncodeFileEntryFixed(uint8_t out[kFileEntryFixedBytes], const FileEntryFixed& entry);
FileEntryFixed DecodeFileEntryFixed(const uint8_t in[kFileEntryFixedBytes]);

}  // namespace rotpack

#endif
