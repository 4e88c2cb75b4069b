#ifndef ROTPACK_WALK_SCAN_FOLDER_TREE_H
#define ROTPACK_WALK_SCAN_FOLDER_TREE_H

#include <stdint.h>

#include "base/limits.h"
#include "lists/entry_list.h"
#include "walk/folder_listings.h"
#include "walk/kept_files.h"
#include "walk/left_out.h"

namespace rotpack {

// What a scan found below its root, when asked: every file (every entry that
// is no folder) of every folder listed, and the bytes of the regular ones,
// as they stood when listed.
struct ScanTotals {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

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
// kept, when given (and prepared), gets every entry that is no folder of
// every folder listed, by folder id (0 for path itself), so that packing
// need not list a folder again, nor at all one where the scan saw none.
// Fails also, for lack of memory, when a folder's subfolders cannot be noted.
// listings, when given, lists the folders (ahead of the scan, say); else
// each folder is listed as the scan comes to it. The table is the same.
// observer, when given, hears of every folder left out, with its reason:
// CannotList, PathTooLong, RefusedName, LinkLoop, or TooManyFolders (once,
// for the folder the scan stopped at: the result is then 0).
// totals, when given, gets what the folders walked into hold: their files
// are looked at, one by one, for their sizes.
uint8_t ScanFolderTree(const char* path, EntryList* folderTable, int32_t parentId,
                       uint8_t clearFirst, KeptFiles* kept = nullptr,
                       WalkObserver* observer = nullptr, FolderListings* listings = nullptr,
                       ScanTotals* totals = nullptr);

}  // namespace rotpack

#endif
