// The 512-bit path of KeySchedule: whole key periods rotated 32 bytes at a
// time with byte permutes and 16-bit shifts, on processors that have them.
#include <new>

#include "scramble/key_schedule.h"
#include "scramble/key_schedule_wide.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// GCC 12's 512-bit intrinsics start some results from an undefined value on
// purpose, which its own flow analysis then reports.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#define ROTPACK_WIDE_PATH 1
#endif

namespace rotpack {

namespace {
constexpr uint32_t kPieceBytes = 32;
constexpr uint32_t kWindowLead = 8;
// Periods whose tables would take more than this are left to the word path.
constexpr uint64_t kMaxWideTableBytes = 512 * 1024;
}  // namespace

uint32_t KeySchedule::WideReach() const {
  // The last piece's window ends 24 bytes behind its output.
  return wide->pieces * kPieceBytes + (64 - kPieceBytes - kWindowLead);
}

bool KeySchedule::MakeWideTable() {
  const uint64_t pieces = (periodBytes + kPieceBytes - 1) / kPieceBytes;
  if (pieces * (64 + 2 * kPieceBytes) > kMaxWideTableBytes) return false;
  WideTable* made = new (std::nothrow) WideTable;
  if (made == nullptr) return false;
  made->pieces = static_cast<uint32_t>(pieces);
  made->indices = new (std::nothrow) uint8_t[pieces * 64];
  made->shifts = new (std::nothrow) uint16_t[pieces * kPieceBytes];
  if (made->indices == nullptr || made->shifts == nullptr) {
    delete made;
    return false;
  }
  // Walk the blocks of the period, and on into the next one, byte by byte.
  uint32_t step = 0;
  uint64_t blockStart = 0;
  for (uint64_t p = 0; p < pieces * kPieceBytes; ++p) {
    while (p >= blockStart + table[step].length) {
      blockStart += table[step].length;
      if (++step == period) step = 0;
    }
    const Step& block = table[step];
    const uint64_t inBlock = p - blockStart;
    uint64_t low, high;
    uint16_t shift;
    if (rotateRight) {
      low = p;
      high = blockStart + (inBlock + 1 == block.length ? 0 : inBlock + 1);
      shift = block.amount;
    } else {
      low = blockStart + (inBlock == 0 ? block.length - 1u : inBlock - 1);
      high = p;
      shift = static_cast<uint16_t>(8 - block.amount);
    }
    const uint64_t windowStart = (p / kPieceBytes) * kPieceBytes - kWindowLead;
    const uint64_t at = (p / kPieceBytes) * 64 + (p % kPieceBytes) * 2;
    made->indices[at] = static_cast<uint8_t>(low - windowStart);
    made->indices[at + 1] = static_cast<uint8_t>(high - windowStart);
    made->shifts[p] = shift;
  }
  wide = made;
  return true;
}

#if defined(ROTPACK_WIDE_PATH)

bool KeySchedule::WidePathAvailable() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}

namespace {

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void RotatePieces(
    const uint8_t* from, uint8_t* to, uint64_t periods, uint64_t periodBytes, uint32_t pieces,
    const uint8_t* indices, const uint16_t* shifts) {
  for (uint64_t n = 0; n < periods; ++n) {
    const uint8_t* base = from + n * periodBytes;
    uint8_t* out = to + n * periodBytes;
    for (uint32_t k = 0; k < pieces; ++k) {
      const __m512i window = _mm512_loadu_si512(base + k * kPieceBytes - kWindowLead);
      const __m512i index = _mm512_loadu_si512(indices + k * 64);
      const __m512i words = _mm512_permutexvar_epi8(index, window);
      const __m512i shift = _mm512_loadu_si512(shifts + k * kPieceBytes);
      const __m256i bytes = _mm512_cvtepi16_epi8(_mm512_srlv_epi16(words, shift));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k * kPieceBytes), bytes);
    }
  }
}

}  // namespace

void KeySchedule::RotateWidePeriods(const uint8_t* from, uint8_t* to, uint64_t periods) const {
  RotatePieces(from, to, periods, periodBytes, wide->pieces, wide->indices, wide->shifts);
}

#else

bool KeySchedule::WidePathAvailable() { return false; }

void KeySchedule::RotateWidePeriods(const uint8_t*, uint8_t*, uint64_t) const {}

#endif

}  // namespace rotpack
