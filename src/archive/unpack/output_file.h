// A file being unpacked, made in a folder held open. A name that is free is
// created at once; a name that a file (or a link) already holds is written
// beside it under a temporary name and renamed over it only once complete,
// so that an existing file is never written through, never through a link,
// and never left damaged.
#ifndef ROTPACK_ARCHIVE_UNPACK_OUTPUT_FILE_H
#define ROTPACK_ARCHIVE_UNPACK_OUTPUT_FILE_H

#include <stdint.h>

#include "archive/events/archive_observer.h"
#include "base/limits.h"
#include "platform/platform.h"

namespace rotpack {

// How a file is made durable when it is committed, so that a power cut
// never leaves a replaced file, or one told as unpacked, short.
struct Durability {
  bool replacements = false;  // synced before the rename over the old file
  bool newFiles = false;      // synced before they are closed
  bool early = false;         // write-back begins while they are written
};

class OutputFile final {
 public:
  OutputFile() = default;
  ~OutputFile() { Abandon(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates name in folder, which stays open until the file is committed
  // or abandoned. False with the reason when it cannot be created.
  bool Open(platform::Folder* folder, const char* name, CreateFailure* failure);
  bool Write(const uint8_t* bytes, uint32_t count) {
    return platform::WriteBytes(file, bytes, count);
  }
  // Closes the complete file under its name.
  bool Commit();
  // Closes an incomplete file: a new one stays with what it holds, a
  // replacement is dropped and the old file stays.
  void Abandon();
  // Applies to every file opened from now on.
  void SetDurability(const Durability& wanted) { durability = wanted; }
  // Whether the file being written replaces one.
  bool Replacing() const { return replacing; }
  bool IsOpen() const { return file != nullptr; }

 private:
  platform::File* file = nullptr;
  platform::Folder* folder = nullptr;
  Durability durability;
  bool replacing = false;
  char finalName[kPathCapacity] = {};
  char writtenName[kPathCapacity] = {};
};

}  // namespace rotpack

#endif
