// Replaces the global allocation functions of a test executable with ones
// that count: every block is tagged with its size and with whether it came
// from the nothrow forms, which are the only ones the library uses. While
// armed, the nothrow forms are counted call by call and the Nth fails; the
// live nothrow blocks and bytes, and the peak of those bytes, are kept at
// all times.
//
// Include this header in exactly one source file of an executable: it
// defines the replacements, which hold for the whole program.
#ifndef ROTPACK_TESTS_SUPPORT_COUNTING_ALLOCATOR_H
#define ROTPACK_TESTS_SUPPORT_COUNTING_ALLOCATOR_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <new>

namespace rotpack::testing::allocation {

struct Counters {
  bool armed = false;
  long failAt = 0;        // 1-based call to fail while armed; 0: none
  long nothrowCalls = 0;  // nothrow calls seen while armed
  long plainCalls = 0;    // throwing calls seen while armed
  bool failed = false;    // the call failAt came and was refused
  long liveBlocks = 0;    // nothrow blocks not yet freed
  size_t liveBytes = 0;   // their bytes
  size_t peakBytes = 0;   // most liveBytes since the last ResetPeak
};

inline Counters counters;

// Starts counting; the failAt-th nothrow allocation from now on fails.
inline void Arm(long failAt) {
  counters.failAt = failAt;
  counters.nothrowCalls = 0;
  counters.plainCalls = 0;
  counters.failed = false;
  counters.armed = true;
}

inline void Disarm() { counters.armed = false; }

inline void ResetPeak() { counters.peakBytes = counters.liveBytes; }

// Runs call with the failAt-th nothrow allocation failing; true when it did.
template <typename Call>
bool WithFailureAt(long failAt, Call&& call) {
  Arm(failAt);
  call();
  Disarm();
  return counters.failed;
}

namespace detail {

struct alignas(alignof(std::max_align_t)) Header {
  size_t size;
  bool nothrow;
};

inline void* Allocate(size_t size, bool nothrow) {
  if (counters.armed) {
    if (nothrow) {
      if (++counters.nothrowCalls == counters.failAt) {
        counters.failed = true;
        return nullptr;
      }
    } else {
      ++counters.plainCalls;
    }
  }
  auto* header = static_cast<Header*>(malloc(sizeof(Header) + size));
  if (header == nullptr) return nullptr;
  header->size = size;
  header->nothrow = nothrow;
  if (nothrow) {
    ++counters.liveBlocks;
    counters.liveBytes += size;
    if (counters.liveBytes > counters.peakBytes) counters.peakBytes = counters.liveBytes;
  }
  return header + 1;
}

inline void Free(void* block) {
  if (block == nullptr) return;
  Header* header = static_cast<Header*>(block) - 1;
  if (header->nothrow) {
    --counters.liveBlocks;
    counters.liveBytes -= header->size;
  }
  free(header);
}

inline void* AllocateOrThrow(size_t size) {
  void* block = Allocate(size, false);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace detail

}  // namespace rotpack::testing::allocation

void* operator new(size_t size) {
  return rotpack::testing::allocation::detail::AllocateOrThrow(size);
}
void* operator new[](size_t size) {
  return rotpack::testing::allocation::detail::AllocateOrThrow(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return rotpack::testing::allocation::detail::Allocate(size, true);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return rotpack::testing::allocation::detail::Allocate(size, true);
}
void operator delete(void* block) noexcept { rotpack::testing::allocation::detail::Free(block); }
void operator delete[](void* block) noexcept { rotpack::testing::allocation::detail::Free(block); }
void operator delete(void* block, size_t) noexcept {
  rotpack::testing::allocation::detail::Free(block);
}
void operator delete[](void* block, size_t) noexcept {
  rotpack::testing::allocation::detail::Free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  rotpack::testing::allocation::detail::Free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  rotpack::testing::allocation::detail::Free(block);
}

#endif
