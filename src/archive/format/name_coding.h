// Portable names (over base/text_coding.h): how the tool writes a UTF-8 name into an archive so
// that Windows programs using the library (which read names in their ANSI code page, mostly
// Windows-1252) and the tool on any system read it back as the same name, and how it reads any
// archive's names back as UTF-8.
//
//   stored    ASCII as it is; a name whose characters all exist in
//             Windows-1252 in that code page, unless those bytes would
//             themselves read as UTF-8 (the name "Ã©", say); any other name
//             as its UTF-8 bytes.
//   read      a name that is valid UTF-8 and holds a byte above 0x7F is
//             UTF-8; any other is Windows-1252. The five bytes the code page
//             leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+0081
//             and so on, as Windows itself turns them into UTF-16.
//
// Reading a stored name always gives back the name that was stored. Pure
// functions: no system calls, no allocation.
#ifndef ROTPACK_ARCHIVE_FORMAT_NAME_CODING_H
#define ROTPACK_ARCHIVE_FORMAT_NAME_CODING_H

#include <stddef.h>
#include <stdint.h>

#include "base/limits.h"
#include "base/text_coding.h"

namespace rotpack {

enum class StoreResult {
  Stored,   // *storedLength bytes of out hold the name's archive form
  NotUtf8,  // the name is not valid UTF-8, so it has no one meaning
};

// The archive form of a UTF-8 name of length bytes, into out (which must
// hold length bytes: the archive form is never longer than the name).
StoreResult StoreName(const char* name, size_t length, uint8_t* out, size_t* storedLength);

enum class ReadNameResult {
  Read,     // out holds the name as UTF-8, zero-terminated
  TooLong,  // its UTF-8 form is longer than kMaxNameLength bytes
};

// A stored name of length bytes as UTF-8, zero-terminated, into out. A name
// whose UTF-8 form does not fit is given as its first kMaxNameLength bytes
// and TooLong: no path below any folder holds a name that long, so whatever
// builds a path from it finds the path too long.
ReadNameResult ReadName(const uint8_t* stored, size_t length, char (&out)[kNameCapacity],
                        size_t* readLength);

}  // namespace rotpack

#endif
