// Byte queue costs through the buffer's face, as hosts and the packer use it.
// Bytes per second should stay flat as the held size grows: appends and
// consuming reads cost time in the bytes they move, not in what is held.
#include <benchmark/benchmark.h>
#include <rotpack/rotpack.h>

#include <cstdint>
#include <vector>

namespace {

using rotpack::IByteBuffer;

IByteBuffer* NewBuffer() {
  void* out = nullptr;
  CreateInstance(rotpack::CLSID_BYTE_BUFFER, rotpack::IID_MAIN, &out);
  return static_cast<IByteBuffer*>(out);
}

// Fills the buffer to n bytes in chunks of 1 to 8 bytes.
void Fill(IByteBuffer* buffer, uint32_t n, const uint8_t* src) {
  uint32_t held = 0;
  for (uint32_t i = 0; held < n; ++i) {
    uint32_t chunk = 1 + i % 8;
    if (chunk > n - held) chunk = n - held;
    buffer->Append(src, chunk, 0);
    held += chunk;
  }
}

void BM_DrainBySmallReads(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  IByteBuffer* buffer = NewBuffer();
  const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t dst[8];
  for (auto _ : state) {
    state.PauseTiming();
    buffer->Clear();
    Fill(buffer, n, src);
    state.ResumeTiming();
    for (uint32_t i = 0; buffer->GetSize() != 0; ++i) {
      uint32_t chunk = 1 + i % 8;
      if (chunk > buffer->GetSize()) chunk = buffer->GetSize();
      buffer->Read(dst, chunk, 1);
    }
    benchmark::DoNotOptimize(dst);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
  buffer->Release();
}
BENCHMARK(BM_DrainBySmallReads)->RangeMultiplier(4)->Range(64 << 10, 16 << 20);

void BM_FillBySmallAppends(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  IByteBuffer* buffer = NewBuffer();
  const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (auto _ : state) {
    Fill(buffer, n, src);
    benchmark::DoNotOptimize(buffer->GetData());
    state.PauseTiming();
    buffer->Clear();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
  buffer->Release();
}
BENCHMARK(BM_FillBySmallAppends)->RangeMultiplier(4)->Range(64 << 10, 16 << 20);

// A queue that keeps about n bytes while bytes stream through it.
void BM_SteadyQueue(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  IByteBuffer* buffer = NewBuffer();
  const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t dst[8];
  Fill(buffer, n, src);
  constexpr uint32_t kBytesPerIteration = 1 << 16;
  for (auto _ : state) {
    for (uint32_t moved = 0, i = 0; moved < kBytesPerIteration; moved += 1 + i % 8, ++i) {
      buffer->Append(src, 1 + i % 8, 0);
      buffer->Read(dst, 1 + i % 8, 1);
    }
    benchmark::DoNotOptimize(dst);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytesPerIteration);
  buffer->Release();
}
BENCHMARK(BM_SteadyQueue)->RangeMultiplier(4)->Range(64 << 10, 16 << 20);

// The packer's staging pattern: up to 8 bytes in, all of them out.
void BM_StagingCycle(benchmark::State& state) {
  IByteBuffer* buffer = NewBuffer();
  const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t dst[8];
  uint32_t i = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const uint32_t chunk = 1 + i++ % 8;
    buffer->Append(src, chunk, 0);
    buffer->Read(dst, buffer->GetSize(), 1);
    benchmark::DoNotOptimize(dst);
    bytes += chunk;
  }
  state.SetBytesProcessed(bytes);
  buffer->Release();
}
BENCHMARK(BM_StagingCycle);

}  // namespace
