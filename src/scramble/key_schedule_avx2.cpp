// The 256-bit path of KeySchedule: whole frames of key periods rotated 32
// bytes at a time with in-lane byte shuffles and 16-bit multiplies, on
// processors that have them. Only the kernel is built for them; the rest of
// the library stays baseline.
#include <stdint.h>
#include <string.h>

#include <new>

#include "scramble/key_schedule.h"
#include "scramble/key_schedule_avx2.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ROTPACK_AVX2_PATH 1
#endif

namespace rotpack {

namespace {
constexpr uint32_t kPieceBytes = 32;
// Short periods are repeated into a frame of at least this many bytes.
constexpr uint64_t kMinFrameBytes = 1024;
// Frames whose tables would take more than this are left to the word path:
// the tables are read once per frame, and should stay in the core's cache
// beside the bytes they rotate.
constexpr uint64_t kMaxTableBytes = 256 * 1024;
constexpr uint8_t kNoByte = 0x80;  // a shuffle index that gives 0
}  // namespace

bool KeySchedule::MakeAvx2Table() {
  const uint64_t periods =
      periodBytes >= kMinFrameBytes ? 1 : (kMinFrameBytes + periodBytes - 1) / periodBytes;
  const uint64_t frameBytes = periods * periodBytes;
  const uint64_t pieces = (frameBytes + kPieceBytes - 1) / kPieceBytes;
  if (pieces * (kPieceTableBytes + sizeof(Avx2Table::PieceStart)) > kMaxTableBytes) return false;
  Avx2Table* made = new (std::nothrow) Avx2Table;
  if (made == nullptr) return false;
  made->pieces = static_cast<uint32_t>(pieces);
  made->frameBytes = static_cast<uint32_t>(frameBytes);
  // Aligned by hand: the loads of a piece's tables then never straddle a
  // cache line.
  made->storage = new (std::nothrow) uint8_t[pieces * kPieceTableBytes + 63];
  made->starts = new (std::nothrow) Avx2Table::PieceStart[pieces];
  if (made->storage == nullptr || made->starts == nullptr) {
    delete made;
    return false;
  }
  const uintptr_t misalignment = reinterpret_cast<uintptr_t>(made->storage) % 64;
  made->pieceTables = made->storage + (misalignment == 0 ? 0 : 64 - misalignment);
  // Walk the blocks of the frame, and on into the next one, byte by byte.
  uint32_t step = 0;
  uint64_t blockStart = 0;
  for (uint64_t p = 0; p < pieces * kPieceBytes; ++p) {
    while (p >= blockStart + table[step].length) {
      blockStart += table[step].length;
      if (++step == period) step = 0;
    }
    const uint64_t piece = p / kPieceBytes;
    if (p % kPieceBytes == 0) {
      made->starts[piece] = {step, static_cast<uint32_t>(blockStart)};
    }
    const Step& block = table[step];
    const uint64_t inBlock = p - blockStart;
    uint64_t low, high;
    uint32_t shift;
    if (rotateRight) {
      low = p;
      high = blockStart + (inBlock + 1 == block.length ? 0 : inBlock + 1);
      shift = block.amount;
    } else {
      low = blockStart + (inBlock == 0 ? block.length - 1u : inBlock - 1);
      high = p;
      shift = 8u - block.amount;
    }
    const uint32_t t = static_cast<uint32_t>(p % kPieceBytes);
    const uint32_t group = t / 8;
    const uint32_t reg = group & 1;
    const uint32_t slot = (group >> 1) * 16 + (t % 8) * 2;
    uint8_t* const tables = made->pieceTables + piece * kPieceTableBytes;
    uint8_t* first = tables + reg * 64;
    uint8_t* second = first + 32;
    // A source lies within 7 bytes of p, so in one of the group's windows:
    // [8g - 8, 8g + 8) or [8g, 8g + 16) from the piece's start.
    const int64_t pieceStart = static_cast<int64_t>(piece * kPieceBytes);
    auto place = [&](uint64_t source, uint32_t at) {
      const int64_t offset = static_cast<int64_t>(source) - pieceStart;
      const int64_t window = 8 * static_cast<int64_t>(group);
      if (offset < window + 8) {
        first[at] = static_cast<uint8_t>(offset - (window - 8));
        second[at] = kNoByte;
      } else {
        first[at] = kNoByte;
        second[at] = static_cast<uint8_t>(offset - window);
      }
    };
    place(low, slot);
    place(high, slot + 1);
    const uint16_t multiplier = static_cast<uint16_t>(1u << (8 - shift));
    memcpy(tables + 128 + 2 * (reg * 16 + (group >> 1) * 8 + t % 8), &multiplier,
           sizeof multiplier);
  }
  lanes = made;
  return true;
}

#if defined(ROTPACK_AVX2_PATH)

bool KeySchedule::Avx2PathAvailable() { return __builtin_cpu_supports("avx2"); }

namespace {

__attribute__((target("avx2"))) inline __m256i Load(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

}  // namespace

__attribute__((target("avx2"))) void RotateAvx2Pieces(const uint8_t* from, uint8_t* to,
                                                      uint32_t count, const uint8_t* tables) {
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* in = from + k * kPieceBytes;
    const uint8_t* index = tables + k * kPieceTableBytes;
    const uint8_t* multiplier = index + 128;
    const __m256i before = Load(in - 8);
    const __m256i at = Load(in);
    const __m256i behind = Load(in + 8);
    __m256i words0 = _mm256_or_si256(_mm256_shuffle_epi8(before, Load(index)),
                                     _mm256_shuffle_epi8(at, Load(index + 32)));
    __m256i words1 = _mm256_or_si256(_mm256_shuffle_epi8(at, Load(index + 64)),
                                     _mm256_shuffle_epi8(behind, Load(index + 96)));
    words0 = _mm256_srli_epi16(_mm256_mullo_epi16(words0, Load(multiplier)), 8);
    words1 = _mm256_srli_epi16(_mm256_mullo_epi16(words1, Load(multiplier + 32)), 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + k * kPieceBytes),
                        _mm256_packus_epi16(words0, words1));
  }
}

#else

bool KeySchedule::Avx2PathAvailable() { return false; }

void RotateAvx2Pieces(const uint8_t*, uint8_t*, uint32_t, const uint8_t*) {}

#endif

}  // namespace rotpack
