// The per-block path of packing and unpacking on memory-resident data: the
// scheduled rotation of whole runs on each path the processor has (64-bit
// words, AVX2, AVX-512), against the call-by-call path a host rotator forces
// (a key step and a block rotation through IRotator). bytes_per_second is
// the figure to compare.
#include <benchmark/benchmark.h>
#include <rotpack/rotpack.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "scramble/key_schedule.h"
#include "scramble/key_stream.h"

namespace {

using rotpack::KeySchedule;
using rotpack::KeyStream;
using rotpack::RotationPath;

// The runs packing and unpacking hand over.
constexpr size_t kRunBytes = 256 * 1024;

std::vector<uint8_t> RandomBytes(size_t count) {
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(count + 8);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

std::string Password(size_t length) {
  std::string password;
  for (size_t i = 0; i < length; ++i) password.push_back(static_cast<char>('a' + (i * 7) % 26));
  return password;
}

void ScheduledRun(benchmark::State& state) {
  const bool right = state.range(1) != 0;
  const auto path = static_cast<RotationPath>(state.range(2));
  const std::string password = Password(static_cast<size_t>(state.range(0)));
  KeyStream key;
  key.Make(password.c_str());
  KeySchedule schedule;
  schedule.Make(key.Bytes(), key.Length(), right, path);
  // The path taken: a long password's tables may not fit the wider ones.
  state.counters["path"] = static_cast<double>(schedule.Path());
  std::vector<uint8_t> from = RandomBytes(kRunBytes + 80), to(kRunBytes + 80);
  for (auto _ : state) {
    const uint32_t done =
        schedule.RotateBlocks(from.data() + 8, to.data() + 8, static_cast<uint32_t>(kRunBytes));
    benchmark::DoNotOptimize(done);
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kRunBytes));
}

// Only the paths this processor has: path 0 words, 1 AVX2, 2 AVX-512.
void ScheduledRunArguments(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"password", "right", "path"});
  for (RotationPath path : {RotationPath::kWords, RotationPath::kAvx2, RotationPath::kAvx512}) {
    if (!KeySchedule::Supports(path)) continue;
    for (int64_t length : {1, 8, 19, 64, 1000, 20000}) {
      for (int64_t right : {1, 0}) bench->Args({length, right, static_cast<int64_t>(path)});
    }
  }
}
BENCHMARK(ScheduledRun)->Apply(ScheduledRunArguments);

// The same bytes handed over in shorter runs, as packing many small files
// does: each call begins and ends block by block.
void ScheduledShortRuns(benchmark::State& state) {
  const auto run = static_cast<uint32_t>(state.range(0));
  const auto path = static_cast<RotationPath>(state.range(1));
  const std::string password = Password(19);
  KeyStream key;
  key.Make(password.c_str());
  KeySchedule schedule;
  schedule.Make(key.Bytes(), key.Length(), true, path);
  state.counters["path"] = static_cast<double>(schedule.Path());
  std::vector<uint8_t> from = RandomBytes(kRunBytes + 80), to(kRunBytes + 80);
  for (auto _ : state) {
    uint32_t done = 0;
    for (uint32_t end = run; end <= kRunBytes; end += run) {
      done += schedule.RotateBlocks(from.data() + 8 + done, to.data() + 8 + done, end - done);
    }
    benchmark::DoNotOptimize(done);
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kRunBytes));
}

void ShortRunArguments(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"run", "path"});
  for (RotationPath path : {RotationPath::kWords, RotationPath::kAvx2, RotationPath::kAvx512}) {
    if (!KeySchedule::Supports(path)) continue;
    for (int64_t run : {128, 1024, 8192, 65536}) bench->Args({run, static_cast<int64_t>(path)});
  }
}
BENCHMARK(ScheduledShortRuns)->Apply(ShortRunArguments);

// The ceiling: copying the run as it stands.
void CopyRun(benchmark::State& state) {
  std::vector<uint8_t> from = RandomBytes(kRunBytes + 80), to(kRunBytes + 80);
  for (auto _ : state) {
    memcpy(to.data() + 8, from.data() + 8, kRunBytes);
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kRunBytes));
}
BENCHMARK(CopyRun);

void CallByCallRun(benchmark::State& state) {
  const std::string password = Password(static_cast<size_t>(state.range(0)));
  void* out = nullptr;
  CreateInstance(rotpack::CLSID_CODEC, rotpack::IID_ROTATOR, &out);
  auto* rotator = static_cast<rotpack::IRotator*>(out);
  std::vector<uint8_t> data = RandomBytes(kRunBytes);
  for (auto _ : state) {
    KeyStream key;
    key.Make(password.c_str());
    size_t at = 0;
    for (;;) {
      const rotpack::BlockStep step = key.NextBlock(rotator);
      if (kRunBytes - at < step.blockLength) break;
      rotator->RotateRight(data.data() + at, static_cast<int32_t>(step.blockLength),
                           static_cast<int32_t>(step.rotationAmount));
      at += step.blockLength;
    }
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kRunBytes));
  rotator->Release();
}
BENCHMARK(CallByCallRun)->Arg(8)->Arg(64)->ArgName("password");

}  // namespace
