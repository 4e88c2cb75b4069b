// Allocation failure at every allocation point in turn. The library allocates
// only with the nothrow forms of new, which this executable replaces (see
// support/counting_allocator.h): for N = 1, 2, ... the Nth nothrow
// allocation of one call (CreateInstance, Init, Pack or Unpack) fails, until
// a run sees no failure. Every run must return a result, leak nothing (live
// blocks back where they were; LeakSanitizer in the sanitizer build), give
// back every descriptor, and either succeed for real or fail as a failure:
// a failed Pack leaves no archive, a failed Unpack leaves only complete
// files in their right places (the last one possibly short), and a
// successful one has done the whole job.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "support/archive_model.h"
#include "support/codec_under_test.h"
#include "support/counting_allocator.h"
#include "support/fault_sweep.h"
#include "support/host_objects.h"
#include "support/rotator_kind.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace rotpack;
using rotpack::testing::BoundCodec;
using rotpack::testing::Tree;
namespace allocation = rotpack::testing::allocation;

constexpr char kPassword[] = "allocation";
using rotpack::testing::kMessageStart;
// No call of these sizes makes anywhere near this many allocations.
constexpr uint64_t kMaxRuns = 5000;

using rotpack::testing::Noise;

// A file that spans many blocks.
const Tree& SourceTree() {
  static const Tree tree = rotpack::testing::SweepTree("sub/c.bin", Noise(3000, 3));
  return tree;
}

using rotpack::testing::RotatorKind;

using rotpack::testing::KindName;

using Subject = rotpack::testing::CodecUnderTest;

// What the runs of one phase came to.
struct Outcomes {
  long injected = 0;
  long failedAsFailure = 0;  // result 0
  long withMessage = 0;      // result 0 and the message shown
  long succeededAnyway = 0;  // result 1 in spite of the failure, all done
  void Print(const std::string& what) const {
    std::cout << "[ outcome  ] " << what << ": " << injected << " failures injected, "
              << failedAsFailure << " gave 0 (" << withMessage << " with the message), "
              << succeededAnyway << " gave 1 with the whole job done\n";
  }
};

class AllocationFailure : public rotpack::testing::SweepFixture {
 protected:
  AllocationFailure() : SweepFixture("rotpack-allocation", SourceTree()) {}

  // Each run starts and ends with the same live blocks and descriptors, and
  // the library never used a throwing new.
  template <typename Run>
  void RunEveryFailure(const std::string& what, Run&& run) {
    Outcomes outcomes;
    const uint64_t injected =
        rotpack::testing::SweepFailures(what + " (allocation)", kMaxRuns, [&](uint64_t failAt) {
          const long liveBefore = allocation::counters.liveBlocks;
          bool failed = false;
          run(static_cast<long>(failAt), &failed, &outcomes);
          EXPECT_EQ(allocation::counters.plainCalls, 0) << "the library used a throwing new";
          EXPECT_EQ(allocation::counters.liveBlocks, liveBefore) << "blocks leaked";
          return failed;
        });
    outcomes.injected = static_cast<long>(injected);
    outcomes.Print(what + " (" + KindName(GetParam()) + " rotator)");
  }

  // Unpacks archive with nothing failing and compares with the source tree.
  void ExpectArchiveHoldsTheSource() {
    const fs::path check = scratch / "check";
    BoundCodec codec;
    ASSERT_EQ(codec->Unpack(archive.c_str(), check.c_str(), kPassword), 1);
    EXPECT_EQ(rotpack::testing::TreeDifference(SourceTree(), rotpack::testing::Snapshot(check)),
              "");
    rotpack::testing::RemoveTree(check);
  }

  void PackTheSource() {
    BoundCodec codec;
    ASSERT_EQ(codec->Pack(source.c_str(), archive.c_str(), kPassword), 1);
  }
};

TEST_P(AllocationFailure, CreateInstance) {
  struct Request {
    uint32_t classId;
    uint32_t interfaceId;
  };
  for (const Request request :
       {Request{CLSID_CODEC, IID_ARCHIVE_CODEC}, Request{CLSID_CODEC, IID_ROTATOR},
        Request{CLSID_BYTE_BUFFER, IID_MAIN}}) {
    RunEveryFailure("CreateInstance(" + std::to_string(request.classId) + ", " +
                        std::to_string(request.interfaceId) + ")",
                    [&](long failAt, bool* failed, Outcomes* outcomes) {
                      void* out = &out;
                      uint8_t result = 0;
                      *failed = allocation::WithFailureAt(failAt, [&] {
                        result = CreateInstance(request.classId, request.interfaceId, &out);
                      });
                      if (*failed) {
                        EXPECT_EQ(result, 0);
                        EXPECT_EQ(out, nullptr);
                        ++outcomes->failedAsFailure;
                        return;
                      }
                      ASSERT_EQ(result, 1);
                      ASSERT_NE(out, nullptr);
                      EXPECT_EQ(static_cast<IBase*>(out)->Release(), 0);
                    });
  }
}

