/*
 * Encoders here leave their output untouched, and decoders ignore the bytes they are given and
 * return records whose fields are all zero or false.
 */
#include "archive/archive_format.h"
namespace rotpack {  // placeholder
void EncodeHeader(uint8_t*) {}
ArchiveHeader DecodeHeader(const uint8_t*) { return ArchiveHeader{false, 0, 0}; }
void EncodeFolderEntryFixed(uint8_t*, const FolderEntryFixed&) {}
FolderEntryFixed DecodeFolderEntryFixed(const uint8_t*) { return FolderEntryFixed{0, 0, 0}; }
void EncodeFileEntryFixed(uint8_t*, const FileEntryFixed&) {}
FileEntryFixed DecodeFileEntryFixed(const uint8_t*) { return FileEntryFixed{0, 0, 0}; }
}
