// Source files that vanish, shrink or grow between the listing and the
// reading. With a host's rotator Pack calls it for every block, on the
// caller's thread, so a rotator of this test's own changes the files at a
// chosen point: while the block that holds the first entry of a folder is
// scrambled, that folder is listed and its first file is open, and the
// other one is not yet. Whatever happens to them, the archive stays well
// formed (every entry carries exactly the bytes its size says) and unpacks,
// with everything behind them in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rotpack/rotpack.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "support/archive_model.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
namespace model = rotpack::testing::model;
using namespace rotpack;
using rotpack::testing::BoundCodec;
using rotpack::testing::Tree;

constexpr char kPassword[] = "changing sources";

// Forwards every rotation to a Codec's rotator face and runs hook once, just
// before the right rotation of the block that holds plain byte hookOffset.
class HookedRotator final : public IRotator {
 public:
  HookedRotator() {
    void* out = nullptr;
    CreateInstance(CLSID_CODEC, IID_ROTATOR, &out);
    target = static_cast<IRotator*>(out);
  }
  ~HookedRotator() { target->Release(); }
  HookedRotator(const HookedRotator&) = delete;
  HookedRotator& operator=(const HookedRotator&) = delete;

  int32_t AddRef() override { return ++refCount; }
  int32_t Release() override { return --refCount; }
  uint8_t QueryInterface(uint32_t interfaceId, void** out) override {
    *out = nullptr;
    if (interfaceId != IID_BASE && interfaceId != IID_MAIN && interfaceId != IID_ROTATOR) return 0;
    *out = static_cast<IRotator*>(this);
    ++refCount;
    return 1;
  }
  int32_t Probe() override { return 1; }
  uint8_t RotateRight(uint8_t* buffer, int32_t length, int32_t bits) override {
    if (!fired && scrambled + static_cast<size_t>(length) > hookOffset) {
      fired = true;
      hook();
    }
    scrambled += static_cast<size_t>(length);
    return target->RotateRight(buffer, length, bits);
  }
  uint8_t RotateLeft(uint8_t* buffer, int32_t length, int32_t bits) override {
    return target->RotateLeft(buffer, length, bits);
  }

  size_t hookOffset = 0;
  std::function<void()> hook;
  bool fired = false;

 private:
  IRotator* target = nullptr;
  int32_t refCount = 1;
  size_t scrambled = 0;  // plain bytes handed to RotateRight so far
};

std::string Pattern(size_t count, char seed) {
  std::string out(count, '\0');
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>(seed + i * 13);
  return out;
}

// The root holds one file; folder "sub" (id 1) holds the two that change;
// its subfolder "z" (id 2) holds one more, packed after them.
const Tree& SourceTree() {
  static const Tree tree = {
      {"big", Pattern(1000, 'B')},   {"sub", std::nullopt},   {"sub/v1", Pattern(100, '1')},
      {"sub/v2", Pattern(100, '2')}, {"sub/z", std::nullopt}, {"sub/z/tail", Pattern(20, 't')},
  };
  return tree;
}

// Where the first file entry of "sub" begins in the plain stream: header,
// tableLength, the two folder entries, tableReserved, the entry of "big".
constexpr size_t kFirstEntryOfSub = 12 + 4 + (6 + 3) + (6 + 1) + 4 + (8 + 3 + 1000);

// A change made to both files of "sub", and what each then unpacks to,
// from its original content: the one that was open when the change came,
// and the one that was not yet (nullopt: no entry).
struct Change {
  const char* name;
  std::function<void(const fs::path&)> apply;
  std::function<std::string(const std::string&)> open;
  std::function<std::optional<std::string>(const std::string&)> notYetOpen;
};

class SourceChanges : public ::testing::TestWithParam<Change> {
 protected:
  void SetUp() override {
    scratch = rotpack::testing::MakePrivateDirectory("rotpack-changes");
    source = scratch / "source";
    fs::create_directory(source);
    rotpack::testing::MakeTree(source, SourceTree());
  }
  void TearDown() override { rotpack::testing::RemoveTree(scratch); }

