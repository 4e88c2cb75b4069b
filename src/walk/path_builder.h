// Bounded building of paths in the library's 260-byte buffers.
#ifndef ROTPACK_WALK_PATH_BUILDER_H
#define ROTPACK_WALK_PATH_BUILDER_H

#include <stddef.h>

#include "base/limits.h"

namespace rotpack {

// Copies source into path; false, leaving path empty, when it does not fit.
bool CopyPath(char* path, const char* source);

// Joins part to path with exactly one backslash (added only when path does
// not already end in one). False, leaving path unchanged, when the result
// would not fit kPathCapacity bytes.
bool JoinPath(char* path, const char* part);

// Adds a backslash unless path already ends in one. False, leaving path
// unchanged, when it would not fit.
bool AddSeparator(char* path);

// Whether name is one path component: not empty, not "." or "..", and
// without a backslash, a slash or a colon.
bool IsSingleComponent(const char* name);

}  // namespace rotpack

#endif
