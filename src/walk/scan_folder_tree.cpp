#include "walk/scan_folder_tree.h"
namespace rotpack {  // placeholder
uint8_t ScanFolderTree(const char*, EntryList*, int32_t, uint8_t) { return 0; }
}
