// The per-block path of packing and unpacking on memory-resident data: the
// scheduled word-wide rotation of whole runs, against the call-by-call path
// a host rotator forces (a key step and a block rotation through IRotator).
#include <benchmark/benchmark.h>
#include <rotpack/rotpack.h>

#include <random>
#include <string>
#include <vector>

#include "scramble/key_schedule.h"
#include "scramble/key_stream.h"

namespace {

using rotpack::KeySchedule;
using rotpack::KeyStream;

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
  const bool allowWide = state.range(2) != 0;
  const std::string password = Password(static_cast<size_t>(state.range(0)));
  KeyStream key;
  key.Make(password.c_str());
  KeySchedule schedule;
  schedule.Make(key.Bytes(), key.Length(), right, allowWide);
  state.counters["wide"] = schedule.UsesWidePath() ? 1 : 0;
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
BENCHMARK(ScheduledRun)
    ->ArgsProduct({{8, 19, 64, 20000}, {1, 0}, {1, 0}})
    ->ArgNames({"password", "right", "wide"});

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
