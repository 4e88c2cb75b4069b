#include "walk/list_folder_files.h"

#include <string.h>

#include "platform/platform.h"
#include "walk/path_builder.h"
#include "walk/resolve_folder_path.h"

namespace rotpack {

static_assert(sizeof(platform::FindData::name) == sizeof(FileRecord::name));

uint8_t ListFolderFiles(char* path, EntryList* fileList, int32_t folderId, EntryList* folderTable) {
  if (fileList == nullptr || folderTable == nullptr || path == nullptr ||
      folderId > folderTable->GetCount()) {
    return 0;
  }
  // A buffer without a terminator holds no path.
  const size_t baseLength = strnlen(path, kPathCapacity);
  if (baseLength >= kPathCapacity) return 0;
  const platform::PathKind kind = platform::QueryPath(path);
  if (kind == platform::PathKind::Missing) return 0;
  const bool singleFile = kind == platform::PathKind::File;

  fileList->RemoveAll();
  if (folderId >= 1 && ResolveRelative(path, *folderTable, folderId) != Resolution::Resolved) {
    return 0;
  }

  // A single file is its own pattern; a folder that cannot be enumerated
  // through a pattern that fits is not listed, and path goes back to its
  // base.
  char pattern[kPathCapacity];
  if (!CopyPath(pattern, path) || (!singleFile && !JoinPath(pattern, "*"))) {
    path[baseLength] = '\0';
    return 0;
  }

  platform::FindData entry;
  platform::Finder* finder = platform::StartFind(pattern, &entry);
  if (finder == nullptr) return singleFile ? 0 : 1;

  // A file is listed only when the path it will be opened under fits.
  const size_t folderLength = strlen(path);
  const size_t separator = folderLength > 0 && path[folderLength - 1] == '\\' ? 0 : 1;
  do {
    if (entry.isDirectory) continue;
    if (!singleFile && folderLength + separator + strlen(entry.name) >= kPathCapacity) continue;
    FileRecord record;
    memset(&record, 0, sizeof record);
    record.folderId = static_cast<uint16_t>(folderId);
    record.nameLength = 0;
    record.fileSize = 0;
    memcpy(record.name, entry.name, sizeof record.name);
    fileList->AddFile(record);
  } while (platform::NextFind(finder, &entry));
  platform::EndFind(finder);
  return 1;
}

}  // namespace rotpack
