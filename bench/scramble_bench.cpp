// Cost of the scrambling primitives: one block rotation (1 to 8 bytes), a
// rotation of a longer run, and one key step through a Codec's rotator face.
#include <benchmark/benchmark.h>
#include <rotpack/rotpack.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "scramble/key_stream.h"
#include "scramble/rotation.h"

namespace {

using rotpack::RotateBits;

// The plain byte-by-byte carry loop, as a baseline for the word-wise rotation.
uint8_t RotateBytewise(uint8_t* buffer, int32_t length, int32_t bits) {
  const int32_t r = bits % 8;
  if (buffer == nullptr || length <= 0 || r == 0) return 0;
  if (r > 0) {
    uint8_t carry = static_cast<uint8_t>(buffer[0] << (8 - r));
    for (int32_t i = length - 1; i >= 0; --i) {
      const uint8_t next = static_cast<uint8_t>(buffer[i] << (8 - r));
      buffer[i] = static_cast<uint8_t>((buffer[i] >> r) | carry);
      carry = next;
    }
  } else {
    const int m = -r;
    uint8_t carry = static_cast<uint8_t>(buffer[length - 1] >> (8 - m));
    for (int32_t i = 0; i < length; ++i) {
      const uint8_t next = static_cast<uint8_t>(buffer[i] >> (8 - m));
      buffer[i] = static_cast<uint8_t>((buffer[i] << m) | carry);
      carry = next;
    }
  }
  return 1;
}

// Amount classes: right, left, and a multiple of 8 (refused at once).
const int64_t kAmounts[] = {1, 7, -1, -7, 8};

template <uint8_t (*Rotation)(uint8_t*, int32_t, int32_t)>
void Rotate(benchmark::State& state) {
  const int32_t length = static_cast<int32_t>(state.range(0));
  const int32_t bits = static_cast<int32_t>(state.range(1));
  std::vector<uint8_t> run(static_cast<size_t>(length));
  for (size_t i = 0; i < run.size(); ++i) run[i] = static_cast<uint8_t>(0x5A ^ (i * 37));
  for (auto _ : state) {
    benchmark::DoNotOptimize(Rotation(run.data(), length, bits));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * length);
}

void BlockArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"length", "bits"});
  for (int64_t length = 1; length <= 8; ++length) {
    for (int64_t bits : kAmounts) b->Args({length, bits});
  }
}

void LongRunArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"length", "bits"});
  for (int64_t length : {9, 16, 64, 256, 4096}) {
    for (int64_t bits : {3, -6}) b->Args({length, bits});
  }
}

BENCHMARK(Rotate<RotateBits>)->Name("RotateBits/block")->Apply(BlockArgs);
BENCHMARK(Rotate<RotateBits>)->Name("RotateBits/run")->Apply(LongRunArgs);
BENCHMARK(Rotate<RotateBytewise>)->Name("Bytewise/block")->Apply(BlockArgs);
BENCHMARK(Rotate<RotateBytewise>)->Name("Bytewise/run")->Apply(LongRunArgs);

// One key step: read byte 0 and rotate the whole key stream left by 6 bits
// through a Codec's rotator face, as packing and unpacking do per block.
void NextBlock(benchmark::State& state) {
  void* out = nullptr;
  if (CreateInstance(rotpack::CLSID_CODEC, rotpack::IID_ROTATOR, &out) == 0) {
    state.SkipWithError("no Codec");
    return;
  }
  auto* rotator = static_cast<rotpack::IRotator*>(out);
  std::string password;
  for (int64_t i = 0; i < state.range(0); ++i) password.push_back(static_cast<char>('!' + i % 90));
  rotpack::KeyStream keys;
  if (!keys.Make(password.c_str())) {
    rotator->Release();
    state.SkipWithError("no key stream");
    return;
  }
  uint32_t total = 0;
  for (auto _ : state) {
    const rotpack::BlockStep step = keys.NextBlock(rotator);
    total += step.blockLength;
    benchmark::DoNotOptimize(total);
  }
  state.counters["bytes/step"] =
      benchmark::Counter(static_cast<double>(total) / static_cast<double>(state.iterations()));
  rotator->Release();
}
BENCHMARK(NextBlock)->ArgName("password")->Arg(1)->Arg(8)->Arg(64);

}  // namespace
