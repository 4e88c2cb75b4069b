// The one rule for the names a file is written under beside its own until it
// is whole, for an archive being packed and for a file being unpacked over
// one already there alike: ".NAME.rotpack-XXXXXXXX.tmp" beside NAME, so that
// whoever finds one left by a run that was killed knows which file it was
// for. A NAME too long for that is cut, never inside a character, so that
// the name always fits one name component and the path, and the cut is
// marked (".NAME.rotpack-cut-XXXXXXXX.tmp") so that it never equals the
// whole temporary name of a shorter file; where nothing of NAME fits, the
// name is ".rotpack-XXXXXXXX.tmp". The next pack of an archive removes the
// ones left under its whole name, never a cut one. Shared by both backends; no
// system call here.
#ifndef ROTPACK_PLATFORM_TEMPORARY_NAMES_H
#define ROTPACK_PLATFORM_TEMPORARY_NAMES_H

#include <stddef.h>
#include <stdint.h>

#include "base/limits.h"

namespace rotpack::platform {

// The longest single name either system holds, in bytes.
inline constexpr size_t kLongestName = 255;

// Writes the temporary path for the file at path (whose folder part is
// folderLength bytes; 0 for a name alone) for one stamp into out. before:
// the bytes the system's whole path holds ahead of path (where a name is
// joined to a folder's own path), which the temporary path must leave room
// for too. False when not even the shortest form fits the path.
bool TemporaryPath(const char* path, size_t folderLength, uint32_t stamp,
                   char (&out)[kPathCapacity], size_t before = 0);

// Whether name is one of the temporary names of fileName, uncut.
bool IsTemporaryNameOf(const char* fileName, const char* name);

}  // namespace rotpack::platform

#endif
