#ifndef ROTPACK_WALK_SCAN_FOLDER_TREE_H
#define ROTPACK_WALK_SCAN_FOLDER_TREE_H

#include <stdint.h>

#include "lists/entry_list.h"
#include "base/limits.h"
#include "walk/left_out.h"

namespace rotpack {

// Appends a FolderRecord for every folder below path to folderTable, depth
// first, pre-order, in the file system's order; a record's folderId is the
// table's count before it plus 1, its parentId the low 16 bits of parentId
// for path's direct subfolders. clearFirst empties the table first. Links
// to folders are followed, except a link back into a folder on the path
// being walked (the same folder, by identity, as path itself or one of the
// folders between), which is left out.
//
// Fails, with the table unchanged, when path is not a directory, no table is
// given, or path's own pattern (path, backslash, "*") would not fit a path
// buffer. Fails also, keeping the records made so far (which keep the id
// rule), when the tree holds more than kMaxFolders folders (the scan stops
// at the first folder past them, holding no more) or a record cannot be
// added: such a table does not describe the tree. A directory that cannot be
// enumerated (or not to its end) adds nothing (or nothing more) and is not a
// failure; a folder whose path (or its pattern) would not fit a path buffer,
// or whose name unpacking would refuse, is left out with its subtree.
//
// filesSeen, when given, has kMaxFolders + 1 entries: the scan sets entry k
// to 1 when the enumeration of folder k (0 for path itself) showed an entry
// that is no folder, so that a folder where it saw none need not be listed.
// observer, when given, hears of every folder left out, with its reason:
// CannotList, PathTooLong, RefusedName, LinkLoop, or TooManyFolders (once,
// for the folder the scan stopped at: the result is then 0).
uint8_t ScanFolderTree(const char* path, EntryList* folderTable, int32_t parentId,
                       uint8_t clearFirst, uint8_t* filesSeen = nullptr,
                       WalkObserver* observer = nullptr);

}  // namespace rotpack

#endif
