// The names an archive is written under until it is whole, where it cannot
// be made unnamed: ".NAME.rotpack-XXXXXXXX.tmp" beside the archive NAME, so
// that whoever finds one left by a pack that was killed knows which archive
// it was for, and the next pack of that archive can remove it. Shared by
// both backends; no system call here.
#ifndef ROTPACK_PLATFORM_TEMPORARY_NAMES_H
#define ROTPACK_PLATFORM_TEMPORARY_NAMES_H

#include <stddef.h>
#include <stdint.h>

#include "base/limits.h"

namespace rotpack::platform {

// The longest single name either system holds, in bytes.
inline constexpr size_t kLongestName = 255;

// Writes the temporary path of the archive at path (whose folder part is
// folderLength bytes) for one stamp into out. False when it would not fit a
// name or a path; the caller then takes a shorter name that does not say.
bool ArchiveTempPath(const char* path, size_t folderLength, uint32_t stamp,
                     char (&out)[kPathCapacity]);

// Whether name is one of the temporary names of the archive archiveName.
bool IsArchiveTempName(const char* archiveName, const char* name);

}  // namespace rotpack::platform

#endif
