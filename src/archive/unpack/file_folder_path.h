// Where the files of a folder entry go when unpacking: the target extended
// by the folder's path from the table. Worked out once per folder, since the
// file entries of one folder mostly follow each other.
#ifndef ROTPACK_ARCHIVE_UNPACK_FILE_FOLDER_PATH_H
#define ROTPACK_ARCHIVE_UNPACK_FILE_FOLDER_PATH_H

#include <stdint.h>

#include "archive/events/archive_observer.h"
#include "archive/events/decode_events.h"
#include "base/limits.h"
#include "walk/resolve_folder_path.h"

namespace rotpack {

class FileFolderPath final {
 public:
  // Copies the directory of folderId's files below target into path, and
  // the id of the folder they are made in into placeId. False with the
  // reason when its files have no place: its path would not fit, or memory
  // ran out. A folder id that cannot be resolved at all leaves its files in
  // the target directory itself (place 0).
  bool For(DecodedTable table, uint16_t folderId, const char* target, char* path, uint16_t* placeId,
           CreateFailure* failure);
  // The path of the file entry record below target: its folder's path and
  // its name, which this system must be able to hold. folderMissing: its
  // folder could not be made, so it has no place. False with the reason
  // otherwise.
  bool FileFor(DecodedTable table, const FileRecord& record, const char* target, bool folderMissing,
               char* path, uint16_t* placeId, CreateFailure* failure);

 private:
  int32_t folderId = -1;
  Resolution resolution = Resolution::Unresolvable;
  char folderPath[kPathCapacity] = {};
};

}  // namespace rotpack

#endif
