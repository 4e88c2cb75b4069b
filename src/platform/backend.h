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
// The same for name in folder.
File* OpenNewFileIn(Folder* folder, const char* name, bool* exists);
// The same for a temporary name beside a file in folder: no one else knows
// the name, and the file is closed before it takes the final one, so where
// a lock tells later openings that a file is in use, none is taken.
File* OpenBesideFileIn(Folder* folder, const char* name, bool* exists);

// Sets the system's error on this thread to its own for a path or name
// too long (ENAMETOOLONG; ERROR_FILENAME_EXCED_RANGE), where the library
// refuses one before any call could.
void NameTooLong();

// A number that tells this process from the others running now.
uint64_t ProcessNumber();

// Whether c ends the folder part of a path ('\\' and '/'; on Windows also
// the ':' of a drive).
bool EndsFolderPart(char c);

// Temporary names beside a file (portable.cpp).
inline constexpr int kTemporaryAttempts = 64;
// The temporary name beside the file at path (whose folder part is folder
// bytes, and ahead of which the system's path holds before bytes more) for
// one attempt (temporary_names.h); false when none fits, with the system's
// error for a name too long set (NameTooLong).
bool TemporaryCandidate(const char* path, size_t folder, uint32_t attempt,
                        char (&candidate)[kPathCapacity], size_t before = 0);
// The bytes the system's path of a name in folder holds ahead of the name:
// none where names are opened relative to the folder's handle; on Windows
// the folder's own path and a separator.
size_t PathBytesAheadOfNames(const Folder* folder);
// Removes what earlier packs of the archive at path left under its
// temporary names, each through RemoveUnheld.
void RemoveStaleTemporaries(const char* path);
// Removes the file at path unless a process holds it open.
void RemoveUnheld(const char* path);
// The length of the folder part of path (through its last separator), 0
// for a bare name.
size_t FolderPartLength(const char* path);

// Gives up an opening for reading with its reason.
inline File* FailOpen(OpenFailure* why, OpenFailure reason) {
  if (why != nullptr) *why = reason;
  return nullptr;
}

}  // namespace rotpack::platform::backend

#endif
