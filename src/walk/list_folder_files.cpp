#include "walk/list_folder_files.h"
namespace rotpack {  // placeholder
uint8_t ListFolderFiles(char*, EntryList*, int32_t, EntryList*) { return 0; }
}
