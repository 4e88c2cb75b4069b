/*
 * Works out where a file entry goes on the disk, as a path and as the id of the folder it is made
 * in. FileFor turns away entries that can have no place, then has For supply the folder and joins
 * the file's name to it. For keeps its last result, so consecutive entries of one folder cost one
 * walk of the table.
 */
#include "archive/unpack/file_folder_path.h"

#include "platform/platform.h"
#include "walk/path_builder.h"

namespace rotpack {

bool FileFolderPath::For(DecodedTable table, uint16_t id, const char* target, char* path,
                         uint16_t* placeId, CreateFailure* failure) {
  if (id != folderId) {
    CopyPath(folderPath, target);
    resolution = id == 0 ? Resolution::Resolved
                         : ResolveRelative(folderPath, table.folders, id, &table.index);
    // A failed resolution leaves the path as it was: the target itself.
    if (resolution != Resolution::Resolved) CopyPath(folderPath, target);
    // Set after a failure too, so the folder's next file gets the same answer without another
    // walk. Only the id is compared: table and target must stay the same between calls.
    folderId = id;
  }
  if (resolution == Resolution::TooLong) {
    *failure = CreateFailure::PathTooLong;
    return false;
  }
  if (resolution == Resolution::NoMemory) {
    *failure = CreateFailure::NoMemory;
    return false;
  }
  CopyPath(path, folderPath);
  *placeId = resolution == Resolution::Resolved ? static_cast<uint16_t>(folderId) : 0;
  return true;
}

bool FileFolderPath::FileFor(DecodedTable table, const FileRecord& record, const char* target,
                             bool folderMissing, char* path, uint16_t* placeId,
                             CreateFailure* failure) {
  if (target == nullptr) {
    *failure = CreateFailure::PathTooLong;
    return false;
  }
  if (!platform::NameAllowedHere(record.name)) {
    *failure = CreateFailure::NameNotHere;
    return false;
  }
  if (folderMissing) {
    *failure = CreateFailure::NoPlace;
    return false;
  }
  if (!For(table, record.folderId, target, path, placeId, failure)) return false;
  if (!JoinPath(path, record.name)) {
    *failure = CreateFailure::PathTooLong;
    return false;
  }
  return true;
}

}  // namespace rotpack
