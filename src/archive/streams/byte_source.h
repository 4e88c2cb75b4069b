// Where the block reader's scrambled bytes come from: an archive file through
// the platform layer, a descriptor the host already holds, or memory.
#ifndef ROTPACK_ARCHIVE_STREAMS_BYTE_SOURCE_H
#define ROTPACK_ARCHIVE_STREAMS_BYTE_SOURCE_H

#include <stdint.h>

#include "platform/platform.h"

namespace rotpack {

class ByteSource {
 public:
  // Reads up to count bytes; fewer only at the end or when reading fails,
  // which Failed then tells.
  virtual uint32_t Read(uint8_t* buffer, uint32_t count) = 0;
  // Whether a read ended early because reading failed, not at the end.
  virtual bool Failed() const { return false; }

 protected:
  ~ByteSource() = default;
};

// An open file, which stays the caller's to close.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(platform::File* file) : file(file) {}
  uint32_t Read(uint8_t* buffer, uint32_t count) override {
    return platform::ReadBytes(file, buffer, count);
  }
  bool Failed() const override { return platform::FileFailed(file); }

 private:
  platform::File* file;
};

// Bytes in memory, borrowed for the source's life.
class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t* bytes, uint64_t size) : bytes(bytes), size(size) {}
  uint32_t Read(uint8_t* buffer, uint32_t count) override;

 private:
  const uint8_t* bytes;
  uint64_t size;
  uint64_t position = 0;
};

}  // namespace rotpack

#endif
