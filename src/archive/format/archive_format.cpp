/*
 * Converts the fixed-size parts of the archive's plain stream to and from bytes at set offsets,
 * low byte first, so neither the host's byte order nor struct padding reaches the stream. An
 * encoder and its decoder must keep the same offsets.
 */
#include "archive/format/archive_format.h"

namespace rotpack {

void EncodeHeader(uint8_t out[kHeaderFixedBytes]) {
  out[0] = 'Q';
  out[1] = 'V';
  out[2] = 0;
  out[3] = 0;
  PutU16(out + 4, kArchiveVersion);
  PutU16(out + 6, kHeaderLength);
  PutU32(out + 8, 0);
}

// Splits the fields without judging them, as IsValidHeader does that; the last four bytes are not
// looked at.
ArchiveHeader DecodeHeader(const uint8_t in[kHeaderFixedBytes]) {
  ArchiveHeader header;
  header.magicMatches = in[0] == 'Q' && in[1] == 'V' && in[2] == 0 && in[3] == 0;
  header.version = GetU16(in + 4);
  header.headerLength = GetU16(in + 6);
  return header;
}

void EncodeFolderEntryFixed(uint8_t out[kFolderEntryFixedBytes], const FolderEntryFixed& entry) {
  PutU16(out, entry.parentId);
  PutU16(out + 2, entry.folderId);
  PutU16(out + 4, entry.nameLength);
}

FolderEntryFixed DecodeFolderEntryFixed(const uint8_t in[kFolderEntryFixedBytes]) {
  return FolderEntryFixed{GetU16(in), GetU16(in + 2), GetU16(in + 4)};
}

void EncodeFileEntryFixed(uint8_t out[kFileEntryFixedBytes], const FileEntryFixed& entry) {
  PutU16(out, entry.folderId);
  PutU16(out + 2, entry.nameLength);
  PutU32(out + 4, entry.fileSize);
}

FileEntryFixed DecodeFileEntryFixed(const uint8_t in[kFileEntryFixedBytes]) {
  return FileEntryFixed{GetU16(in), GetU16(in + 2), GetU32(in + 4)};
}

}  // namespace rotpack
