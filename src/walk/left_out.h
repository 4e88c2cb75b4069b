// What a walk leaves out, and why: reported, one call per omission, to an
// optional observer, so that a caller can tell a user what an archive lacks.
#ifndef ROTPACK_WALK_LEFT_OUT_H
#define ROTPACK_WALK_LEFT_OUT_H

#include <stdint.h>

namespace rotpack {

enum class LeftOutReason : uint8_t {
  CannotOpen,        // the file could not be opened
  Held,              // another program holds the file without sharing
  PathTooLong,       // its path would not fit a path buffer
  TooLarge,          // 4 GiB or more: a size field holds 32 bits
  RefusedName,       // a name unpacking would refuse (one holding a colon)
  NotRegular,        // a FIFO, device or socket
  LinkLoop,          // a link back into a folder on the path being walked
  TooManyFolders,    // past the last folder id
  CannotList,        // the folder could not be listed, or not to its end
  IsArchive,         // the archive being written, reached inside the source
  ChangedWhileRead,  // the file grew or shrank while it was packed
  ReadFailed,        // reading it failed part way: its entry is completed with zero bytes
  NotUtf8,           // portable names: the name is not UTF-8, so it has no one meaning
};

class WalkObserver {
 public:
  // path: the library path (backslashes) of what is left out.
  virtual void LeftOut(const char* path, bool isFolder, LeftOutReason reason) = 0;

 protected:
  ~WalkObserver() = default;
};

// Tells observer (when there is one) of what is left out at folderPath, or
// at name below it. The path may be longer than a path buffer (that may be
// why it is left out), so it is built in one that holds any folder path and
// name.
void ReportLeftOut(WalkObserver* observer, const char* folderPath, const char* name, bool isFolder,
                   LeftOutReason reason);

}  // namespace rotpack

#endif
