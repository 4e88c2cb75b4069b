// Standard input as the engine's byte source and standard output as its
// sink, for "-" in place of an archive.
#ifndef ROTPACK_TOOL_STD_STREAMS_H
#define ROTPACK_TOOL_STD_STREAMS_H

#include <string>
#include <vector>

#include "archive/streams/byte_sink.h"
#include "archive/streams/byte_source.h"

namespace rotpack::tool {

inline constexpr char kStandardStream[] = "-";

class StdinSource final : public ByteSource {
 public:
  uint32_t Read(uint8_t* buffer, uint32_t count) override;
  bool Failed() const override { return failed_; }
  uint64_t BytesRead() const { return read_; }

 private:
  bool failed_ = false;
  uint64_t read_ = 0;
};

class StdoutSink final : public ByteSink {
 public:
  bool Write(const uint8_t* bytes, uint32_t count) override;
};

// Takes everything and keeps nothing (pack --dry-run).
class NullSink final : public ByteSink {
 public:
  bool Write(const uint8_t*, uint32_t) override { return true; }
};

// Members named on the command line, as the engine names them (backslashes
// between folders, no leading "./" or trailing separator).
std::vector<std::string> EngineMembers(const std::vector<std::string>& operands, size_t first);

}  // namespace rotpack::tool

#endif
