// EntryList: the folder table (FolderRecords) or a file list (FileRecords).
#ifndef ROTPACK_LISTS_ENTRY_LIST_H
#define ROTPACK_LISTS_ENTRY_LIST_H

#include "lists/position_list.h"
#include "lists/records.h"

namespace rotpack {

class EntryList final : public PositionList<EntryRecord> {
 public:
  // Copy the whole record into a new last node. Fail without memory.
  uint8_t AddFolder(const FolderRecord& record);
  uint8_t AddFile(const FileRecord& record);
};

}  // namespace rotpack

#endif
