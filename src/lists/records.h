// The fixed-size records of the folder table and the file list. Their leading
// fields have the order and widths of the archive's entry headers.
#ifndef ROTPACK_LISTS_RECORDS_H
#define ROTPACK_LISTS_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "base/limits.h"

namespace rotpack {

struct FolderRecord {
  uint16_t parentId;         // folderId of the containing folder; 0 is the root
  uint16_t folderId;         // the folder's own id; position + 1 in a sound table
  uint16_t nameLength;       // as read from an archive; 0 from a scan
  char name[kNameCapacity];  // zero-terminated, one path component
};

struct FileRecord {
  uint16_t folderId;         // folder holding the file; 0 is the root
  uint16_t nameLength;       // 0 as listed
  uint32_t fileSize;         // 0 as listed
  char name[kNameCapacity];  // zero-terminated, one path component
};

static_assert(offsetof(FolderRecord, parentId) == 0);
static_assert(offsetof(FolderRecord, folderId) == 2);
static_assert(offsetof(FolderRecord, nameLength) == 4);
static_assert(offsetof(FolderRecord, name) == 6);
static_assert(offsetof(FileRecord, folderId) == 0);
static_assert(offsetof(FileRecord, nameLength) == 2);
static_assert(offsetof(FileRecord, fileSize) == 4);
static_assert(offsetof(FileRecord, name) == 8);

// One entry list holds one record kind only.
union EntryRecord {
  FolderRecord folder;
  FileRecord file;
};

}  // namespace rotpack

#endif
