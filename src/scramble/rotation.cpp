#include "scramble/rotation.h"
namespace rotpack {
uint8_t RotateBits(uint8_t*, int32_t, int32_t) { return 0; }  // placeholder
}
