// The fuzzer's bytes as an archive's plain stream, decoded in memory: first
// fed straight to the decoder in pieces of every size the input picks, then
// scrambled and read from a memory source on both rotator paths. Nothing
// touches the disk. Every run must give the same events, and the events
// must keep their order: file data only inside a file, never more bytes
// than the file announced, an end or an invalid archive last. The tool's
// portable names are read too: every name then comes out as UTF-8 that
// fits its record.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

#include "archive/format/archive_decoder.h"
#include "archive/format/name_coding.h"
#include "archive/read/archive_reading.h"
#include "buffer/byte_buffer.h"
#include "fuzz_support.h"
#include "support/archive_model.h"
#include "support/host_objects.h"

namespace rotpack::fuzz::decode_memory {

namespace {

// Larger inputs skip the host path: it costs two calls per block.
constexpr size_t kHostPathLimit = 16 * 1024;

class Checker final : public DecodeEvents {
 public:
  explicit Checker(bool portableNames = false) : portableNames(portableNames) {}

  bool FolderEntry(DecodedTable table, int32_t folderId) override {
    ROTPACK_FUZZ_CHECK(!inFile && !ended);
    ROTPACK_FUZZ_CHECK(folderId >= 1 && folderId <= table.folders.GetCount());
    if (portableNames) CheckName(table.index.Find(table.folders, folderId).name);
    log += "d" + std::to_string(folderId) + ";";
    return true;
  }
  bool FileBegins(DecodedTable, const FileRecord& record) override {
    ROTPACK_FUZZ_CHECK(!inFile && !ended);
    ROTPACK_FUZZ_CHECK(record.nameLength <= kMaxNameLength);
    inFile = true;
    lacks = record.fileSize;
    if (portableNames) CheckName(record.name);
    const std::string name = portableNames ? std::string() : std::string(record.name);
    log += "f" + name + ":" + std::to_string(record.fileSize) + ";";
    return true;
  }
  bool FileData(const uint8_t* bytes, uint32_t count) override {
    ROTPACK_FUZZ_CHECK(inFile && count > 0 && count <= lacks);
    lacks -= count;
    for (uint32_t i = 0; i < count; ++i) sum = sum * 31 + bytes[i];
    return true;
  }
  bool FileEnds() override {
    ROTPACK_FUZZ_CHECK(inFile && lacks == 0);
    inFile = false;
    log += "e" + std::to_string(sum) + ";";
    return true;
  }
  void ArchiveEnds() override {
    ROTPACK_FUZZ_CHECK(!inFile && !ended);
    ended = true;
    log += "end";
  }
  void Invalid(InvalidReason reason, uint64_t offset) override {
    ROTPACK_FUZZ_CHECK(!ended);
    ended = true;
    log += "invalid" + std::to_string(static_cast<int>(reason)) + "@" + std::to_string(offset);
  }

  std::string log;

 private:
  static void CheckName(const char* name) {
    const size_t length = strnlen(name, kNameCapacity);
    ROTPACK_FUZZ_CHECK(length < kNameCapacity);
    ROTPACK_FUZZ_CHECK(IsValidUtf8(reinterpret_cast<const uint8_t*>(name), length));
  }

  const bool portableNames;
  bool inFile = false;
  bool ended = false;
  uint32_t lacks = 0;
  uint64_t sum = 0;
};

// Feeds the plain bytes straight to a decoder, in pieces whose sizes come
// from the bytes themselves.
std::string DecodeDirectly(const uint8_t* data, size_t size, bool portableNames = false) {
  ByteBuffer* pending = ByteBuffer::Create();
  ROTPACK_FUZZ_CHECK(pending != nullptr);
  Checker checker(portableNames);
  {
    ArchiveDecoder decoder(*pending, checker, portableNames);
    size_t at = 0;
    bool going = true;
    while (going && at < size) {
      const size_t piece = 1 + data[at] % 13;
      const size_t take = piece < size - at ? piece : size - at;
      going = decoder.Feed(data + at, static_cast<uint32_t>(take));
      at += take;
    }
    if (going) decoder.Finish(false);
  }
  pending->Release();
  return checker.log;
}

std::string DecodeScrambled(const testing::model::Bytes& archive, IRotator* host) {
  ByteBuffer* staging = ByteBuffer::Create();
  ROTPACK_FUZZ_CHECK(staging != nullptr);
  KeyStream keyStream;
  ROTPACK_FUZZ_CHECK(keyStream.Make(kPassword));
  MemorySource source(archive.data(), archive.size());
  Checker checker;
  ReadArchive(*staging, host, keyStream, source, checker);
  staging->Release();
  return checker.log;
}

}  // namespace

int Run(const uint8_t* data, size_t size) {
  const std::string direct = DecodeDirectly(data, size);
  DecodeDirectly(data, size, true);
  const testing::model::Bytes archive =
      testing::model::Scramble(kPassword, testing::model::Bytes(data, data + size));
  const std::string own = DecodeScrambled(archive, nullptr);
  // The zero fill of the last block may complete what the plain bytes
  // left open, so only the scrambled runs must agree with each other; the
  // direct run must agree wherever the input ends at a block boundary.
  if (archive.size() == size) ROTPACK_FUZZ_CHECK(own == direct);
  if (size <= kHostPathLimit) {
    testing::HostRotator host;
    host.recordCalls = false;
    ROTPACK_FUZZ_CHECK(DecodeScrambled(archive, &host) == own);
  }
  return 0;
}

}  // namespace rotpack::fuzz::decode_memory

#ifndef ROTPACK_FUZZ_NO_ENTRY_POINT
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return rotpack::fuzz::decode_memory::Run(data, size);
}
#endif
