#include "lists/entry_list.h"
namespace rotpack {  // placeholder
uint8_t EntryList::AddFolder(const FolderRecord&) { return 0; }
uint8_t EntryList::AddFile(const FileRecord&) { return 0; }
}
