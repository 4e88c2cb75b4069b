// The tables of the 512-bit path of KeySchedule.
#ifndef ROTPACK_SCRAMBLE_KEY_SCHEDULE_WIDE_H
#define ROTPACK_SCRAMBLE_KEY_SCHEDULE_WIDE_H

#include <stdint.h>

#include "scramble/key_schedule.h"

namespace rotpack {

// A period is rotated in pieces of 32 output bytes. Output byte p of a
// block is the low byte of the 16-bit word (in[high] << 8 | in[low]) shifted
// right: for a right rotation by a, low = p, high = the block's next byte
// (wrapping), shift a; for a left rotation, low = the block's previous byte,
// high = p, shift 8 - a. Each piece reads a 64-byte window that starts 8
// bytes before it; the last piece runs into the next period, whose bytes it
// computes as the next period will.
struct KeySchedule::WideTable {
  uint32_t pieces = 0;
  uint8_t* indices = nullptr;  // 64 window positions per piece (low, high)
  uint16_t* shifts = nullptr;  // 32 shifts per piece
  ~WideTable() {
    delete[] indices;
    delete[] shifts;
  }
};

}  // namespace rotpack

#endif
