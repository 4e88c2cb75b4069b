// Unpack on arbitrary archive bytes under the fixed password, into a fresh
// target below a private parent directory. Every call must return 0 or 1,
// give back every descriptor it opened, write nothing outside the target,
// and write no more file bytes than the archive holds.
#include <stdint.h>

#include <filesystem>

#include "fuzz_support.h"

namespace rotpack::fuzz::unpack_archive {

namespace {

struct Scratch {
  std::filesystem::path archiveDirectory = MakePrivateDirectory("rotpack-fuzz-archive");
  std::filesystem::path parent = MakePrivateDirectory("rotpack-fuzz-parent");
  std::filesystem::path archive = archiveDirectory / "archive";
  std::filesystem::path target = parent / "target";
  BoundCodec codec;

  ~Scratch() {
    RemoveTree(archiveDirectory);
    RemoveTree(parent);
  }
};

Scratch& GetScratch() {
  static Scratch scratch;
  return scratch;
}

}  // namespace

int Run(const uint8_t* data, size_t size) {
  Scratch& scratch = GetScratch();
  WriteFile(scratch.archive, data, size);
  const int descriptors = OpenDescriptorCount();

  const uint8_t result =
      scratch.codec->Unpack(scratch.archive.c_str(), scratch.target.c_str(), kPassword);
  ROTPACK_FUZZ_CHECK(result == 0 || result == 1);
  ROTPACK_FUZZ_CHECK(OpenDescriptorCount() == descriptors);

  // The target is created (its parent exists); nothing else appears beside
  // it or beside the archive.
  const auto besideTarget = ListDirectory(scratch.parent);
  ROTPACK_FUZZ_CHECK(besideTarget.size() == 1 && besideTarget.count("target") == 1 &&
                     besideTarget.at("target"));
  const auto besideArchive = ListDirectory(scratch.archiveDirectory);
  ROTPACK_FUZZ_CHECK(besideArchive.size() == 1 && besideArchive.count("archive") == 1);

  // Every byte unpacked came out of the archive.
  size_t unpacked = 0;
  for (const auto& [path, content] : Snapshot(scratch.target)) {
    if (content) unpacked += content->size();
  }
  ROTPACK_FUZZ_CHECK(unpacked <= size);

  RemoveTree(scratch.target);
  return 0;
}

}  // namespace rotpack::fuzz::unpack_archive

#ifndef ROTPACK_FUZZ_NO_ENTRY_POINT
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return rotpack::fuzz::unpack_archive::Run(data, size);
}
#endif
