#include "walk/resolve_folder_path.h"
namespace rotpack {  // placeholder
Resolution ResolveRelative(char*, EntryList&, int32_t) { return Resolution::Unresolvable; }
uint8_t ResolveFolderPath(char*, EntryList*, int32_t) { return 0; }
Resolution ResolveFolderPathFor(char*, EntryList*, int32_t) { return Resolution::Unresolvable; }
}
