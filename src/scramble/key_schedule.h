// The key stream's block parameters computed straight from the password,
// for when the bound rotator is this library's own: step k reads the 8 bits
// of the password's bit string that begin at bit (-6k) mod 8n, exactly what
// k rotations left by 6 bits would bring into byte 0. No rotation of the key
// is done, and blocks are rotated in runs.
#ifndef ROTPACK_SCRAMBLE_KEY_SCHEDULE_H
#define ROTPACK_SCRAMBLE_KEY_SCHEDULE_H

#include <stdint.h>

#include "scramble/key_stream.h"

namespace rotpack {

// The ways whole key periods can be rotated, narrowest first. Each gives the
// same bytes; a wider one is used only where the processor has it.
enum class RotationPath : uint8_t {
  kWords,   // block by block as 64-bit words: every processor
  kAvx2,    // 32 bytes at a time with in-lane byte shuffles and 16-bit multiplies
  kAvx512,  // 32 bytes at a time with 512-bit byte permutes
};

class KeySchedule final {
 public:
  KeySchedule() = default;
  ~KeySchedule();
  KeySchedule(const KeySchedule&) = delete;
  KeySchedule& operator=(const KeySchedule&) = delete;

  // Prepares the steps of key (length n >= 1, borrowed for the schedule's
  // life) from its current state, for rotating blocks right (packing) or
  // left (unpacking). The steps repeat after 4n / gcd(4n, 3); when that
  // period is short enough (and memory allows) they are tabulated, and then
  // the widest path up to widest that the processor has rotates them 32
  // bytes at a time. Tests and benchmarks narrow widest to compare paths.
  void Make(const uint8_t* key, uint32_t length, bool right,
            RotationPath widest = RotationPath::kAvx512);

  // Rotates the whole blocks at the front of from[0, count) into to, each
  // by its step's amount, and advances past them; returns the bytes they
  // took. Stops before a block that count does not hold. from and to must
  // not overlap; both need 8 addressable bytes before them and 64 behind
  // count.
  uint32_t RotateBlocks(const uint8_t* from, uint8_t* to, uint32_t count);

  // The path whole periods go through.
  RotationPath Path() const {
    return wide != nullptr    ? RotationPath::kAvx512
           : lanes != nullptr ? RotationPath::kAvx2
                              : RotationPath::kWords;
  }
  // Whether this processor (and this build) can take path.
  static bool Supports(RotationPath path);

  // The parameters of the step that Next or RotateBlocks would take next.
  BlockStep Peek() const;
  // The next step's parameters; advances by one step.
  BlockStep Next();

 private:
  // One step, ready for the word-wide rotation: the block rotates by amount
  // one way and by complement (8 * length - amount, or 0 with amount) the
  // other, so that an amount of 0 needs no branch and no 64-bit shift.
  struct Step {
    uint32_t offset;  // bytes of the steps before it in the period
    uint8_t length;
    uint8_t amount;
    uint8_t complement;
  };

  // The 512-bit path: for every 32-byte piece of a period, the byte
  // positions that form each output byte's 16-bit word and its shift.
  struct WideTable;
  static bool WidePathAvailable();
  bool MakeWideTable();
  void RotateWidePeriods(const uint8_t* from, uint8_t* to, uint64_t periods) const;
  uint32_t WideReach() const;

  // The 256-bit path: for every 32-byte piece of a frame (one or more whole
  // periods), the shuffles that gather each output byte's 16-bit word, the
  // multipliers that shift it, and the step that covers the piece's start.
  struct Avx2Table;
  static bool Avx2PathAvailable();
  bool MakeAvx2Table();
  template <bool right>
  uint32_t RotateAvx2Run(const uint8_t* from, uint8_t* to, uint32_t count);

  void FreeTables();
  Step StepAt(uint64_t bit) const;
  Step Current() const { return table != nullptr ? table[index] : StepAt(bitPosition); }
  void Advance();
  template <bool right, bool tabulated>
  uint32_t RotateBlocksWith(const uint8_t* from, uint8_t* to, uint32_t count);

  const uint8_t* key = nullptr;  // borrowed
  uint32_t length = 0;
  uint64_t bitCount = 0;
  uint64_t bitPosition = 0;  // of the next step, when not tabulated
  Step* table = nullptr;     // the steps of one period
  uint32_t period = 0;
  uint64_t periodBytes = 0;  // the bytes one period of blocks covers
  uint32_t index = 0;        // of the next step, when tabulated
  bool rotateRight = true;
  WideTable* wide = nullptr;
  Avx2Table* lanes = nullptr;
};

}  // namespace rotpack

#endif
