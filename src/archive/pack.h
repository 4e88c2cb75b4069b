#ifndef ROTPACK_ARCHIVE_PACK_H
#define ROTPACK_ARCHIVE_PACK_H

#include <rotpack/rotpack.h>

namespace rotpack {

class ByteBuffer;

// Writes the archive of sourcePath to archivePath under password, staging
// through stagingBuffer and rotating through rotator (rotatorIsOwn: it is one
// of this library's own Codecs, so the rotation may be done without calls). Returns 1 when the
// archive was written; on 0 no archive file is left behind.
uint8_t PackArchive(ByteBuffer* stagingBuffer, IRotator* rotator, bool rotatorIsOwn,
                    const char* sourcePath, const char* archivePath, const char* password);

}  // namespace rotpack

#endif
