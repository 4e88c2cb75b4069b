// The tables of the 256-bit path of KeySchedule.
#ifndef ROTPACK_SCRAMBLE_KEY_SCHEDULE_AVX2_H
#define ROTPACK_SCRAMBLE_KEY_SCHEDULE_AVX2_H

#include <stdint.h>

#include "scramble/key_schedule.h"

namespace rotpack {

// A frame (as many whole periods as make at least a kilobyte, so that the
// piece that runs past its end costs little) is rotated in pieces of 32
// output bytes. Output byte p of a block is the high byte of the 16-bit word
// (in[high] << 8 | in[low]) multiplied by 2^(8 - shift): the same bytes and
// shifts as the 512-bit path.
//
// A 256-bit byte shuffle picks only within each 16-byte lane, so a piece is
// built as two registers of 16 words, each lane holding the words of 8
// output bytes. The block around an output byte reaches at most 7 bytes to
// either side of it, so every lane draws on two 16-byte windows: lanes for
// outputs [8g, 8g + 8) of the piece (g = 0..3) read [8g - 8, 8g + 8) and
// [8g, 8g + 16), which three loads at -8, 0 and +8 provide. Register 0 holds
// groups 0 and 2, register 1 groups 1 and 3, so that one pack of their high
// bytes puts the 32 outputs in order. The last piece runs into the next
// frame, whose bytes it computes as the next frame will.
struct KeySchedule::Avx2Table {
  // Where the run continues block by block after a piece: the step whose
  // block holds the piece's first byte, and that block's offset in the frame.
  struct PieceStart {
    uint32_t step;
    uint32_t offset;
  };
  uint32_t pieces = 0;
  uint32_t frameBytes = 0;
  // Per piece, kPieceTableBytes from a 64-byte boundary: four shuffles of 32
  // bytes (register 0 from the loads at -8 and 0, register 1 from the loads
  // at 0 and +8; 0x80 where the other window gives the byte), then 32
  // multipliers (register 0's 16 words, then register 1's).
  uint8_t* pieceTables = nullptr;  // within storage
  uint8_t* storage = nullptr;
  PieceStart* starts = nullptr;
  ~Avx2Table() {
    delete[] storage;
    delete[] starts;
  }
};

inline constexpr uint32_t kPieceTableBytes = 192;

// Rotates count pieces: output piece k is to[32k, 32k + 32), read from
// from[32k - 8, 32k + 40), with its tables at tables + kPieceTableBytes * k.
void RotateAvx2Pieces(const uint8_t* from, uint8_t* to, uint32_t count, const uint8_t* tables);

}  // namespace rotpack

#endif
