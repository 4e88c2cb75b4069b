// Rotation of a byte run read as one little-endian bit string.
#ifndef ROTPACK_SCRAMBLE_ROTATION_H
#define ROTPACK_SCRAMBLE_ROTATION_H

#include <stdint.h>

namespace rotpack {

// Rotates length bytes at buffer in place: right (towards bit 0 of byte 0) for
// positive bits, left for negative. The amount is bits modulo 8 with the sign
// of bits; it is never reduced modulo the run's bit length. Returns 0 and
// touches nothing for a null buffer, a length of 0 or below, or an amount that
// is a multiple of 8; else 1.
uint8_t RotateBits(uint8_t* buffer, int32_t length, int32_t bits);

}  // namespace rotpack

#endif
