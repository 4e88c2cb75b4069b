// Unpack while someone else changes the target: a thread swaps each new
// folder for a link to a folder outside, over and over, while an archive of
// hundreds of folders is unpacked. Nothing may land outside the target, and
// nothing there may be replaced, at any thread count.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/archive_scratch.h"

using rotpack::testing::ArchiveSession;
using rotpack::testing::Entries;
using rotpack::testing::ReadFile;
using rotpack::testing::RotatorKind;
using rotpack::testing::ScratchDir;
using rotpack::testing::WriteFile;
namespace fs = std::filesystem;

namespace {

constexpr int kTopFolders = 30;
constexpr int kSubfolders = 9;
constexpr int kFilesPerFolder = 35;
const char kOutsideText[] = "outside, untouched";

// A prefix and a number (built in two steps: GCC 12 warns falsely about a
// literal added to a temporary string in optimised builds).
std::string Numbered(const char* prefix, uint64_t number) {
  std::string text(prefix);
  text += std::to_string(number);
  return text;
}

std::string FileName(int i) { return Numbered("f", static_cast<uint64_t>(i)); }

// Renames every real folder at depths 1 and 2 below target that is not yet
// swapped to NAME.x and puts a link to outside in its place, until stop.
void SwapFolders(const std::string& target, const std::string& outside,
                 const std::atomic<bool>& stop, std::atomic<uint64_t>& swaps) {
  while (!stop.load(std::memory_order_relaxed)) {
    DIR* top = opendir(target.c_str());
    if (top == nullptr) continue;
    while (const dirent* found = readdir(top)) {
      if (found->d_name[0] == '.') continue;
      const std::string first = target + "/" + found->d_name;
      struct stat info;
      if (lstat(first.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
      const size_t length = strlen(found->d_name);
      if (length < 2 || strcmp(found->d_name + length - 2, ".x") != 0) {
        if (rename(first.c_str(), (first + ".x").c_str()) == 0) {
          symlink(outside.c_str(), first.c_str());
          swaps.fetch_add(1, std::memory_order_relaxed);
        }
        continue;
      }
      DIR* below = opendir(first.c_str());
      if (below == nullptr) continue;
      while (const dirent* inner = readdir(below)) {
        if (inner->d_name[0] == '.') continue;
        const size_t innerLength = strlen(inner->d_name);
        if (innerLength >= 2 && strcmp(inner->d_name + innerLength - 2, ".x") == 0) continue;
        const std::string second = first + "/" + inner->d_name;
        if (lstat(second.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        if (rename(second.c_str(), (second + ".x").c_str()) == 0) {
          symlink(outside.c_str(), second.c_str());
          swaps.fetch_add(1, std::memory_order_relaxed);
        }
      }
      closedir(below);
    }
    closedir(top);
  }
}

struct Setup {
  unsigned jobs;
};
constexpr Setup kSetups[] = {{1}, {8}};

class TargetSwaps : public ::testing::TestWithParam<Setup> {
 protected:
  static void SetUpTestSuite() {
    scratch = new ScratchDir;
    const fs::path source = *scratch / "src";
    for (int top = 0; top < kTopFolders; ++top) {
      const fs::path upper = source / Numbered("d", static_cast<uint64_t>(top));
      for (int sub = 0; sub <= kSubfolders; ++sub) {
        const fs::path folder =
            sub == 0 ? upper : upper / Numbered("s", static_cast<uint64_t>(sub));
        fs::create_directories(folder);
        for (int i = 0; i < kFilesPerFolder; ++i) {
          WriteFile(folder / FileName(i), folder.string());
        }
      }
    }
    ArchiveSession packer(RotatorKind::Own);
    ASSERT_EQ(packer.Pack(source, *scratch / "a.rp", "pw"), 1);
  }
  static void TearDownTestSuite() {
    delete scratch;
    scratch = nullptr;
  }

  static ScratchDir* scratch;
};
ScratchDir* TargetSwaps::scratch = nullptr;

INSTANTIATE_TEST_SUITE_P(Jobs, TargetSwaps, ::testing::ValuesIn(kSetups),
                         [](const auto& info) { return Numbered("Jobs", info.param.jobs); });

// The library's own face at one thread, the engine as the tool calls it at
// more: rounds of unpacking for a few seconds, each into a new target.
TEST_P(TargetSwaps, NothingLandsOutsideTheTarget) {
  const fs::path outside = *scratch / Numbered("outside", GetParam().jobs);
  fs::create_directories(outside);
  // Files of the names the archive's folders hold: none may be replaced.
  for (int i = 0; i < kFilesPerFolder; ++i) WriteFile(outside / FileName(i), kOutsideText);

  ArchiveSession session(RotatorKind::Own, true, GetParam().jobs);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  uint64_t rounds = 0;
  std::atomic<uint64_t> swaps{0};
  while (std::chrono::steady_clock::now() < until || rounds < 2) {
    const fs::path target = *scratch / (Numbered("T", GetParam().jobs) + Numbered("-", rounds));
    fs::create_directories(target);
    std::atomic<bool> stop{false};
    std::thread swapper(SwapFolders, target.string(), outside.string(), std::cref(stop),
                        std::ref(swaps));
    session.Unpack(*scratch / "a.rp", target, "pw");
    stop = true;
    swapper.join();
    ++rounds;
    const std::vector<std::string> names = Entries(outside);
    ASSERT_EQ(names.size(), static_cast<size_t>(kFilesPerFolder)) << "round " << rounds;
    for (int i = 0; i < kFilesPerFolder; ++i) {
      ASSERT_EQ(ReadFile(outside / FileName(i)), kOutsideText) << "round " << rounds;
    }
    fs::remove_all(target);
  }
  // The race was run, not passed over.
  EXPECT_GT(swaps.load(), rounds);
}

}  // namespace
