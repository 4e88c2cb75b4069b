#include "archive/unpack.h"
namespace rotpack {  // placeholder
uint8_t UnpackArchive(ByteBuffer*, IRotator*, const char*, const char*, const char*) { return 0; }
}
