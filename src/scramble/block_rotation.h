// What rotating a block of 1 to 8 bytes as one 64-bit word needs: the inner
// step of packing and unpacking with the library's own rotator, which must
// give exactly what RotateBits gives for the same block.
#ifndef ROTPACK_SCRAMBLE_BLOCK_ROTATION_H
#define ROTPACK_SCRAMBLE_BLOCK_ROTATION_H

#include <stdint.h>
#include <string.h>

#include <bit>

namespace rotpack {

// Whether blocks may be read as little-endian words straight from memory.
inline constexpr bool kBlockRotationInRun = std::endian::native == std::endian::little;

// The low 8 * length bits of a word, by length (1 to 8).
inline constexpr uint64_t kBlockMasks[9] = {
    0,
    0xFFull,
    0xFFFFull,
    0xFFFFFFull,
    0xFFFFFFFFull,
    0xFFFFFFFFFFull,
    0xFFFFFFFFFFFFull,
    0xFFFFFFFFFFFFFFull,
    0xFFFFFFFFFFFFFFFFull,
};

}  // namespace rotpack

#endif
