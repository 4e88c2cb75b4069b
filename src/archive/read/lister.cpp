/*
 * Turns each folder and file the decoder announces into a path for the observer, whose answer goes
 * back to the decoder.
 */
#include "archive/read/lister.h"

#include "archive/format/relative_path.h"

namespace rotpack {

bool Lister::FolderEntry(DecodedTable table, int32_t folderId) {
  char path[kPathCapacity];
  const RelativeResult result = RelativePath(table, folderId, nullptr, path);
  if (result == RelativeResult::NoMemory) return false;
  const bool resolved = result == RelativeResult::Resolved;
  // An entry without a resolved path cannot be matched, so a filter leaves it out; without a
  // filter it is still listed, marked unresolved. Skipping returns true, so decoding goes on.
  if (filter != nullptr && (!resolved || !filter->TakesFolder(path))) return true;
  return observer.Listed(true, path, 0, resolved);
}

bool Lister::FileBegins(DecodedTable table, const FileRecord& record) {
  char path[kPathCapacity];
  const RelativeResult result = RelativePath(table, record.folderId, record.name, path);
  if (result == RelativeResult::NoMemory) return false;
  const bool resolved = result == RelativeResult::Resolved;
  if (filter != nullptr && (!resolved || !filter->TakesFile(path))) return true;
  return observer.Listed(false, path, record.fileSize, resolved);
}

}  // namespace rotpack
