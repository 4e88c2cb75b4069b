#include "scramble/key_schedule.h"

#include <string.h>

#include <new>

#include "scramble/block_rotation.h"
#include "scramble/key_schedule_avx2.h"
#include "scramble/key_schedule_wide.h"
#include "scramble/rotation.h"

namespace rotpack {

namespace {
// Periods up to this many steps are tabulated (a password of up to 16384
// bytes; 4 bytes a step).
constexpr uint64_t kMaxTabulatedPeriod = 1u << 16;
}  // namespace

KeySchedule::~KeySchedule() { FreeTables(); }

void KeySchedule::FreeTables() {
  delete[] table;
  table = nullptr;
  delete wide;
  wide = nullptr;
  delete lanes;
  lanes = nullptr;
}

bool KeySchedule::Supports(RotationPath path) {
  switch (path) {
    case RotationPath::kWords:
      return true;
    case RotationPath::kAvx2:
      return Avx2PathAvailable();
    case RotationPath::kAvx512:
      return WidePathAvailable();
  }
  return false;
}

KeySchedule::Step KeySchedule::StepAt(uint64_t bit) const {
  const uint64_t at = bit >> 3;
  const unsigned shift = static_cast<unsigned>(bit & 7);
  uint8_t keyByte = key[at];
  if (shift != 0) {
    const uint8_t high = key[at + 1 == length ? 0 : at + 1];
    keyByte = static_cast<uint8_t>((keyByte >> shift) | (high << (8 - shift)));
  }
  const BlockStep step = StepFromKeyByte(keyByte);
  const uint32_t complement =
      step.rotationAmount == 0 ? 0 : 8 * step.blockLength - step.rotationAmount;
  return Step{0, static_cast<uint8_t>(step.blockLength), static_cast<uint8_t>(step.rotationAmount),
              static_cast<uint8_t>(complement)};
}

void KeySchedule::Advance() {
  if (table != nullptr) {
    if (++index == period) index = 0;
  } else {
    bitPosition = bitPosition >= 6 ? bitPosition - 6 : bitPosition + bitCount - 6;
  }
}

void KeySchedule::Make(const uint8_t* keyBytes, uint32_t keyLength, bool right,
                       RotationPath widest) {
  FreeTables();
  rotateRight = right;
  key = keyBytes;
  length = keyLength;
  bitCount = 8ull * keyLength;
  bitPosition = 0;
  index = 0;
  const uint64_t steps = (4ull * keyLength) / (keyLength % 3 == 0 ? 3 : 1);
  if (steps > kMaxTabulatedPeriod) return;
  table = new (std::nothrow) Step[steps];
  if (table == nullptr) return;  // computed step by step instead
  period = static_cast<uint32_t>(steps);
  uint64_t bit = 0;
  periodBytes = 0;
  for (uint32_t k = 0; k < period; ++k) {
    table[k] = StepAt(bit);
    table[k].offset = static_cast<uint32_t>(periodBytes);
    periodBytes += table[k].length;
    bit = bit >= 6 ? bit - 6 : bit + bitCount - 6;
  }
  if (widest >= RotationPath::kAvx512 && WidePathAvailable() && MakeWideTable()) return;
  if (widest >= RotationPath::kAvx2 && Avx2PathAvailable()) MakeAvx2Table();
}

BlockStep KeySchedule::Peek() const {
  const Step step = Current();
  return BlockStep{step.length, step.amount};
}

BlockStep KeySchedule::Next() {
  const BlockStep step = Peek();
  Advance();
  return step;
}

namespace {

template <bool right>
inline void RotateOne(const uint8_t* from, uint8_t* to, uint32_t length, uint32_t amount,
                      uint32_t complement) {
  if constexpr (kBlockRotationInRun) {
    uint64_t value;
    memcpy(&value, from, sizeof value);
    const uint64_t mask = kBlockMasks[length];
    value &= mask;
    value = right ? (value >> amount) | (value << complement)
                  : (value << amount) | (value >> complement);
    value &= mask;
    // The bytes stored behind the block are overwritten by the next one.
    memcpy(to, &value, sizeof value);
  } else {
    memcpy(to, from, length);
    const int32_t bits = static_cast<int32_t>(amount);
    RotateBits(to, static_cast<int32_t>(length), right ? bits : -bits);
  }
}

}  // namespace

template <bool right, bool tabulated>
uint32_t KeySchedule::RotateBlocksWith(const uint8_t* from, uint8_t* to, uint32_t count) {
  // Locals, so that the stores into to cannot make the compiler reload them.
  const Step* const steps = table;
  const uint32_t stepCount = period;
  const uint64_t span = periodBytes;
  uint32_t done = 0;
  uint32_t at = index;
  uint64_t bit = bitPosition;
  for (;;) {
    if constexpr (tabulated) {
      // Whole periods at once: every block's place is known in advance, so
      // the blocks do not wait for each other.
      if (at == 0) {
        if (wide != nullptr) {
          const uint32_t reach = WideReach();
          if (count - done >= reach) {
            const uint64_t periods = (count - done - reach) / span + 1;
            RotateWidePeriods(from + done, to + done, periods);
            done += static_cast<uint32_t>(periods * span);
          }
        }
        while (count - done >= span) {
          const uint8_t* base = from + done;
          uint8_t* out = to + done;
          for (uint32_t k = 0; k < stepCount; ++k) {
            const Step& step = steps[k];
            RotateOne<right>(base + step.offset, out + step.offset, step.length, step.amount,
                             step.complement);
          }
          done += static_cast<uint32_t>(span);
        }
      }
    }
    const Step step = tabulated ? steps[at] : StepAt(bit);
    if (count - done < step.length) break;
    RotateOne<right>(from + done, to + done, step.length, step.amount, step.complement);
    done += step.length;
    if constexpr (tabulated) {
      if (++at == stepCount) at = 0;
    } else {
      bit = bit >= 6 ? bit - 6 : bit + bitCount - 6;
    }
  }
  index = at;
  bitPosition = bit;
  return done;
}

template <bool right>
uint32_t KeySchedule::RotateAvx2Run(const uint8_t* from, uint8_t* to, uint32_t count) {
  // Positions are counted from the start of a frame, which may lie before
  // from: any period boundary can begin one, so the one the next step is in
  // does.
  const Avx2Table& lane = *lanes;
  uint32_t at = index;
  const int64_t available = count;
  int64_t frame = -static_cast<int64_t>(table[at].offset);
  int64_t done = 0;
  // Blocks up to the first piece that begins at or after the next step.
  uint32_t piece = (table[at].offset + 31) / 32;
  const int64_t entry = piece < lane.pieces ? 32 * static_cast<int64_t>(piece)
                                            : static_cast<int64_t>(lane.frameBytes);
  while (frame + entry > done) {
    const Step& step = table[at];
    if (available - done < step.length) {
      index = at;
      return static_cast<uint32_t>(done);
    }
    RotateOne<right>(from + done, to + done, step.length, step.amount, step.complement);
    done += step.length;
    if (++at == period) at = 0;
  }
  if (piece == lane.pieces) {
    frame += lane.frameBytes;
    piece = 0;
  }
  // Whole pieces that end within count. Each rewrites what the block before
  // it stored past its end.
  bool rotated = false;
  for (;;) {
    const int64_t start = frame + 32 * static_cast<int64_t>(piece);
    const int64_t fit = (available - start) / 32;
    if (fit <= 0) break;
    const uint32_t take =
        fit < lane.pieces - piece ? static_cast<uint32_t>(fit) : lane.pieces - piece;
    RotateAvx2Pieces(from + start, to + start, take, lane.pieceTables + kPieceTableBytes * piece);
    rotated = true;
    piece += take;
    if (piece < lane.pieces) break;
    frame += lane.frameBytes;
    piece = 0;
  }
  // Carry on from the block that holds the first byte no piece produced;
  // its own bytes before that are rewritten alike.
  if (rotated) {
    if (piece == 0) {
      at = 0;
      done = frame;
    } else {
      at = lane.starts[piece].step;
      done = frame + lane.starts[piece].offset;
    }
  }
  index = at;
  return static_cast<uint32_t>(done);
}

uint32_t KeySchedule::RotateBlocks(const uint8_t* from, uint8_t* to, uint32_t count) {
  if (table != nullptr) {
    uint32_t done = 0;
    if (lanes != nullptr) {
      done = rotateRight ? RotateAvx2Run<true>(from, to, count)
                         : RotateAvx2Run<false>(from, to, count);
    }
    return done + (rotateRight
                       ? RotateBlocksWith<true, true>(from + done, to + done, count - done)
                       : RotateBlocksWith<false, true>(from + done, to + done, count - done));
  }
  return rotateRight ? RotateBlocksWith<true, false>(from, to, count)
                     : RotateBlocksWith<false, false>(from, to, count);
}

}  // namespace rotpack
