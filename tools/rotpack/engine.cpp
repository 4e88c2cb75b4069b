#include "engine.h"

#include "buffer/byte_buffer.h"
#include "platform/platform.h"
#include "scramble/key_stream.h"

namespace rotpack::tool {

namespace {

// Names are read as UTF-8, whichever system wrote the archive.
constexpr bool kPortableNames = true;

}  // namespace

std::unique_ptr<Engine> Engine::Open(unsigned jobs) {
  ByteBuffer* staging = ByteBuffer::Create();
  if (staging == nullptr) return nullptr;
  return std::unique_ptr<Engine>(new Engine(staging, jobs));
}

Engine::~Engine() { staging_->Release(); }

PackOutcome Engine::Pack(const std::string& source, const std::string& archive, ByteSink* sink,
                         const std::string& password, ArchiveObserver& observer, bool dryRun) {
  PackRequest request;
  request.sourcePath = source.c_str();
  request.archivePath = sink == nullptr ? archive.c_str() : nullptr;
  request.sink = sink;
  request.password = password.c_str();
  request.observer = &observer;
  request.dryRun = dryRun;
  // A file that cannot be read to its end is named, and packing goes on.
  request.keepGoing = true;
  request.jobs = jobs_;
  request.durable = durable_;
  // The same name on every system (the tool's paths are UTF-8 everywhere).
  request.portableNames = true;
  PackOutcome outcome = PackOutcome::NoMemory;
  PackArchive(staging_, nullptr, request, &outcome);
  return outcome;
}

UnpackOutcome Engine::Unpack(const std::string& archive, ByteSource* source,
                             const std::string& target, const std::string& password,
                             ArchiveObserver& observer, MemberFilter* filter) {
  UnpackRequest request;
  request.archivePath = source == nullptr ? archive.c_str() : nullptr;
  request.source = source;
  request.targetDirectory = target.c_str();
  request.password = password.c_str();
  request.observer = &observer;
  request.filter = filter;
  request.showMessage = false;
  // As tar does: what cannot be made is named, and the rest is unpacked.
  request.keepGoing = true;
  // Two entries of one name: the second is named, not made over the first.
  request.refuseSameNames = true;
  request.jobs = jobs_;
  request.closeBehind = true;
  request.durable = durable_;
  request.portableNames = true;
  UnpackOutcome outcome;
  UnpackArchive(staging_, nullptr, request, &outcome);
  return outcome;
}

ReadOutcome Engine::Read(const std::string& archive, ByteSource* source,
                         const std::string& password, DecodeEvents& consumer,
                         ArchiveObserver* progress, bool* cannotOpen) {
  *cannotOpen = false;
  KeyStream keyStream;
  if (!keyStream.Make(password.c_str())) return ReadOutcome::NoMemory;
  staging_->Clear();
  if (source != nullptr) {
    return ReadArchive(*staging_, nullptr, keyStream, *source, consumer, progress, kPortableNames);
  }
  platform::File* file = platform::OpenForReading(archive.c_str());
  if (file == nullptr) {
    *cannotOpen = true;
    return ReadOutcome::NoMemory;
  }
  FileSource fileSource(file);
  const ReadOutcome outcome =
      ReadArchive(*staging_, nullptr, keyStream, fileSource, consumer, progress, kPortableNames);
  platform::CloseFile(file);
  return outcome;
}

}  // namespace rotpack::tool
