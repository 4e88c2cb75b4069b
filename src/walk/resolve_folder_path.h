#ifndef ROTPACK_WALK_RESOLVE_FOLDER_PATH_H
#define ROTPACK_WALK_RESOLVE_FOLDER_PATH_H

#include <stdint.h>

#include "lists/entry_list.h"
#include "walk/folder_index.h"

namespace rotpack {

enum class Resolution {
  Resolved,      // path extended by the folder's relative path
  Unresolvable,  // bad table, id or name, or a cycle; path unchanged
  TooLong,       // the extended path would not fit; path unchanged
  NoMemory,      // the chain of ids could not be held; path unchanged
};

// Extends path (a 260-byte buffer holding a folder path) by the relative path
// of folderId (> 0) through folderTable: the names from the folder just below
// the root down to folderId, each joined with one backslash. A record on the
// way up must carry the id looked up (an id outside 1 .. count names no
// record) and a single-component name; a chain longer than the table's count
// is a cycle. The walk up ends as soon as the path would not fit (TooLong),
// before the records above are tested. Does not look at the file system.
// index, when given, holds folderTable's records.
Resolution ResolveRelative(char* path, EntryList& folderTable, int32_t folderId,
                           const FolderIndex* index = nullptr);

// Extends the existing directory path by folderId's relative path. Fails,
// leaving path unchanged, when the table or path is absent, folderId is above
// the table's count, path is not a directory, or the resolution fails. An id
// of 0 or below succeeds with path unchanged.
uint8_t ResolveFolderPath(char* path, EntryList* folderTable, int32_t folderId);

// As ResolveFolderPath, telling an unresolvable folder from one whose path
// would not fit, and both from a resolution that ran out of memory.
Resolution ResolveFolderPathFor(char* path, EntryList* folderTable, int32_t folderId,
                                const FolderIndex* index = nullptr);

}  // namespace rotpack

#endif
