// Replays the fuzz targets inside the ordinary suite (and so under the
// sanitizer build too): every input kept in fuzz/regressions/<target>/, the
// inputs that once broke a target, and a fixed handful of other inputs, so
// that the targets' own checks stay part of every run. A target that finds a
// broken promise aborts, which fails the test.
#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#define ROTPACK_FUZZ_NO_ENTRY_POINT
#include "../fuzz/byte_buffer_fuzzer.cpp"
#include "../fuzz/decode_memory_fuzzer.cpp"
#include "../fuzz/lists_fuzzer.cpp"
#include "../fuzz/plain_stream_fuzzer.cpp"
#include "../fuzz/rotation_fuzzer.cpp"
#include "../fuzz/unpack_archive_fuzzer.cpp"
#include "support/archive_model.h"

namespace {

namespace fs = std::filesystem;
namespace model = rotpack::testing::model;
using Target = int (*)(const uint8_t*, size_t);

struct TargetCase {
  const char* name;
  Target run;
};

const TargetCase kTargets[] = {
    {"unpack_archive", rotpack::fuzz::unpack_archive::Run},
    {"plain_stream", rotpack::fuzz::plain_stream::Run},
    {"decode_memory", rotpack::fuzz::decode_memory::Run},
    {"byte_buffer", rotpack::fuzz::byte_buffer::Run},
    {"lists", rotpack::fuzz::lists::Run},
    {"rotation", rotpack::fuzz::rotation::Run},
};

std::vector<fs::path> KeptInputs(const char* target) {
  const fs::path dir =
      fs::path(__FILE__).parent_path().parent_path() / "fuzz" / "regressions" / target;
  std::vector<fs::path> inputs;
  if (!fs::is_directory(dir)) return inputs;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

// Inputs every target gets: nothing, one byte, noise of a few lengths, and a
// plain stream that unpacks to a small tree.
std::vector<std::string> FixedInputs() {
  std::vector<std::string> inputs = {"", std::string(1, '\0'), std::string(1, '\xFF')};
  uint32_t seed = 1;
  for (size_t length : {7u, 64u, 500u, 3000u}) {
    std::string noise(length, '\0');
    for (auto& c : noise) {
      seed = seed * 1103515245u + 12345u;
      c = static_cast<char>(seed >> 16);
    }
    inputs.push_back(noise);
  }
  inputs.push_back(model::ToString(
      model::PlainArchive({{0, 1, "dir"}}, {{0, "root.txt", "root"}, {1, "inner.bin", "inner"}})));
  return inputs;
}

class FuzzTargetReplay : public ::testing::TestWithParam<TargetCase> {};

TEST_P(FuzzTargetReplay, KeptRegressionInputsPass) {
  const TargetCase& target = GetParam();
  for (const fs::path& input : KeptInputs(target.name)) {
    SCOPED_TRACE(input.string());
    const std::string bytes = rotpack::testing::ReadFile(input);
    EXPECT_EQ(target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  }
}

TEST_P(FuzzTargetReplay, FixedInputsPass) {
  const TargetCase& target = GetParam();
  for (const std::string& bytes : FixedInputs()) {
    EXPECT_EQ(target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzTargetReplay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<TargetCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
