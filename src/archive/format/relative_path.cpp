/*
 * Builds a path relative to the archive's root by resolving the folder below a lone separator,
 * joining the name and dropping that separator, so "\A\A1\x" comes out as "A\A1\x".
 */
#include "archive/format/relative_path.h"

#include "walk/path_builder.h"
#include "walk/resolve_folder_path.h"

namespace rotpack {

RelativeResult RelativePath(DecodedTable table, int32_t folderId, const char* name,
                            char (&path)[kPathCapacity]) {
  // Resolved below a lone separator, which is then dropped.
  char below[kPathCapacity] = "\\";
  RelativeResult result = RelativeResult::Resolved;
  if (folderId > 0) {
    switch (ResolveRelative(below, table.folders, folderId, &table.index)) {
      case Resolution::Resolved:
        break;
      // Not an early return: the name is still joined, so the caller gets a path along with this
      // result.
      case Resolution::Unresolvable:
        result = RelativeResult::Unresolvable;
        break;
      case Resolution::TooLong:
        path[0] = '\0';
        return RelativeResult::TooLong;
      case Resolution::NoMemory:
        path[0] = '\0';
        return RelativeResult::NoMemory;
    }
  }
  if (name != nullptr && !JoinPath(below, name)) {
    path[0] = '\0';
    return RelativeResult::TooLong;
  }
  CopyPath(path, below + 1);
  return result;
}

}  // namespace rotpack
