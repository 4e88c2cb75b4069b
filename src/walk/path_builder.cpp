#include "walk/path_builder.h"
namespace rotpack {  // placeholder
bool CopyPath(char* path, const char*) { path[0] = 0; return false; }
bool JoinPath(char*, const char*) { return false; }
bool AddSeparator(char*) { return false; }
bool IsSingleComponent(const char*) { return false; }
}
