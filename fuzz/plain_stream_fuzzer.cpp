// The fuzzer's bytes as an archive's plain stream: scrambled here under the
// fixed password, so that inputs get past the header into the reader's later
// states. Each archive is unpacked twice, once with the Codec's own rotator
// (the library's scheduled path) and once with a host rotator (the
// call-by-call path); both must give the same result and the same files, and
// neither may write outside its target.
#include <stdint.h>

#include <filesystem>
#include <memory>

#include "fuzz_support.h"
#include "support/archive_model.h"
#include "support/host_objects.h"

namespace rotpack::fuzz::plain_stream {

namespace {

// Larger inputs take only the own-rotator path: the host path costs two calls
// per block.
constexpr size_t kHostPathLimit = 64 * 1024;

struct Scratch {
  std::filesystem::path archiveDirectory = MakePrivateDirectory("rotpack-fuzz-archive");
  std::filesystem::path parent = MakePrivateDirectory("rotpack-fuzz-parent");
  std::filesystem::path archive = archiveDirectory / "archive";
  std::filesystem::path ownTarget = parent / "own";
  std::filesystem::path hostTarget = parent / "host";
  // Outlives both codecs, which give their references back first.
  std::unique_ptr<testing::HostRotator> hostRotator = MakeHostRotator();
  BoundCodec ownCodec;
  BoundCodec hostCodec{hostRotator.get()};

  ~Scratch() {
    RemoveTree(archiveDirectory);
    RemoveTree(parent);
  }

  static std::unique_ptr<testing::HostRotator> MakeHostRotator() {
    auto rotator = std::make_unique<testing::HostRotator>();
    rotator->recordCalls = false;
    return rotator;
  }
};

Scratch& GetScratch() {
  static Scratch scratch;
  return scratch;
}

}  // namespace

int Run(const uint8_t* data, size_t size) {
  Scratch& scratch = GetScratch();
  const testing::model::Bytes plain(data, data + size);
  const testing::model::Bytes archive = testing::model::Scramble(kPassword, plain);
  WriteFile(scratch.archive, archive.data(), archive.size());

  const uint8_t own =
      scratch.ownCodec->Unpack(scratch.archive.c_str(), scratch.ownTarget.c_str(), kPassword);
  ROTPACK_FUZZ_CHECK(own == 0 || own == 1);
  const Tree ownTree = Snapshot(scratch.ownTarget);

  bool hostRan = false;
  if (size <= kHostPathLimit) {
    hostRan = true;
    const uint8_t host =
        scratch.hostCodec->Unpack(scratch.archive.c_str(), scratch.hostTarget.c_str(), kPassword);
    ROTPACK_FUZZ_CHECK(host == own);
    ROTPACK_FUZZ_CHECK(Snapshot(scratch.hostTarget) == ownTree);
  }

  const auto beside = ListDirectory(scratch.parent);
  ROTPACK_FUZZ_CHECK(beside.size() == (hostRan ? 2u : 1u));
  ROTPACK_FUZZ_CHECK(beside.count("own") == 1 && (!hostRan || beside.count("host") == 1));
  ROTPACK_FUZZ_CHECK(ListDirectory(scratch.archiveDirectory).size() == 1);

  size_t unpacked = 0;
  for (const auto& [path, content] : ownTree) {
    if (content) unpacked += content->size();
  }
  ROTPACK_FUZZ_CHECK(unpacked <= size);

  RemoveTree(scratch.ownTarget);
  RemoveTree(scratch.hostTarget);
  return 0;
}

}  // namespace rotpack::fuzz::plain_stream

#ifndef ROTPACK_FUZZ_NO_ENTRY_POINT
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return rotpack::fuzz::plain_stream::Run(data, size);
}
#endif
