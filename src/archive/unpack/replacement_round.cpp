#include "archive/unpack/replacement_round.h"

#include <new>

#include "walk/path_builder.h"

namespace rotpack {

struct ReplacementRound::Slot {
  EntryOutcome outcome;
  char relative[kPathCapacity] = {};
  WaitingReplacement replacement;
};

ReplacementRound::~ReplacementRound() {
  // What still waits is left unmade.
  for (size_t i = 0; i < count; ++i) Drop(i);
  Clear();
  delete[] slots;
}

bool ReplacementRound::Prepare() {
  if (slots == nullptr) slots = new (std::nothrow) Slot[kMostFiles];
  return slots != nullptr;
}

void ReplacementRound::Hold(const EntryOutcome& outcome) {
  Slot& slot = slots[count++];
  slot.outcome = outcome;
  CopyPath(slot.relative, outcome.relative);
  slot.outcome.relative = slot.relative;
  if (outcome.waiting != nullptr) {
    slot.replacement.folder = outcome.waiting->folder;
    outcome.waiting->folder = nullptr;
    CopyPath(slot.replacement.writtenName, outcome.waiting->writtenName);
    CopyPath(slot.replacement.name, outcome.waiting->name);
    slot.outcome.waiting = &slot.replacement;
    bytes += outcome.size;
  }
}

void ReplacementRound::Sync() {
  synced = true;
  syncError = 0;
  // Most rounds lie on one file system; each one they touch is synced once.
  uint64_t done[kMostFiles];
  size_t doneCount = 0;
  for (size_t i = 0; i < count && synced; ++i) {
    platform::Folder* folder = slots[i].replacement.folder;
    if (slots[i].outcome.waiting == nullptr) continue;
    const uint64_t id = platform::FileSystemIn(folder);
    bool seen = false;
    for (size_t k = 0; k < doneCount && !seen; ++k) seen = id != 0 && done[k] == id;
    if (seen) continue;
    if (!platform::SyncFileSystemIn(folder)) {
      synced = false;
      syncError = platform::LastSystemError();
    }
    done[doneCount++] = id;
  }
}

const EntryOutcome& ReplacementRound::Place(size_t i) {
  Slot& slot = slots[i];
  EntryOutcome& outcome = slot.outcome;
  if (outcome.waiting == nullptr) return outcome;
  WaitingReplacement& waiting = slot.replacement;
  if (!synced) {
    // Bytes not known to be on the disk never replace the old file.
    outcome.made = false;
    outcome.notCreated = true;
    outcome.failure = CreateFailure::WriteFailed;
    outcome.systemError = syncError;
    platform::RemoveFileIn(waiting.folder, waiting.writtenName);
  } else if (!platform::RenameOverIn(waiting.folder, waiting.writtenName, waiting.name)) {
    // Told for what stands there now, or for the system's reason.
    const int error = platform::LastSystemError();
    outcome.made = false;
    outcome.notCreated = true;
    outcome.failure = CreateFailure::CannotCreate;
    outcome.systemError = error;
    switch (platform::QueryEntryIn(waiting.folder, waiting.name)) {
      case platform::EntryKind::Directory:
        outcome.failure = CreateFailure::FolderStands;
        outcome.systemError = 0;
        break;
      case platform::EntryKind::Other:
        outcome.failure = CreateFailure::OtherStands;
        outcome.systemError = 0;
        break;
      default:
        break;
    }
    platform::RemoveFileIn(waiting.folder, waiting.writtenName);
  }
  Release(slot);
  return outcome;
}

const EntryOutcome* ReplacementRound::Drop(size_t i) {
  Slot& slot = slots[i];
  if (slot.outcome.waiting == nullptr) return &slot.outcome;
  platform::RemoveFileIn(slot.replacement.folder, slot.replacement.writtenName);
  Release(slot);
  slot.outcome.made = false;
  return nullptr;
}

void ReplacementRound::Release(Slot& slot) {
  platform::CloseFolder(slot.replacement.folder);
  slot.replacement.folder = nullptr;
  slot.outcome.waiting = nullptr;
}

void ReplacementRound::Clear() {
  count = 0;
  bytes = 0;
  synced = false;
}

}  // namespace rotpack
