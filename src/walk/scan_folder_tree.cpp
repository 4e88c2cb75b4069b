#include "walk/scan_folder_tree.h"

#include <string.h>

#include "platform/platform.h"
#include "walk/path_builder.h"

namespace rotpack {

namespace {

static_assert(sizeof(platform::FindData::name) == sizeof(FolderRecord::name));

// Builds the enumeration pattern of a directory path: the path, one
// backslash, "*". False when it would not fit.
bool BuildPattern(char* pattern, const char* path) {
  return CopyPath(pattern, path) && JoinPath(pattern, "*");
}

// Records the subfolders of the directory at path below parentId, depth
// first. False when the table cannot take another record: the whole scan
// ends there.
bool ScanDirectory(const char* path, EntryList& table, int32_t parentId, uint8_t* filesSeen) {
  char pattern[kPathCapacity];
  if (!BuildPattern(pattern, path)) return true;
  platform::FindData entry;
  platform::Finder* finder = platform::StartFind(pattern, &entry);
  if (finder == nullptr) return true;

  bool going = true;
  do {
    if (!entry.isDirectory) {
      if (filesSeen != nullptr) filesSeen[static_cast<uint16_t>(parentId)] = 1;
      continue;
    }
    if (platform::CompareNames(entry.name, ".") == 0 ||
        platform::CompareNames(entry.name, "..") == 0) {
      continue;
    }
    // A name that no archive can carry back (one with a colon, say) would
    // make unpacking refuse the folder: it is left out with its subtree.
    if (!IsSingleComponent(entry.name)) continue;
    // A folder that could not be listed later is left out with its subtree.
    char subfolder[kPathCapacity];
    char subPattern[kPathCapacity];
    if (!CopyPath(subfolder, path) || !JoinPath(subfolder, entry.name) ||
        !BuildPattern(subPattern, subfolder)) {
      continue;
    }
    // Ids are 16 bits and 0 is the root: a folder past the last id has none,
    // and a folder whose record is missing must not lend its id to children.
    if (table.GetCount() >= kMaxFolders) {
      going = false;
      break;
    }
    FolderRecord record;
    memset(&record, 0, sizeof record);
    record.parentId = static_cast<uint16_t>(parentId);
    record.folderId = static_cast<uint16_t>(table.GetCount() + 1);
    record.nameLength = 0;
    memcpy(record.name, entry.name, sizeof record.name);
    if (!table.AddFolder(record)) {
      going = false;
      break;
    }
    // A subfolder that vanished since it was listed (or is no folder any
    // more) cannot be enumerated: it keeps its record and adds nothing.
    if (!ScanDirectory(subfolder, table, record.folderId, filesSeen)) {
      going = false;
      break;
    }
  } while (platform::NextFind(finder, &entry));
  platform::EndFind(finder);
  return going;
}

}  // namespace

uint8_t ScanFolderTree(const char* path, EntryList* folderTable, int32_t parentId,
                       uint8_t clearFirst, uint8_t* filesSeen) {
  if (path == nullptr || platform::QueryPath(path) != platform::PathKind::Directory) return 0;
  if (folderTable == nullptr) return 0;
  // The root itself must be listable, or no table could describe it.
  char pattern[kPathCapacity];
  if (!BuildPattern(pattern, path)) return 0;
  if (clearFirst) folderTable->RemoveAll();
  return ScanDirectory(path, *folderTable, parentId, filesSeen) ? 1 : 0;
}

}  // namespace rotpack
