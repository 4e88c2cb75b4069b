// One failure swept over every call in turn, as SQLite's tests fail its
// Nth allocation or system call for N = 1, 2, ... until a run fails none:
// the frame that the allocation, I/O and threaded fault loops share. The
// caller's run arms its own failure (the counting allocator, the platform's
// fault seam) for the Nth call, does the work, judges what it left and says
// whether a failure was injected at all.
//
// Every run must return (the sweep ends within maxRuns), and each starts and
// ends with the same descriptors open. The sweep stops at the first run that
// injected nothing (its work was done whole) or after a fatal failure.
#ifndef ROTPACK_TESTS_SUPPORT_FAULT_SWEEP_H
#define ROTPACK_TESTS_SUPPORT_FAULT_SWEEP_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <filesystem>
#include <string>

#include "support/rotator_kind.h"
#include "support/scratch.h"

namespace rotpack::testing {

// Sweeps run(n) for n = 1, 2, ...; run returns whether its nth failure was
// injected. Gives how many runs had one.
template <typename Run>
uint64_t SweepFailures(const std::string& what, uint64_t maxRuns, Run&& run) {
  uint64_t injected = 0;
  for (uint64_t n = 1;; ++n) {
    if (n >= maxRuns) {
      ADD_FAILURE() << what << ": the failures never end";
      break;
    }
    SCOPED_TRACE(what + ", failure at " + std::to_string(n));
    const int descriptorsBefore = OpenDescriptorCount();
    const bool failed = run(n);
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore) << "descriptors left open";
    if (::testing::Test::HasFatalFailure() || !failed) break;
    ++injected;
  }
  EXPECT_GT(injected, 0u) << what << " made no call that could fail";
  return injected;
}

// The small tree the allocation and I/O sweeps pack: folders, an empty
// folder, an empty file, and at bigPath a file of bigBytes.
inline Tree SweepTree(const std::string& bigPath, std::string bigBytes) {
  return {
      {"a.txt", std::string(100, 'a')},
      {"empty", ""},
      {"sub", std::nullopt},
      {bigPath, std::move(bigBytes)},
      {"sub/deeper", std::nullopt},
      {"sub/deeper/d", "d"},
      {"void", std::nullopt},
  };
}

// The folders of a sweep, once for each rotator: a private scratch holding
// source (made from the tree given) beside the paths of the archive and the
// target, which no one has made yet. All of it goes after each test.
class SweepFixture : public ::testing::TestWithParam<RotatorKind> {
 protected:
  SweepFixture(const char* prefix, const Tree& tree) : prefix(prefix), tree(tree) {}
  void SetUp() override {
    scratch = MakePrivateDirectory(prefix);
    source = scratch / "source";
    std::filesystem::create_directory(source);
    MakeTree(source, tree);
    archive = scratch / "archive";
    target = scratch / "target";
  }
  void TearDown() override { RemoveTree(scratch); }

  std::filesystem::path scratch, source, archive, target;

 private:
  const char* const prefix;
  const Tree& tree;
};

}  // namespace rotpack::testing

#endif
