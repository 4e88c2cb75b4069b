// Pack: writes the archive of a file or a directory tree.
#ifndef ROTPACK_ARCHIVE_PACK_PACK_H
#define ROTPACK_ARCHIVE_PACK_PACK_H

#include <rotpack/rotpack.h>
#include <stdint.h>

#include "archive/pack/pack_request.h"

namespace rotpack {

class ByteBuffer;

// Writes the archive of the source to the archive path or sink.
// hostRotator: the rotator that gets every key step and rotation, or null
// for this library's own rotation. Returns 1 when the archive was written;
// on 0 no archive is left behind, but for NotSynced.
uint8_t PackArchive(ByteBuffer* stagingBuffer, IRotator* hostRotator, const PackRequest& request,
                    PackOutcome* outcome = nullptr);

}  // namespace rotpack

#endif
