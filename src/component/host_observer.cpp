/*
 * Turns the engine's events into calls on the host's callback table while adding up the outcome
 * that Done receives. Methods that count or call back hold the calls mutex throughout, so
 * callbacks do not overlap; AddToRun, Flush and Stopped take no lock and rely on their caller
 * holding it. With RunDone given, finished folders and files gather in a run, and whatever reports
 * an omission flushes that run first, so the host hears of both in the order they happened. Finish
 * comes last: it hands on the rest of the run, then the outcome.
 */
#include "component/host_observer.h"

#include <stddef.h>
#include <string.h>

#include <new>

namespace rotpack {

uint32_t ReasonCode(LeftOutReason reason) {
  switch (reason) {
    case LeftOutReason::CannotOpen:
      return ROTPACK_REASON_CANNOT_OPEN;
    case LeftOutReason::Held:
      return ROTPACK_REASON_HELD;
    case LeftOutReason::PathTooLong:
      return ROTPACK_REASON_PATH_TOO_LONG;
    case LeftOutReason::TooLarge:
      return ROTPACK_REASON_TOO_LARGE;
    case LeftOutReason::RefusedName:
      return ROTPACK_REASON_REFUSED_NAME;
    case LeftOutReason::NotRegular:
      return ROTPACK_REASON_NOT_REGULAR;
    case LeftOutReason::LinkLoop:
      return ROTPACK_REASON_LINK_LOOP;
    case LeftOutReason::TooManyFolders:
      return ROTPACK_REASON_TOO_MANY_FOLDERS;
    case LeftOutReason::CannotList:
      return ROTPACK_REASON_CANNOT_LIST;
    case LeftOutReason::IsArchive:
      return ROTPACK_REASON_IS_ARCHIVE;
    case LeftOutReason::ChangedWhileRead:
      return ROTPACK_REASON_CHANGED;
    case LeftOutReason::ReadFailed:
      return ROTPACK_REASON_READ_FAILED;
    case LeftOutReason::NotUtf8:
      return ROTPACK_REASON_NOT_UTF8;
  }
  return ROTPACK_REASON_OTHER;
}

uint32_t ReasonCode(CreateFailure failure) {
  switch (failure) {
    case CreateFailure::NoPlace:
      return ROTPACK_REASON_NO_PLACE;
    case CreateFailure::PathTooLong:
      return ROTPACK_REASON_PATH_TOO_LONG;
    case CreateFailure::FolderStands:
      return ROTPACK_REASON_FOLDER_STANDS;
    case CreateFailure::LinkStands:
      return ROTPACK_REASON_LINK_STANDS;
    case CreateFailure::OtherStands:
      return ROTPACK_REASON_OTHER_STANDS;
    case CreateFailure::FileStands:
      return ROTPACK_REASON_FILE_STANDS;
    case CreateFailure::Held:
      return ROTPACK_REASON_HELD;
    case CreateFailure::CannotCreate:
      return ROTPACK_REASON_CANNOT_CREATE;
    case CreateFailure::WriteFailed:
      return ROTPACK_REASON_WRITE_FAILED;
    case CreateFailure::NameNotHere:
      return ROTPACK_REASON_NAME_NOT_HERE;
    case CreateFailure::NoMemory:
      return ROTPACK_REASON_NO_MEMORY;
    // Reasons the header has no code for yet.
    case CreateFailure::SameName:
    case CreateFailure::FolderChanged:
      return ROTPACK_REASON_OTHER;
  }
  return ROTPACK_REASON_OTHER;
}

uint32_t InvalidCode(InvalidReason reason) {
  switch (reason) {
    case InvalidReason::BadHeader:
      return ROTPACK_INVALID_BAD_HEADER;
    case InvalidReason::TableTooLong:
      return ROTPACK_INVALID_TABLE_TOO_LONG;
    case InvalidReason::FolderEntryTooLong:
      return ROTPACK_INVALID_FOLDER_ENTRY_TOO_LONG;
    case InvalidReason::TooManyFolders:
      return ROTPACK_INVALID_TOO_MANY_FOLDERS;
    case InvalidReason::FolderEntryPastTable:
      return ROTPACK_INVALID_FOLDER_ENTRY_PAST_TABLE;
    case InvalidReason::FileNameTooLong:
      return ROTPACK_INVALID_FILE_NAME_TOO_LONG;
    case InvalidReason::BadFileName:
      return ROTPACK_INVALID_BAD_FILE_NAME;
    case InvalidReason::EndsInsideBlock:
      return ROTPACK_INVALID_ENDS_INSIDE_BLOCK;
    case InvalidReason::EndsInsideEntry:
      return ROTPACK_INVALID_ENDS_INSIDE_ENTRY;
    case InvalidReason::EndsInsideData:
      return ROTPACK_INVALID_ENDS_INSIDE_DATA;
    case InvalidReason::NoMemory:
      return ROTPACK_INVALID_NO_MEMORY;
    case InvalidReason::ReadFailed:
      return ROTPACK_INVALID_READ_FAILED;
  }
  return ROTPACK_INVALID_OTHER;
}

HostObserver::HostObserver(const RotpackObserver* given, const volatile int32_t* cancel)
    : cancel(cancel) {
  // Zeroed first, so a callback past the end of the host's table stays null, which is what the
  // later checks test for. A table too short to reach FolderDone is ignored whole: the call still
  // runs and counts, but tells nobody.
  memset(&callbacks, 0, sizeof callbacks);
  // A host built against an older, shorter table has no later callbacks.
  if (given != nullptr && given->size >= offsetof(RotpackObserver, FolderDone)) {
    // The smaller of the two sizes: a longer table from a newer host is cut to the fields known
    // here, a shorter one is not read past its end.
    const size_t known = given->size < sizeof callbacks ? given->size : sizeof callbacks;
    memcpy(&callbacks, given, known);
  }
  memset(&outcome, 0, sizeof outcome);
  outcome.size = sizeof outcome;
  // A failed allocation leaves runNames null instead of throwing; AddToRun then sends each record
  // by itself.
  if (callbacks.RunDone != nullptr) runNames.reset(new (std::nothrow) char[kRunBytes]);
}

void HostObserver::Folder(const char* path) {
  std::lock_guard<std::mutex> hold(calls);
  ++outcome.folders;
  // RunDone takes precedence: a host that gives both callbacks gets runs and no FolderDone. File
  // chooses the same way.
  if (callbacks.RunDone != nullptr) {
    AddToRun(ROTPACK_RUN_FOLDER, path, 0);
  } else if (callbacks.FolderDone != nullptr) {
    callbacks.FolderDone(callbacks.context, path);
  }
}

void HostObserver::File(const char* path, uint64_t size) {
  std::lock_guard<std::mutex> hold(calls);
  ++outcome.files;
  outcome.bytes += size;
  if (callbacks.RunDone != nullptr) {
    AddToRun(ROTPACK_RUN_FILE, path, size);
  } else if (callbacks.FileDone != nullptr) {
    callbacks.FileDone(callbacks.context, path, size);
  }
}

// A record is the kind byte, the path and a closing zero, so "a/b" takes 3 + 2 = 5 bytes; its size
// goes into runSizes at the same position. Longer paths are cut to kPathCapacity - 1 characters,
// which bounds a record at kPathCapacity + 1 bytes.
void HostObserver::AddToRun(uint8_t kind, const char* path, uint64_t size) {
  const size_t length = strnlen(path, kPathCapacity - 1);
  if (!runNames) {
    // No memory for a run: this one alone, from the stack.
    char record[kPathCapacity + 1];
    record[0] = static_cast<char>(kind);
    memcpy(record + 1, path, length);
    record[length + 1] = '\0';
    callbacks.RunDone(callbacks.context, record, static_cast<uint32_t>(length + 2), &size, 1);
    return;
  }
  // Must come before the record is written: at 256 entries runSizes has no free slot. Records of
  // the greatest length fill kRunBytes exactly at that same count.
  if (runCount == kRunCount || runLength + length + 2 > kRunBytes) Flush();
  char* record = runNames.get() + runLength;
  record[0] = static_cast<char>(kind);
  memcpy(record + 1, path, length);
  record[length + 1] = '\0';
  runLength += static_cast<uint32_t>(length + 2);
  runSizes[runCount++] = size;
}

// Needs no check of RunDone, since runCount only rises when it is set. The buffer is reused
// afterwards, so the names hold only during the callback.
void HostObserver::Flush() {
  if (runCount == 0) return;
  callbacks.RunDone(callbacks.context, runNames.get(), runLength, runSizes, runCount);
  runLength = 0;
  runCount = 0;
}

void HostObserver::LeftOut(const char* path, bool isFolder, LeftOutReason reason) {
  std::lock_guard<std::mutex> hold(calls);
  Flush();
  // The archive met inside its own source is no omission: it is being made.
  if (reason != LeftOutReason::IsArchive) ++outcome.leftOut;
  // Told to the host even for IsArchive, which was not counted above.
  if (callbacks.LeftOut != nullptr) {
    callbacks.LeftOut(callbacks.context, path, isFolder ? 1 : 0, ReasonCode(reason));
  }
}

void HostObserver::FileIncomplete(const char* path, uint64_t written, uint64_t size) {
  (void)written;
  (void)size;
  std::lock_guard<std::mutex> hold(calls);
  Flush();
  // A partly written file counts as left out; the host gets the reason but not the two sizes.
  ++outcome.leftOut;
  if (callbacks.LeftOut != nullptr) {
    callbacks.LeftOut(callbacks.context, path, 0, ROTPACK_REASON_INCOMPLETE);
  }
}

void HostObserver::NotCreated(const char* path, bool isFolder, CreateFailure failure, int) {
  std::lock_guard<std::mutex> hold(calls);
  Flush();
  ++outcome.leftOut;
  Stopped(path);
  if (callbacks.LeftOut != nullptr) {
    callbacks.LeftOut(callbacks.context, path, isFolder ? 1 : 0, ReasonCode(failure));
  }
}

// Unlike the engine's events, reason is already one of the host's codes and is passed on
// unchanged.
void HostObserver::Missing(const char* path, uint32_t reason) {
  std::lock_guard<std::mutex> hold(calls);
  Flush();
  ++outcome.leftOut;
  if (callbacks.LeftOut != nullptr) callbacks.LeftOut(callbacks.context, path, 0, reason);
}

void HostObserver::Stopped(const char* path) {
  // The last one that was not made: what ends an unpack that does not go on.
  const size_t length = strnlen(path, sizeof stoppedAt - 1);
  // Copied, because Finish reads it long after the event that supplied path.
  memcpy(stoppedAt, path, length);
  stoppedAt[length] = '\0';
}

// Only recorded here; the host learns of it through Done. A later call overwrites an earlier one.
void HostObserver::Invalid(InvalidReason reason, uint64_t offset) {
  std::lock_guard<std::mutex> hold(calls);
  outcome.invalidReason = InvalidCode(reason);
  outcome.offset = offset;
}

void HostObserver::BytesDone(uint64_t bytes) {
  // Can be read before locking because callbacks does not change after construction.
  if (callbacks.BytesDone == nullptr) return;
  std::lock_guard<std::mutex> hold(calls);
  callbacks.BytesDone(callbacks.context, bytes);
}

bool HostObserver::CancelAsked() const {
  // The host may set the flag from another thread. Relaxed order is enough, as no other data
  // depends on it, and without the mutex a poll does not wait for a running callback.
  return cancel != nullptr && __atomic_load_n(cancel, __ATOMIC_RELAXED) != 0;
}

bool HostObserver::Cancelled() { return CancelAsked(); }

bool HostObserver::Listed(bool isFolder, const char* path, uint32_t size, bool resolved) {
  std::lock_guard<std::mutex> hold(calls);
  if (isFolder) {
    ++outcome.folders;
  } else {
    ++outcome.files;
    outcome.bytes += size;
  }
  if (tellEntries && callbacks.Entry != nullptr) {
    uint32_t kind = isFolder ? ROTPACK_ENTRY_FOLDER : ROTPACK_ENTRY_FILE;
    // Added to the kind as a flag, so the host has to mask it off before comparing kinds.
    if (!resolved) kind |= ROTPACK_ENTRY_UNPLACED;
    callbacks.Entry(callbacks.context, kind, path, size);
  }
  return true;
}

void HostObserver::AddCopied(uint64_t bytes) {
  std::lock_guard<std::mutex> hold(calls);
  outcome.bytes += bytes;
}

bool HostObserver::Data(const uint8_t* bytes, uint32_t count) {
  std::lock_guard<std::mutex> hold(calls);
  // Has no null check: RunCopy refuses the request beforehand when TakesData is false.
  return callbacks.Data(callbacks.context, bytes, count) != 0;
}

// Only DONE gives 1; an end such as LEFT_OUT gives 0 even though other entries were handled.
uint8_t HostObserver::Finish(uint32_t status) {
  std::lock_guard<std::mutex> hold(calls);
  Flush();
  outcome.status = status;
  // Points into this object, which the Run functions keep on their stack, so a host that wants the
  // path later must copy it during Done.
  outcome.path = status == ROTPACK_STATUS_STOPPED && stoppedAt[0] != '\0' ? stoppedAt : nullptr;
  if (callbacks.Done != nullptr) callbacks.Done(callbacks.context, &outcome);
  return status == ROTPACK_STATUS_DONE ? 1 : 0;
}

}  // namespace rotpack
