#include "component/extended_calls.h"

#include <string.h>

#include "archive/format/member_filter.h"
#include "archive/pack/pack.h"
#include "archive/read/archive_reading.h"
#include "archive/read/lister.h"
#include "archive/read/member_copier.h"
#include "archive/unpack/unpack.h"
#include "base/ref.h"
#include "buffer/byte_buffer.h"
#include "component/host_observer.h"
#include "platform/platform.h"
#include "scramble/key_stream.h"
#include "walk/path_builder.h"

namespace rotpack {

namespace {

// The first request a host could give: every field of the first version.
constexpr uint32_t kFirstRequestSize = sizeof(RotpackRequest);

// The host's request with every field it did not give zero, or false when
// it gives too little to be read.
bool TakeRequest(const RotpackRequest* given, RotpackRequest* taken) {
  memset(taken, 0, sizeof *taken);
  if (given == nullptr || given->size < kFirstRequestSize) return false;
  memcpy(taken, given, sizeof *taken);
  return true;
}

bool Has(const RotpackRequest& request, uint32_t flag) { return (request.flags & flag) != 0; }

bool HasPassword(const RotpackRequest& request) {
  return request.password != nullptr && request.password[0] != '\0';
}

unsigned JobsOf(const RotpackRequest& request) { return request.jobs > 1 ? request.jobs : 1; }

// The binding's staging buffer, or one of the call's own.
class CallStaging {
 public:
  explicit CallStaging(const CallBinding& binding) : buffer(binding.staging) {
    if (buffer == nullptr) {
      buffer = ByteBuffer::Create();
      *own.Out() = static_cast<IByteBuffer*>(buffer);
    }
  }
  ByteBuffer* Get() const { return buffer; }

 private:
  ByteBuffer* buffer;
  Ref<IByteBuffer> own;  // the call's own buffer, given back at its end
};

// The members a request names, as the engine's filter; every member when
// it names none and everyIfNone is set, else no filter at all.
class RequestMembers {
 public:
  RequestMembers(const RotpackRequest& request, bool everyIfNone)
      : filter(request.memberCount > 0 ? request.members : kEvery,
               request.memberCount > 0 ? request.memberCount : 1),
        named(request.memberCount > 0),
        wanted(named || everyIfNone) {}
  // False without memory; also when members is null but counted.
  bool Prepare(const RotpackRequest& request) {
    if (named && request.members == nullptr) return false;
    if (named) {
      for (uint32_t i = 0; i < request.memberCount; ++i) {
        if (request.members[i] == nullptr) return false;
      }
    }
    return !wanted || filter.Prepare();
  }
  MemberFilter* Filter() { return wanted ? &filter : nullptr; }
  // Tells the observer of each member the archive did not hold.
  void TellMissing(HostObserver& observer) const {
    if (!named) return;
    for (size_t i = 0; i < filter.Count(); ++i) {
      if (!filter.Found(i)) observer.Missing(filter.Member(i), ROTPACK_REASON_NOT_IN_ARCHIVE);
    }
  }

