// Paths of an archive's entries relative to its root, from the decoded
// folder table: "A\A1" for a folder, "A\A1\x" for a file in it.
#ifndef ROTPACK_ARCHIVE_FORMAT_RELATIVE_PATH_H
#define ROTPACK_ARCHIVE_FORMAT_RELATIVE_PATH_H

#include <stdint.h>

#include "archive/events/decode_events.h"
#include "base/limits.h"

namespace rotpack {

enum class RelativeResult { Resolved, Unresolvable, TooLong, NoMemory };

// The path of folder folderId (empty for the root, and for an id that does
// not resolve, where the extractor puts its files too), then name when given.
RelativeResult RelativePath(DecodedTable table, int32_t folderId, const char* name,
                            char (&path)[kPathCapacity]);

}  // namespace rotpack

#endif
