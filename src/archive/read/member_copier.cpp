/*
 * Passes file data from the decoder to the sink while the filter takes the current file:
 * FileBegins decides, and FileData follows that decision.
 */
#include "archive/read/member_copier.h"

#include "archive/format/relative_path.h"

namespace rotpack {

bool MemberCopier::FolderEntry(DecodedTable table, int32_t folderId) {
  // A folder named as a member copies the files below it.
  char path[kPathCapacity];
  if (RelativePath(table, folderId, nullptr, path) == RelativeResult::Resolved) {
    filter.TakesFolder(path);
  }
  return true;
}

bool MemberCopier::FileBegins(DecodedTable table, const FileRecord& record) {
  char path[kPathCapacity];
  const RelativeResult result = RelativePath(table, record.folderId, record.name, path);
  // Set anew for each file; an unresolved path never reaches the filter.
  copying = result == RelativeResult::Resolved && filter.TakesFile(path);
  return true;
}

bool MemberCopier::FileData(const uint8_t* bytes, uint32_t count) {
  if (!copying) return true;
  if (!sink.Write(bytes, count)) {
    // Kept apart from invalid, so the caller can tell a sink that failed from a bad archive.
    sinkFailed = true;
    return false;
  }
  bytesDone += count;
  return true;
}

}  // namespace rotpack
