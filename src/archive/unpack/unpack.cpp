#include "archive/unpack/unpack.h"

#include "archive/threads/inline_executor.h"
#include "archive/threads/worker_pool.h"
#include "archive/threads/write_lanes.h"
#include "archive/unpack/extractor.h"
#include "buffer/byte_buffer.h"
#include "platform/platform.h"
#include "scramble/key_stream.h"
#include "walk/path_builder.h"

namespace rotpack {

namespace {

// The most write lanes a call takes, whatever it asks for.
constexpr unsigned kMostLanes = 16;

// A replacement is synced before its rename. Where the system can sync all
// that was written in one call (Linux), replacements wait beside their names
// and one such call per round makes them durable before their renames; new
// files, and every folder, are covered by the one at the end. Elsewhere
// (Windows) each replacement, and each new file, is synced on its own.
Durability DurabilityOf(const UnpackRequest& request) {
  Durability durability;
  if (!request.durable) return durability;
  durability.replacements = true;
  durability.newFiles = !platform::CanSyncFileSystem();
  // Where one call syncs them all, replacements wait for it in rounds.
  durability.replacementsWait = platform::CanSyncFileSystem();
  durability.early = true;
  return durability;
}

// Reads the archive through one extractor, whose folders and files are made
// by executor; readAhead, when given, reads an archive file ahead of the
// decoder. notSynced is set when a sync begun while files were made failed.
// False when no memory could be had for the extractor (nothing has been
// read).
bool Extract(ByteBuffer& staging, IRotator* hostRotator, KeyStream& keyStream, ByteSource& source,
             const char* target, const UnpackRequest& request, Executor& executor,
             WorkerPool* readAhead, ReadOutcome* read, bool* hadFailures, bool* notSynced) {
  Extractor extractor(target, request.observer, request.filter, request.keepGoing,
                      request.refuseSameNames, executor);
  if (!extractor.Prepare()) return false;
  extractor.SetDurability(DurabilityOf(request));
  if (request.jobs > 1 || request.closeBehind) extractor.CloseOldBehind();
  *read = ReadArchive(staging, hostRotator, keyStream, source, extractor, request.observer,
                      request.portableNames, readAhead);
  extractor.Finish(*read != ReadOutcome::Cancelled);
  // A stop asked for while the last files were made leaves some unmade.
  if (*read == ReadOutcome::Done && extractor.WasCancelled()) *read = ReadOutcome::Cancelled;
  *hadFailures = extractor.HadFailures();
  if (extractor.SyncAheadFailed()) *notSynced = true;
  return true;
}

}  // namespace

uint8_t UnpackArchive(ByteBuffer* stagingBuffer, IRotator* hostRotator,
                      const UnpackRequest& request, UnpackOutcome* outcome) {
  UnpackOutcome ignored;
  if (outcome == nullptr) outcome = &ignored;
  *outcome = UnpackOutcome{};
  const char* password = request.password;
  if (password == nullptr || stagingBuffer == nullptr) return 0;
  // An empty password has no key byte to cut the stream with.
  if (password[0] == '\0' || request.targetDirectory == nullptr) return 0;
  if (request.source == nullptr && request.archivePath == nullptr) return 0;
  stagingBuffer->Clear();

  if (request.source == nullptr &&
      platform::QueryPath(request.archivePath) != platform::PathKind::File) {
    outcome->archiveMissing = true;
    return 0;
  }

  char target[kPathCapacity];
  const bool targetFits = CopyPath(target, request.targetDirectory);
  if (targetFits) platform::MakeDirectory(target);

  KeyStream keyStream;
  if (!keyStream.Make(password)) {
    outcome->read = ReadOutcome::NoMemory;
    return 0;
  }

  platform::File* archive = nullptr;
  if (request.source == nullptr) {
    archive = platform::OpenForReading(request.archivePath);
    if (archive == nullptr) {
      outcome->cannotOpen = true;
      return 0;
    }
  }
  FileSource fileSource(archive);
  ByteSource& source = request.source != nullptr ? *request.source : fileSource;

  const char* below = targetFits ? target : nullptr;
  bool hadFailures = false;
  bool extracted = false;
  // A host's rotator gets every call on the caller's thread, as the
  // library's own faces make them: it runs on the inline executor.
  if (request.jobs > 1 && hostRotator == nullptr) {
    // With more threads, folders and files are made on write lanes behind
    // the decoder, and an archive file is read ahead on a thread of its own.
    const bool sourceIsFile = archive != nullptr;
    const unsigned wanted = request.jobs < kMostLanes ? request.jobs : kMostLanes;
    const unsigned threads = wanted + (sourceIsFile ? 1 : 0);
    // Declared first so that it goes last: no thread outlives the call.
    WorkerPool pool(threads, threads);
    // The reader needs a thread no lane holds.
    const bool readAhead = sourceIsFile && pool.Threads() > 1;
    WriteLanes lanes(pool, readAhead ? pool.Threads() - 1 : pool.Threads());
    // Without a thread, the call's own does it all.
    if (lanes.Lanes() > 0) {
      extracted =
          Extract(*stagingBuffer, nullptr, keyStream, source, below, request, lanes,
                  readAhead ? &pool : nullptr, &outcome->read, &hadFailures, &outcome->notSynced);
    }
  }
  if (!extracted) {
    InlineExecutor inlineExecutor;
    if (!Extract(*stagingBuffer, hostRotator, keyStream, source, below, request, inlineExecutor,
                 nullptr, &outcome->read, &hadFailures, &outcome->notSynced)) {
      outcome->read = ReadOutcome::NoMemory;
    }
  }
  if (archive != nullptr) platform::CloseFile(archive);
  // What was made (and the renames over what stood) reaches the disk before
  // success is told: the new files and every folder, in one call.
  if (request.durable && targetFits && platform::CanSyncFileSystem() &&
      !platform::SyncFileSystem(target)) {
    outcome->notSynced = true;
  }

  // Something the archive holds that was not made is no success, though
  // the archive itself was sound and read to its end.
  outcome->readToEnd = outcome->read == ReadOutcome::Done;
  if (outcome->read == ReadOutcome::Done && hadFailures) {
    outcome->read = ReadOutcome::Refused;
  }
  switch (outcome->read) {
    case ReadOutcome::Done:
      if (!outcome->notSynced) return 1;
      // Written, but not known to be on the disk: as a failed write.
      if (request.showMessage) platform::ShowMessage(kInvalidArchiveMessage);
      return 0;
    case ReadOutcome::Invalid:
    case ReadOutcome::Refused:
      // Shown only now, with the archive and every output file closed: a
      // message the user waits on must not hold them.
      if (request.showMessage) platform::ShowMessage(kInvalidArchiveMessage);
      return 0;
    case ReadOutcome::Cancelled:
    case ReadOutcome::NoMemory:
      return 0;
  }
  return 0;
}

}  // namespace rotpack
