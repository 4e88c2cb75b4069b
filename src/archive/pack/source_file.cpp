/*
 * Opens a source file, decides whether it may be packed, and checks how its reading ended.
 * LookAtSource hands an accepted file over open, and EndSource closes it after a last look past
 * the announced size. InlineFeed runs both on the calling thread and keeps the open file between
 * them.
 */
#include "archive/pack/source_file.h"

#include "base/limits.h"

namespace rotpack {

namespace {

LeftOutReason LeftOutReasonOfOpen(platform::OpenFailure failure) {
  switch (failure) {
    case platform::OpenFailure::Held:
      return LeftOutReason::Held;
    case platform::OpenFailure::NotRegular:
      return LeftOutReason::NotRegular;
    default:
      return LeftOutReason::CannotOpen;
  }
}

SourceLook LeftOut(LeftOutReason reason) {
  SourceLook look;
  look.status = LookStatus::LeftOut;
  look.reason = reason;
  return look;
}

}  // namespace

// Only an Opened look carries a file; every refusal after the open closes it first, so the caller
// has nothing to release.
SourceLook LookAtSource(const SourceChecks& checks, const char* path, bool listedRegular) {
  platform::OpenFailure failure = platform::OpenFailure::None;
  platform::File* file = listedRegular ? platform::OpenListedFile(path, &failure)
                                       : platform::OpenForReading(path, &failure);
  if (file == nullptr) {
    if (failure == platform::OpenFailure::NoMemory) {
      SourceLook look;
      look.status = LookStatus::NoMemory;
      return look;
    }
    // The archive being written is held, and so found only by its path.
    const bool isArchive = failure == platform::OpenFailure::Held && checks.tempPath[0] != '\0' &&
                           platform::IsSameFile(path, checks.tempPath);
    return LeftOut(isArchive ? LeftOutReason::IsArchive : LeftOutReasonOfOpen(failure));
  }
  platform::FileIdentity identity{};
  if (checks.archiveKnown && platform::QueryIdentity(file, &identity) &&
      (identity == checks.archiveIdentity ||
       (checks.oldArchiveKnown && identity == checks.oldArchiveIdentity))) {
    platform::CloseFile(file);
    return LeftOut(LeftOutReason::IsArchive);
  }
  uint64_t size = 0;
  if (!platform::QuerySize(file, &size)) {
    platform::CloseFile(file);
    return LeftOut(LeftOutReason::CannotOpen);
  }
  // A file of exactly kMaxFileSize bytes still goes in.
  if (size > kMaxFileSize) {
    platform::CloseFile(file);
    return LeftOut(LeftOutReason::TooLarge);
  }
  SourceLook look;
  look.status = LookStatus::Opened;
  look.file = file;
  look.size = size;
  return look;
}

SourceEnd LookPastEnd(platform::File* file, bool readAll) {
  SourceEnd end;
  if (readAll) {
    // A byte past the announced size means the file grew while it was read.
    uint8_t probe;
    // With 10 bytes announced and read from a file now 12 long, the probe gets one byte and grew
    // is set.
    end.grew = !platform::ReachedEnd(file) && platform::ReadBytes(file, &probe, 1) != 0;
  }
  // Asked after the probe, so that a failure of that read counts too.
  end.failed = platform::FileFailed(file);
  return end;
}

SourceEnd EndSource(platform::File* file, bool readAll) {
  const SourceEnd end = LookPastEnd(file, readAll);
  platform::CloseFile(file);
  return end;
}

SourceLook InlineFeed::Look() {
  SourceLook look = LookAtSource(checks, path, listedRegular);
  // The feed takes the file over, so the caller sees null even when Opened.
  file = look.file;
  look.file = nullptr;
  return look;
}

uint32_t InlineFeed::Read(uint8_t* into, uint32_t want) {
  return platform::ReadBytes(file, into, want);
}

SourceEnd InlineFeed::End(bool readAll) {
  // A left-out look or an earlier End leaves no file; the result then reports neither growth nor
  // failure.
  if (file == nullptr) return SourceEnd{};
  const SourceEnd end = EndSource(file, readAll);
  // Keeps the destructor from closing it again.
  file = nullptr;
  return end;
}

}  // namespace rotpack