  fs::path scratch, source;
};

const Change kChanges[] = {
    // Unlinked: the open file is still read whole; the other is gone.
    {"Vanish", [](const fs::path& file) { fs::remove(file); },
     [](const std::string& original) { return original; },
     [](const std::string&) { return std::optional<std::string>(); }},
    // Cut to 10 bytes: the open one's entry keeps its 100 bytes, completed
    // with zeros; the other is packed at its new size.
    {"Shrink", [](const fs::path& file) { fs::resize_file(file, 10); },
     [](const std::string& original) { return original.substr(0, 10) + std::string(90, '\0'); },
     [](const std::string& original) {
       return std::optional<std::string>(original.substr(0, 10));
     }},
    // 50 bytes added: the open one contributes what its size said; the
    // other is packed whole.
    {"Grow",
     [](const fs::path& file) {
       std::ofstream out(file, std::ios::binary | std::ios::app);
       out << std::string(50, 'G');
     },
     [](const std::string& original) { return original; },
     [](const std::string& original) {
       return std::optional<std::string>(original + std::string(50, 'G'));
     }},
};

INSTANTIATE_TEST_SUITE_P(Changes, SourceChanges, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& info) {
                           return std::string(info.param.name);
                         });

TEST_P(SourceChanges, ArchiveStaysWellFormedAndUnpacks) {
  const Change& change = GetParam();
  const fs::path archive = scratch / "archive";
  HookedRotator rotator;
  rotator.hookOffset = kFirstEntryOfSub;
  int heldAtHook = 0;
  rotator.hook = [&] {
    // The library holds the file it reads under an exclusive lock.
    for (const char* name : {"v1", "v2"}) {
      const int descriptor = open((source / "sub" / name).c_str(), O_RDONLY | O_CLOEXEC);
      if (descriptor >= 0 && flock(descriptor, LOCK_EX | LOCK_NB) != 0) ++heldAtHook;
      if (descriptor >= 0) close(descriptor);
    }
    change.apply(source / "sub" / "v1");
    change.apply(source / "sub" / "v2");
  };
  {
    BoundCodec codec(&rotator);
    ASSERT_EQ(codec->Pack(source.c_str(), archive.c_str(), kPassword), 1);
  }
  ASSERT_TRUE(rotator.fired);
  EXPECT_EQ(heldAtHook, 1) << "the change did not come between the two files";

  // Every entry carries exactly its size's bytes, up to the last one.
  const model::Parsed parsed = model::Parse(
      model::Unscramble(kPassword, model::ToBytes(rotpack::testing::ReadFile(archive))).plain);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  ASSERT_FALSE(parsed.files.empty());
  EXPECT_EQ(parsed.files.back().name, "tail");

  const fs::path target = scratch / "target";
  BoundCodec codec;
  ASSERT_EQ(codec->Unpack(archive.c_str(), target.c_str(), kPassword), 1);
  Tree unpacked = rotpack::testing::Snapshot(target);
  std::multiset<std::optional<std::string>> changed;
  for (const char* name : {"sub/v1", "sub/v2"}) {
    const auto it = unpacked.find(name);
    changed.insert(it == unpacked.end() ? std::nullopt : it->second);
    if (it != unpacked.end()) unpacked.erase(it);
  }
  // Which of the two was open depends on the order of enumeration.
  const std::string& v1 = *SourceTree().at("sub/v1");
  const std::string& v2 = *SourceTree().at("sub/v2");
  const std::multiset<std::optional<std::string>> v1Open = {change.open(v1), change.notYetOpen(v2)};
  const std::multiset<std::optional<std::string>> v2Open = {change.open(v2), change.notYetOpen(v1)};
  EXPECT_TRUE(changed == v1Open || changed == v2Open);

  // Everything else came back as it went in.
  Tree rest = SourceTree();
  rest.erase("sub/v1");
  rest.erase("sub/v2");
  EXPECT_EQ(rotpack::testing::TreeDifference(rest, unpacked), "");
}

}  // namespace
