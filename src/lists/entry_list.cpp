/*
 * Wraps a folder or file record in an EntryRecord and returns what the base list's Append answers.
 */
#include "lists/entry_list.h"

namespace rotpack {

uint8_t EntryList::AddFolder(const FolderRecord& record) {
  EntryRecord entry;
  entry.folder = record;
  return Append(entry);
}

uint8_t EntryList::AddFile(const FileRecord& record) {
  EntryRecord entry;
  entry.file = record;
  return Append(entry);
}

}  // namespace rotpack
