#include "archive/pack.h"
namespace rotpack {  // placeholder
uint8_t PackArchive(ByteBuffer*, IRotator*, const char*, const char*, const char*) { return 0; }
}