 private:
  static constexpr const char* kEvery[] = {""};  // the root: everything
  MemberFilter filter;
  bool named;
  bool wanted;
};

uint32_t StatusOf(PackOutcome outcome) {
  switch (outcome) {
    case PackOutcome::Packed:
      return ROTPACK_STATUS_DONE;
    case PackOutcome::NoSource:
      return ROTPACK_STATUS_NO_SOURCE;
    case PackOutcome::SourceIsArchive:
      return ROTPACK_STATUS_SOURCE_IS_ARCHIVE;
    case PackOutcome::TooManyFolders:
      return ROTPACK_STATUS_TOO_MANY_FOLDERS;
    case PackOutcome::CannotCreateArchive:
      return ROTPACK_STATUS_CANNOT_CREATE_ARCHIVE;
    case PackOutcome::WriteFailed:
      return ROTPACK_STATUS_WRITE_FAILED;
    case PackOutcome::ReadFailed:
      return ROTPACK_STATUS_READ_FAILED;
    case PackOutcome::CannotReplace:
      return ROTPACK_STATUS_CANNOT_REPLACE;
    case PackOutcome::NoMemory:
      return ROTPACK_STATUS_NO_MEMORY;
    case PackOutcome::Cancelled:
      return ROTPACK_STATUS_CANCELLED;
    case PackOutcome::NotSynced:
      return ROTPACK_STATUS_NOT_SYNCED;
  }
  return ROTPACK_STATUS_FAILED;
}

// How a read of the whole archive ended, for the host.
uint32_t StatusOf(ReadOutcome read, const HostObserver& observer, bool keepGoing) {
  switch (read) {
    case ReadOutcome::Done:
      return observer.LeftOutCount() > 0 ? ROTPACK_STATUS_LEFT_OUT : ROTPACK_STATUS_DONE;
    case ReadOutcome::Invalid:
      return observer.WasInvalid() ? ROTPACK_STATUS_INVALID_ARCHIVE : ROTPACK_STATUS_FAILED;
    case ReadOutcome::Refused:
      // Going on, the engine read to the end and names what it did not make.
      return keepGoing ? ROTPACK_STATUS_LEFT_OUT : ROTPACK_STATUS_STOPPED;
    case ReadOutcome::Cancelled:
      return ROTPACK_STATUS_CANCELLED;
    case ReadOutcome::NoMemory:
      return ROTPACK_STATUS_NO_MEMORY;
  }
  return ROTPACK_STATUS_FAILED;
}

// A DONE that the engine's result of 0 contradicts is a failure it did not
// name; a result of 1 never hides something left out.
uint32_t Checked(uint32_t status, uint8_t result) {
  return status == ROTPACK_STATUS_DONE && result == 0 ? ROTPACK_STATUS_FAILED : status;
}

// Whether the folder at path holds anything; false with *listed clear when
// it cannot be listed.
bool HoldsAnything(const char* path, bool* listed) {
  *listed = false;
  char pattern[kPathCapacity];
  if (!CopyPath(pattern, path) || !JoinPath(pattern, "*")) return false;
  platform::FindData entry;
  platform::Finder* finder = platform::StartFind(pattern, &entry);
  if (finder == nullptr) return false;
  bool holds = false;
  platform::FindStep step = platform::FindStep::Entry;
  while (step == platform::FindStep::Entry) {
    if (strcmp(entry.name, ".") != 0 && strcmp(entry.name, "..") != 0) {
      holds = true;
      break;
    }
    step = platform::NextEntry(finder, &entry);
  }
  platform::EndFind(finder);
  *listed = holds || step == platform::FindStep::End;
  return holds;
}

// The data a copier hands on, to the host's Data callback.
class HostSink final : public ByteSink {
 public:
  explicit HostSink(HostObserver& observer) : observer(observer) {}
  bool Write(const uint8_t* bytes, uint32_t count) override { return observer.Data(bytes, count); }