TEST_P(AllocationFailure, Init) {
  RunEveryFailure("Init", [&](long failAt, bool* failed, Outcomes* outcomes) {
    auto host = Subject::MakeHost();
    void* out = nullptr;
    ASSERT_TRUE(CreateInstance(CLSID_BYTE_BUFFER, IID_MAIN, &out));
    auto* buffer = static_cast<IByteBuffer*>(out);
    ASSERT_TRUE(CreateInstance(CLSID_CODEC, IID_ARCHIVE_CODEC, &out));
    auto* codec = static_cast<IArchiveCodec*>(out);
    IBase* rotatorSource = GetParam() == RotatorKind::Host ? static_cast<IBase*>(host.get())
                                                           : static_cast<IBase*>(codec);
    uint8_t result = 0;
    *failed =
        allocation::WithFailureAt(failAt, [&] { result = codec->Init(buffer, rotatorSource); });
    if (*failed) {
      EXPECT_EQ(result, 0);
      ++outcomes->failedAsFailure;
      // Half bound is not bound: nothing is packed.
      EXPECT_EQ(codec->Pack(source.c_str(), archive.c_str(), kPassword), 0);
      EXPECT_FALSE(fs::exists(archive));
    } else {
      EXPECT_EQ(result, 1);
    }
    EXPECT_EQ(codec->Init(nullptr, nullptr), 1);
    EXPECT_EQ(codec->Release(), 0);
    EXPECT_EQ(buffer->Release(), 0);
  });
}

TEST_P(AllocationFailure, Pack) {
  RunEveryFailure("Pack", [&](long failAt, bool* failed, Outcomes* outcomes) {
    Subject subject(GetParam());
    uint8_t result = 0;
    *failed = allocation::WithFailureAt(
        failAt, [&] { result = subject.codec->Pack(source.c_str(), archive.c_str(), kPassword); });
    if (!*failed) {
      ASSERT_EQ(result, 1);
      ExpectArchiveHoldsTheSource();
      return;
    }
    if (result == 0) {
      ++outcomes->failedAsFailure;
      EXPECT_FALSE(fs::exists(archive)) << "a failed Pack left an archive behind";
    } else {
      ++outcomes->succeededAnyway;
      ExpectArchiveHoldsTheSource();
    }
    // The failure did not outlast the call.
    fs::remove(archive);
    ASSERT_EQ(subject.codec->Pack(source.c_str(), archive.c_str(), kPassword), 1);
    ExpectArchiveHoldsTheSource();
    fs::remove(archive);
  });
}

TEST_P(AllocationFailure, Unpack) {
  PackTheSource();
  const Tree expected = rotpack::testing::Snapshot(source);
  RunEveryFailure("Unpack", [&](long failAt, bool* failed, Outcomes* outcomes) {
    Subject subject(GetParam());
    uint8_t result = 0;
    rotpack::testing::StandardErrorCapture capture;
    *failed = allocation::WithFailureAt(failAt, [&] {
      result = subject.codec->Unpack(archive.c_str(), target.c_str(), kPassword);
    });
    const std::string message = capture.Finish();
    const Tree unpacked = fs::exists(target) ? rotpack::testing::Snapshot(target) : Tree{};
    rotpack::testing::RemoveTree(target);
    if (!*failed) {
      ASSERT_EQ(result, 1);
      EXPECT_EQ(rotpack::testing::TreeDifference(expected, unpacked), "");
      EXPECT_EQ(message, "");
      return;
    }
    if (result == 1) {
      ++outcomes->succeededAnyway;
      EXPECT_EQ(rotpack::testing::TreeDifference(expected, unpacked), "")
          << "a failure was reported as success";
      return;
    }
    ++outcomes->failedAsFailure;
    if (message.find(kMessageStart) != std::string::npos) ++outcomes->withMessage;
    // Whatever is there is where it belongs, and complete but for at most
    // one file, the one being written, which holds the start of its bytes.
    int shortFiles = 0;
    for (const auto& [path, content] : unpacked) {
      SCOPED_TRACE(path);
      const auto it = expected.find(path);
      ASSERT_NE(it, expected.end()) << "unpacked to a place the archive does not name";
      ASSERT_EQ(content.has_value(), it->second.has_value());
      if (!content || *content == *it->second) continue;
      ++shortFiles;
      EXPECT_EQ(it->second->compare(0, content->size(), *content), 0);
    }
    EXPECT_LE(shortFiles, 1);
  });
}

INSTANTIATE_TEST_SUITE_P(Rotators, AllocationFailure,
                         ::testing::Values(RotatorKind::Own, RotatorKind::Host),
                         [](const ::testing::TestParamInfo<RotatorKind>& info) {
                           return KindName(info.param);
                         });

}  // namespace
