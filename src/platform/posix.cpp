#include "platform/platform.h"
namespace rotpack::platform {  // placeholder
PathKind QueryPath(const char*) { return PathKind::Missing; }
Finder* StartFind(const char*, FindData*) { return nullptr; }
bool NextFind(Finder*, FindData*) { return false; }
void EndFind(Finder*) {}
int CompareNames(const char*, const char*) { return 1; }
File* OpenForReading(const char*) { return nullptr; }
File* CreateForWriting(const char*) { return nullptr; }
bool QuerySize(File*, uint64_t*) { return false; }
uint32_t ReadBytes(File*, void*, uint32_t) { return 0; }
bool WriteBytes(File*, const void*, uint32_t) { return false; }
bool CloseFile(File*) { return false; }
bool MakeDirectory(const char*) { return false; }
bool IsSameFile(const char*, const char*) { return false; }
void ShowMessage(const char*) {}
}
