// Direct access to a folder table's records by folder id, for the many path
// resolutions of one Pack or Unpack: positional access through the list
// costs a walk from its cursor or an end, which a deep or wide table makes
// long.
#ifndef ROTPACK_WALK_FOLDER_INDEX_H
#define ROTPACK_WALK_FOLDER_INDEX_H

#include <stdint.h>

#include "lists/entry_list.h"

namespace rotpack {

class FolderIndex final {
 public:
  FolderIndex() = default;
  ~FolderIndex();
  FolderIndex(const FolderIndex&) = delete;
  FolderIndex& operator=(const FolderIndex&) = delete;

  // Indexes every record of table, which must not change while the index is
  // used. False without memory; Find then answers through the list.
  bool Build(EntryList& table);

  // The record at position id - 1 (id from 1 to the table's count).
  const FolderRecord& Find(EntryList& table, int32_t id) const {
    return records != nullptr ? *records[id - 1] : table.GetAt(id - 1)->folder;
  }

 private:
  const FolderRecord** records = nullptr;
};

}  // namespace rotpack

#endif
