#ifndef ROTPACK_ARCHIVE_UNPACK_H
#define ROTPACK_ARCHIVE_UNPACK_H

#include <rotpack/rotpack.h>

namespace rotpack {

class ByteBuffer;

// The text shown for an invalid archive, in Windows-1252.
inline constexpr char kInvalidArchiveMessage[] = "Datei und/oder Passwort ung\xFCltig !!!";

// Re-creates the archive's folders and files below targetDirectory, rotating
// through rotator (rotatorIsOwn as for PackArchive). Returns 1
// when the archive was read to its end without finding it invalid; an invalid
// archive is reported once with kInvalidArchiveMessage and gives 0.
uint8_t UnpackArchive(ByteBuffer* stagingBuffer, IRotator* rotator, bool rotatorIsOwn,
                      const char* archivePath, const char* targetDirectory, const char* password);

}  // namespace rotpack

#endif
