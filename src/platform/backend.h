// What the portable operations (portable.cpp) ask of the backend the build
// picked (posix.cpp or win32.cpp), and the small helpers both backends use.
// Nothing here reaches beyond src/platform.
#ifndef ROTPACK_PLATFORM_BACKEND_H
#define ROTPACK_PLATFORM_BACKEND_H

#include <stdint.h>

#include "platform/platform.h"

namespace rotpack::platform::backend {

// Creates path as a new file for writing, as CreateNew does, never opening
// anything that stands there. Null when it cannot, with *exists set only
// when the system answered that something stands at path.
File* OpenNewFile(const char* path, bool* exists);

// A number that tells this process from the others running now.
uint64_t ProcessNumber();

// Whether c ends the folder part of a path ('\\' and '/'; on Windows also
// the ':' of a drive).
bool EndsFolderPart(char c);

// Gives up an opening for reading with its reason.
inline File* FailOpen(OpenFailure* why, OpenFailure reason) {
  if (why != nullptr) *why = reason;
  return nullptr;
}

}  // namespace rotpack::platform::backend

#endif
