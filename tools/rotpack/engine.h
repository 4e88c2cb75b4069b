// The engine as the tool uses it: the library's own Pack, Unpack and reading
// of archives, linked in, with an observer for everything that happens and
// sinks and sources for the standard streams. No message box: the tool
// reports every failure itself, with its reason. Names are portable: the
// tool's paths are UTF-8, and archives hold names that read back as the same
// name on every system (archive/name_coding.h).
#ifndef ROTPACK_TOOL_ENGINE_H
#define ROTPACK_TOOL_ENGINE_H

#include <memory>
#include <string>

#include "archive/events/archive_observer.h"
#include "archive/format/member_filter.h"
#include "archive/pack/pack.h"
#include "archive/read/archive_reading.h"
#include "archive/streams/byte_sink.h"
#include "archive/streams/byte_source.h"
#include "archive/unpack/unpack.h"

namespace rotpack::tool {

class Engine {
 public:
  // Null without memory. jobs: the threads Pack and Unpack may use.
  static std::unique_ptr<Engine> Open(unsigned jobs = 1);
  // Pack and Unpack from now on return without waiting for the disk.
  void SkipSyncs() { durable_ = false; }
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // archive names the file to write unless sink is given.
  PackOutcome Pack(const std::string& source, const std::string& archive, ByteSink* sink,
                   const std::string& password, ArchiveObserver& observer, bool dryRun = false);
  // archive names the file to read unless source is given.
  UnpackOutcome Unpack(const std::string& archive, ByteSource* source, const std::string& target,
                       const std::string& password, ArchiveObserver& observer,
                       MemberFilter* filter);
  // Reads an archive (the file archive names, unless source is given)
  // through consumer; nothing is written. *cannotOpen tells a file that
  // could not be opened.
  ReadOutcome Read(const std::string& archive, ByteSource* source, const std::string& password,
                   DecodeEvents& consumer, ArchiveObserver* progress, bool* cannotOpen);

 private:
  Engine(ByteBuffer* staging, unsigned jobs) : staging_(staging), jobs_(jobs) {}
  ByteBuffer* staging_;
  unsigned jobs_;
  bool durable_ = true;
};

}  // namespace rotpack::tool

#endif
