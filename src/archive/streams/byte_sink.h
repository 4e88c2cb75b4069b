// Where the block writer's scrambled bytes go: an archive file through the
// platform layer, a descriptor the host already holds, or memory.
#ifndef ROTPACK_ARCHIVE_STREAMS_BYTE_SINK_H
#define ROTPACK_ARCHIVE_STREAMS_BYTE_SINK_H

#include <stdint.h>

#include "platform/platform.h"

namespace rotpack {

class ByteSink {
 public:
  // Writes count bytes after those written before; false when they could not
  // all be written.
  virtual bool Write(const uint8_t* bytes, uint32_t count) = 0;

 protected:
  ~ByteSink() = default;
};

// An open file, which stays the caller's to close.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(platform::File* file) : file(file) {}
  void Attach(platform::File* opened) { file = opened; }
  bool Write(const uint8_t* bytes, uint32_t count) override {
    return platform::WriteBytes(file, bytes, count);
  }

 private:
  platform::File* file;
};

// A growing run of bytes in memory, for tests and fuzzing; false once memory
// runs out (what was kept stays).
class MemorySink final : public ByteSink {
 public:
  MemorySink() = default;
  ~MemorySink() { delete[] data; }
  MemorySink(const MemorySink&) = delete;
  MemorySink& operator=(const MemorySink&) = delete;

  bool Write(const uint8_t* bytes, uint32_t count) override;
  const uint8_t* Data() const { return data; }
  uint64_t Size() const { return size; }

 private:
  uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t capacity = 0;
};

}  // namespace rotpack

#endif
