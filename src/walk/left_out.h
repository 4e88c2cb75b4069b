// Why a file or folder of a source tree stays out of an archive, and who
// hears of it.
#ifndef ROTPACK_WALK_LEFT_OUT_H
#define ROTPACK_WALK_LEFT_OUT_H

#include <stdint.h>

namespace rotpack {

enum class LeftOutReason : uint8_t {
  CannotOpen,        // cannot be opened or read: no access, or gone
  Held,              // held open by another program
  PathTooLong,       // its path would not fit 260 bytes
  TooLarge,          // 4 GiB or more
  RefusedName,       // a name unpacking would refuse
  NotRegular,        // a device, FIFO or socket
  LinkLoop,          // a link back into a folder on the path being walked
  TooManyFolders,    // past 65535 folders
  CannotList,        // a folder whose entries cannot be listed
  IsArchive,         // the archive being written
  ChangedWhileRead,  // its size changed while it was packed
};

class WalkObserver {
 public:
  // path: the library path (backslashes) of what is left out.
  virtual void LeftOut(const char* path, bool isFolder, LeftOutReason reason) = 0;

 protected:
  ~WalkObserver() = default;
};

}  // namespace rotpack

#endif
