// The archive's and the library's limits, in one place: the library and the
// tool both read them from here.
#ifndef ROTPACK_BASE_LIMITS_H
#define ROTPACK_BASE_LIMITS_H

#include <stddef.h>
#include <stdint.h>

namespace rotpack {

// Bytes of every path buffer the library builds, terminator included.
inline constexpr size_t kPathCapacity = 260;
// Bytes of a record's name field, terminator included.
inline constexpr size_t kNameCapacity = 260;
// Longest name a record can hold (its field with a terminator).
inline constexpr uint32_t kMaxNameLength = kNameCapacity - 1;
// Folder ids are 16 bits wide and 0 is the root.
inline constexpr int32_t kMaxFolders = 65535;
// A size field holds 32 bits: files of 4 GiB or more cannot be stored.
inline constexpr uint64_t kMaxFileSize = 0xFFFFFFFFu;

}  // namespace rotpack

#endif
