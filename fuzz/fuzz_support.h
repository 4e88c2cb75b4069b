// What the fuzz targets share: the fixed password, checks that stop the run,
// reading operations out of the fuzzer's bytes, and the scratch helpers of
// the POSIX tests.
//
// Everything here is header-only, so that the regression test can build every
// target into one executable.
#ifndef ROTPACK_FUZZ_FUZZ_SUPPORT_H
#define ROTPACK_FUZZ_FUZZ_SUPPORT_H

#include <rotpack/rotpack.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "support/scratch.h"

namespace rotpack::fuzz {

// The fixed password of every archive target; the seed generator packs under
// the same one.
inline constexpr char kPassword[] = "fuzz password";

}  // namespace rotpack::fuzz

// Present when a sanitizer runtime is linked in; it writes to the sanitizer's
// report stream, which stays open when libFuzzer closes standard error
// (-close_fd_mask=2).
extern "C" __attribute__((weak)) void __sanitizer_report_error_summary(const char* summary);

namespace rotpack::fuzz {

// Stops the run with a message naming the broken promise. libFuzzer keeps the
// input as a crash.
[[noreturn]] inline void Fail(const char* what) {
  const std::string line = std::string("fuzz check failed: ") + what;
  if (__sanitizer_report_error_summary != nullptr) __sanitizer_report_error_summary(line.c_str());
  fprintf(stderr, "%s\n", line.c_str());
  fflush(stderr);
  abort();
}

#define ROTPACK_FUZZ_CHECK(condition)                    \
  do {                                                   \
    if (!(condition)) ::rotpack::fuzz::Fail(#condition); \
  } while (0)

// Takes values from the front of the fuzzer's bytes; past the end every
// value is 0.
class Input {
 public:
  Input(const uint8_t* bytes, size_t size) : at(bytes), left(size) {}
  bool Empty() const { return left == 0; }
  size_t Left() const { return left; }
  uint8_t Byte() {
    if (left == 0) return 0;
    --left;
    return *at++;
  }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t U32() {
    const uint32_t low = U16();
    return low | (static_cast<uint32_t>(U16()) << 16);
  }
  // Up to count bytes, fewer at the end.
  std::string Bytes(size_t count) {
    if (count > left) count = left;
    std::string out(reinterpret_cast<const char*>(at), count);
    at += count;
    left -= count;
    return out;
  }

 private:
  const uint8_t* at;
  size_t left;
};

using testing::BoundCodec;
using testing::ListDirectory;
using testing::MakePrivateDirectory;
using testing::OpenDescriptorCount;
using testing::ReadFile;
using testing::RemoveTree;
using testing::Snapshot;
using testing::Tree;
using testing::WriteFile;

}  // namespace rotpack::fuzz

#endif
