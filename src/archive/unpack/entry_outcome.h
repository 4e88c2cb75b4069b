// What came of one folder or file of an unpack, as its observer hears it.
#ifndef ROTPACK_ARCHIVE_UNPACK_ENTRY_OUTCOME_H
#define ROTPACK_ARCHIVE_UNPACK_ENTRY_OUTCOME_H

#include <stdint.h>

#include <atomic>

#include "archive/events/archive_observer.h"
#include "base/limits.h"
#include "platform/platform.h"

namespace rotpack {

// A folder held open for the replacements waiting in it, shared by them and
// by the thread that makes them while it makes files there; the last one to
// let go closes it. Only the thread that renames them uses the handle.
struct HeldFolder {
  platform::Folder* folder = nullptr;
  uint64_t fileSystem = 0;  // which folder it is
  uint64_t node = 0;
  std::atomic<int> holders{1};
  std::atomic<unsigned>* live = nullptr;  // the count it is one of
};

// A replacement written beside its name and closed unsynced: it replaces
// the old file only once a sync of its file system made its bytes durable.
struct WaitingReplacement {
  HeldFolder* held = nullptr;  // its folder, held for it until its rename
  char writtenName[kPathCapacity] = {};
  char name[kPathCapacity] = {};
};

struct EntryOutcome {
  const char* relative = "";
  bool isFolder = false;
  bool made = false;
  bool notCreated = false;
  CreateFailure failure = CreateFailure::CannotCreate;
  int systemError = 0;  // the system's code for it, 0 when none is known
  // A new file cut short: it stays with written of its size bytes.
  bool incomplete = false;
  uint64_t written = 0;
  uint64_t size = 0;
  // Set for a file that is made but for its rename over the old one.
  WaitingReplacement* waiting = nullptr;
  // Its path as the path gate folds it (PathGate::Hash), where it may
  // wait for a round; 0 when not known.
  uint64_t pathHash = 0;
};

}  // namespace rotpack

#endif