 private:
  HostObserver& observer;
};

// Reads the archive of the request through consumer, as the tool's read
// commands do; the status when it could not start, else DONE with *read.
uint32_t ReadThrough(const CallBinding& binding, const RotpackRequest& request,
                     DecodeEvents& consumer, HostObserver& observer, ReadOutcome* read) {
  if (request.archivePath == nullptr || !HasPassword(request)) return ROTPACK_STATUS_BAD_REQUEST;
  CallStaging staging(binding);
  if (staging.Get() == nullptr) return ROTPACK_STATUS_NO_MEMORY;
  KeyStream keyStream;
  if (!keyStream.Make(request.password)) return ROTPACK_STATUS_NO_MEMORY;
  if (platform::QueryPath(request.archivePath) != platform::PathKind::File) {
    return ROTPACK_STATUS_NO_ARCHIVE;
  }
  platform::File* file = platform::OpenForReading(request.archivePath);
  if (file == nullptr) return ROTPACK_STATUS_CANNOT_OPEN_ARCHIVE;
  staging.Get()->Clear();
  FileSource source(file);
  *read = ReadArchive(*staging.Get(), binding.hostRotator, keyStream, source, consumer, &observer,
                      Has(request, ROTPACK_FLAG_PORTABLE_NAMES));
  platform::CloseFile(file);
  return ROTPACK_STATUS_DONE;
}

// List and Test: the lister, telling entries or only counting them.
uint8_t RunLister(const CallBinding& binding, const RotpackRequest* given, bool tellEntries) {
  RotpackRequest request;
  if (!TakeRequest(given, &request)) return RefuseCall(given, ROTPACK_STATUS_BAD_REQUEST);
  HostObserver observer(request.observer, request.cancel);
  observer.TellEntries(tellEntries);
  RequestMembers members(request, false);
  if (!members.Prepare(request)) return observer.Finish(ROTPACK_STATUS_BAD_REQUEST);
  Lister lister(observer, members.Filter());
  ReadOutcome read = ReadOutcome::Done;
  const uint32_t started = ReadThrough(binding, request, lister, observer, &read);
  if (started != ROTPACK_STATUS_DONE) return observer.Finish(started);
  if (read == ReadOutcome::Done) members.TellMissing(observer);
  return observer.Finish(StatusOf(read, observer, false));
}

}  // namespace

uint8_t RefuseCall(const RotpackRequest* request, uint32_t status) {
  RotpackRequest taken;
  HostObserver observer(TakeRequest(request, &taken) ? taken.observer : nullptr, nullptr);
  observer.Finish(status);
  return 0;
}

uint8_t RunPack(const CallBinding& binding, const RotpackRequest* given) {
  RotpackRequest request;
  if (!TakeRequest(given, &request)) return RefuseCall(given, ROTPACK_STATUS_BAD_REQUEST);
  HostObserver observer(request.observer, request.cancel);
  if (request.archivePath == nullptr || request.path == nullptr || !HasPassword(request)) {
    return observer.Finish(ROTPACK_STATUS_BAD_REQUEST);
  }
  CallStaging staging(binding);
  if (staging.Get() == nullptr) return observer.Finish(ROTPACK_STATUS_NO_MEMORY);
  PackRequest pack;
  pack.sourcePath = request.path;
  pack.archivePath = request.archivePath;
  pack.password = request.password;
  pack.observer = &observer;
  pack.keepGoing = Has(request, ROTPACK_FLAG_KEEP_GOING);
  pack.jobs = JobsOf(request);
  pack.portableNames = Has(request, ROTPACK_FLAG_PORTABLE_NAMES);
  pack.durable = !Has(request, ROTPACK_FLAG_NO_SYNC);
  PackOutcome outcome = PackOutcome::NoMemory;
  const uint8_t result = PackArchive(staging.Get(), binding.hostRotator, pack, &outcome);
  uint32_t status = Checked(StatusOf(outcome), result);
  if (status == ROTPACK_STATUS_DONE && observer.LeftOutCount() > 0)
    status = ROTPACK_STATUS_LEFT_OUT;
  return observer.Finish(status);
}

uint8_t RunUnpack(const CallBinding& binding, const RotpackRequest* given) {
  RotpackRequest request;
  if (!TakeRequest(given, &request)) return RefuseCall(given, ROTPACK_STATUS_BAD_REQUEST);
  HostObserver observer(request.observer, request.cancel);
  if (request.archivePath == nullptr || request.path == nullptr || !HasPassword(request)) {
    return observer.Finish(ROTPACK_STATUS_BAD_REQUEST);
  }
  RequestMembers members(request, false);
  if (!members.Prepare(request)) return observer.Finish(ROTPACK_STATUS_BAD_REQUEST);
  switch (platform::QueryPath(request.path)) {
    case platform::PathKind::File:
      return observer.Finish(ROTPACK_STATUS_TARGET_NOT_FOLDER);
    case platform::PathKind::Directory:
      // As the tool does without --force: files of the same names would be
      // replaced, which the host did not ask for.
      if (!Has(request, ROTPACK_FLAG_REPLACE)) {
        bool listed = false;
        if (HoldsAnything(request.path, &listed)) {
          return observer.Finish(ROTPACK_STATUS_TARGET_NOT_EMPTY);
        }
        if (!listed) return observer.Finish(ROTPACK_STATUS_FAILED);
      }
      break;
    case platform::PathKind::Missing:
      break;
  }
  CallStaging staging(binding);
  if (staging.Get() == nullptr) return observer.Finish(ROTPACK_STATUS_NO_MEMORY);
  UnpackRequest unpack;
  unpack.archivePath = request.archivePath;
  unpack.targetDirectory = request.path;
  unpack.password = request.password;
  unpack.observer = &observer;
  unpack.filter = members.Filter();
  unpack.showMessage = !Has(request, ROTPACK_FLAG_QUIET);
  unpack.keepGoing = Has(request, ROTPACK_FLAG_KEEP_GOING);
  unpack.jobs = JobsOf(request);
  unpack.portableNames = Has(request, ROTPACK_FLAG_PORTABLE_NAMES);
  unpack.durable = !Has(request, ROTPACK_FLAG_NO_SYNC);
  UnpackOutcome outcome;
  const uint8_t result = UnpackArchive(staging.Get(), binding.hostRotator, unpack, &outcome);
  if (outcome.archiveMissing) return observer.Finish(ROTPACK_STATUS_NO_ARCHIVE);
  if (outcome.cannotOpen) return observer.Finish(ROTPACK_STATUS_CANNOT_OPEN_ARCHIVE);
  if (outcome.read == ReadOutcome::Done) members.TellMissing(observer);
  uint32_t status = StatusOf(outcome.read, observer, unpack.keepGoing);
  // Everything was made; only the last sync failed, which the result of 0
  // alone would not tell.
  status = status == ROTPACK_STATUS_DONE && outcome.notSynced ? ROTPACK_STATUS_NOT_SYNCED
                                                              : Checked(status, result);
  return observer.Finish(status);
}

uint8_t RunList(const CallBinding& binding, const RotpackRequest* request) {
  return RunLister(binding, request, true);
}

uint8_t RunTest(const CallBinding& binding, const RotpackRequest* request) {
  return RunLister(binding, request, false);
}

uint8_t RunCopy(const CallBinding& binding, const RotpackRequest* given) {
  RotpackRequest request;
  if (!TakeRequest(given, &request)) return RefuseCall(given, ROTPACK_STATUS_BAD_REQUEST);
  HostObserver observer(request.observer, request.cancel);
  RequestMembers members(request, true);
  if (!observer.TakesData() || !members.Prepare(request)) {
    return observer.Finish(ROTPACK_STATUS_BAD_REQUEST);
  }
  HostSink sink(observer);
  MemberCopier copier(*members.Filter(), sink);
  ReadOutcome read = ReadOutcome::Done;
  const uint32_t started = ReadThrough(binding, request, copier, observer, &read);
  if (started != ROTPACK_STATUS_DONE) return observer.Finish(started);
  observer.AddCopied(copier.BytesDone());
  // The copier keeps why the archive is invalid to itself.
  if (copier.WasInvalid()) observer.Invalid(copier.Why(), copier.Where());
  if (copier.SinkFailed()) return observer.Finish(ROTPACK_STATUS_SINK_FAILED);
  if (read == ReadOutcome::Done) members.TellMissing(observer);
  return observer.Finish(StatusOf(read, observer, false));
}

}  // namespace rotpack
