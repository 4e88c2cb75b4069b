/*
 * Settles waiting replacements, whose folder handles are shared by counted holds. HoldFolderFor
 * gives a hold, Hold moves it from the place into a slot, and Release lets it go after the rename
 * or removal. A round takes outcomes through Hold until it is Full at the latest, then goes
 * through Sync, then Place or Drop for each index, then Clear; Place relies on the result Sync
 * left in synced. Slots and path gate stay for the next round.
 */
#include "archive/unpack/replacement_round.h"

#include <new>

#include "archive/unpack/output_file.h"
#include "walk/path_builder.h"

namespace rotpack {

// The pointers in outcome are aimed at this slot's own copies, so a slot in use must not be copied
// or moved.
struct ReplacementRound::Slot {
  EntryOutcome outcome;
  char relative[kPathCapacity] = {};
  WaitingReplacement replacement;
};

unsigned HeldFoldersAllowed() {
  // Half the limit, kept within 16 to kMostHeldFolders: a limit of 20 gives 16, 600 gives 300,
  // 4096 gives 512.
  const uint64_t half = platform::OpenFilesLimit() / 2;
  return half < 16 ? 16 : half > kMostHeldFolders ? kMostHeldFolders : static_cast<unsigned>(half);
}

HeldFolder* HoldFolderFor(HeldFolder** kept, platform::Folder* folder, std::atomic<unsigned>& live,
                          unsigned most) {
  uint64_t fileSystem = 0;
  uint64_t node = 0;
  if (!platform::FolderIdentityIn(folder, &fileSystem, &node)) return nullptr;
  HeldFolder* held = *kept;
  // A folder held open keeps its node: the same pair is the same folder.
  if (held != nullptr && held->fileSystem == fileSystem && held->node == node) {
    // Relaxed is enough: the hold behind *kept keeps the count above zero meanwhile.
    held->holders.fetch_add(1, std::memory_order_relaxed);
    return held;
  }
  // Counted before the handle is opened, so that threads racing here cannot together pass most;
  // each failure below takes the count back.
  if (live.fetch_add(1, std::memory_order_relaxed) >= most) {
    live.fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
  }
  platform::Folder* handle = platform::HoldFolder(folder);
  HeldFolder* made = handle != nullptr ? new (std::nothrow) HeldFolder : nullptr;
  if (made == nullptr) {
    platform::CloseFolder(handle);
    live.fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
  }
  made->folder = handle;
  made->fileSystem = fileSystem;
  made->node = node;
  made->holders.store(2, std::memory_order_relaxed);  // kept, and given
  made->live = &live;
  // Gives up only the hold *kept had: the former folder stays open while waiting files still share
  // it.
  LetGo(held);
  *kept = made;
  return made;
}

void LetGo(HeldFolder* held) {
  // The last holder closes the folder, and acq_rel makes what the other holders did with it come
  // before that.
  if (held == nullptr || held->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  platform::CloseFolder(held->folder);
  if (held->live != nullptr) held->live->fetch_sub(1, std::memory_order_relaxed);
  delete held;
}

WaitingPlaces::~WaitingPlaces() {
  delete[] next;
  delete[] storage;
}

bool WaitingPlaces::Prepare(uint32_t places) {
  if (storage != nullptr) return true;
  // Left as it comes: a place is made only when it is first taken.
  storage = new (std::nothrow) unsigned char[places * sizeof(WaitingReplacement)];
  // Left unset, as an entry is read only for a place on the stack, and Give writes it before
  // putting the place there.
  next = new (std::nothrow) std::atomic<uint32_t>[places];
  if (storage == nullptr || next == nullptr) {
    delete[] storage;
    delete[] next;
    storage = nullptr;
    next = nullptr;
    return false;
  }
  most = places;
  return true;
}

// Places given back are used first, fresh ones only once the stack is seen empty.
WaitingReplacement* WaitingPlaces::Take() {
  if (storage == nullptr) return nullptr;
  uint64_t seen = top.load(std::memory_order_acquire);
  while ((seen & 0xFFFFFFFFu) != 0) {
    const uint32_t index = static_cast<uint32_t>(seen & 0xFFFFFFFFu) - 1;
    // With stamp 7 and place 4 on top, seen holds 7 and 5; the new top holds 8 and whatever
    // next[4] names. If another thread changed the top meanwhile, that entry may be stale, but the
    // exchange then fails and seen is reloaded.
    const uint64_t after = ((seen >> 32) + 1) << 32 | next[index].load(std::memory_order_relaxed);
    if (top.compare_exchange_weak(seen, after, std::memory_order_acquire,
                                  std::memory_order_acquire)) {
      return At(index);
    }
  }
  uint32_t fresh = used.load(std::memory_order_relaxed);
  while (fresh < most) {
    // Exchanged rather than simply added to, so that used never passes most.
    if (used.compare_exchange_weak(fresh, fresh + 1, std::memory_order_relaxed)) {
      return new (At(fresh)) WaitingReplacement;
    }
  }
  return nullptr;
}

void WaitingPlaces::Give(WaitingReplacement* place) {
  const uint32_t index = static_cast<uint32_t>(place - At(0));
  place->held = nullptr;
  uint64_t seen = top.load(std::memory_order_relaxed);
  uint64_t after = 0;
  do {
    next[index].store(static_cast<uint32_t>(seen & 0xFFFFFFFFu), std::memory_order_relaxed);
    // The release pairs with the acquire in Take, which thus sees the link and the cleared folder.
    after = ((seen >> 32) + 1) << 32 | (index + 1);
  } while (!top.compare_exchange_weak(seen, after, std::memory_order_release,
                                      std::memory_order_relaxed));
}

ReplacementRound::~ReplacementRound() {
  // What still waits is left unmade.
  for (size_t i = 0; i < count; ++i) Drop(i);
  Clear();
  delete[] slots;
}

bool ReplacementRound::Prepare(size_t heldFolders) {
  const size_t half = heldFolders / 2;
  // Never above kMostFolders, the size of the array Sync keeps on its stack: 512 held folders
  // allow 256, 100 allow 50, and 1 still allows 1.
  mostFolders = half < 1 ? 1 : half < kMostFolders ? half : kMostFolders;
  if (slots != nullptr) return true;
  if (!paths.Prepare(kMostFiles)) return false;
  slots = new (std::nothrow) Slot[kMostFiles];
  return slots != nullptr;
}

void ReplacementRound::Hold(const EntryOutcome& outcome) {
  Slot& slot = slots[count++];
  slot.outcome = outcome;
  CopyPath(slot.relative, outcome.relative);
  slot.outcome.relative = slot.relative;
  if (outcome.waiting != nullptr) {
    // The hold changes owner without a change of its count; clearing the source keeps it from
    // being let go twice.
    slot.replacement.held = outcome.waiting->held;
    outcome.waiting->held = nullptr;
    if (slot.replacement.held != lastHeld) {
      lastHeld = slot.replacement.held;
      // Counts runs, not distinct folders: files in A, A, B, A count 3. It can only overstate the
      // handles held.
      ++folders;
    }
    CopyPath(slot.replacement.writtenName, outcome.waiting->writtenName);
    CopyPath(slot.replacement.name, outcome.waiting->name);
    slot.outcome.waiting = &slot.replacement;
    bytes += outcome.size;
    if (outcome.pathHash != 0) paths.Add(outcome.pathHash);
  }
}

// The first failure ends the loop and leaves synced false, so Place then fails every replacement
// of the round, even those on a file system already synced.
void ReplacementRound::Sync() {
  synced = true;
  syncError = 0;
  // Most rounds lie on one file system; each one they touch is synced once.
  // Each lies below one of the round's folders.
  uint64_t done[kMostFolders];
  size_t doneCount = 0;
  for (size_t i = 0; i < count && synced; ++i) {
    if (slots[i].outcome.waiting == nullptr) continue;
    const HeldFolder& held = *slots[i].replacement.held;
    bool seen = false;
    for (size_t k = 0; k < doneCount && !seen; ++k) seen = done[k] == held.fileSystem;
    if (seen) continue;
    if (!platform::SyncFileSystemIn(held.folder)) {
      synced = false;
      syncError = platform::LastSystemError();
    }
    done[doneCount++] = held.fileSystem;
  }
}

// The old file stays open across the rename, so that what freeing it
// waits for comes at its close, behind the renames that follow.
// The rename's own reason is taken before the old file is let go, whose
// close may set another.
bool ReplacementRound::RenameKeeping(platform::Folder* folder, const WaitingReplacement& waiting,
                                     int* error) {
  platform::KeptFile old;
  closer->Keep(folder, waiting.name, &old);
  const bool renamed = platform::RenameOverIn(folder, waiting.writtenName, waiting.name);
  *error = renamed ? 0 : platform::LastSystemError();
  closer->LetGo(&old, renamed);
  return renamed;
}

const EntryOutcome& ReplacementRound::Place(size_t i) {
  Slot& slot = slots[i];
  EntryOutcome& outcome = slot.outcome;
  if (outcome.waiting == nullptr) return outcome;
  WaitingReplacement& waiting = slot.replacement;
  platform::Folder* folder = waiting.held->folder;
  // Also true when no Sync came since the last Clear, so a rename cannot slip in ahead of its
  // sync.
  if (!synced) {
    // Bytes not known to be on the disk never replace the old file.
    outcome.made = false;
    outcome.notCreated = true;
    outcome.failure = CreateFailure::WriteFailed;
    outcome.systemError = syncError;
    platform::RemoveFileIn(folder, waiting.writtenName);
  } else if (int renameError = 0; !RenameKeeping(folder, waiting, &renameError)) {
    // Told for what stands there now, or for the system's reason.
    outcome.made = false;
    outcome.notCreated = true;
    outcome.failure = RenameFailure(folder, waiting.name, renameError, &outcome.systemError);
    platform::RemoveFileIn(folder, waiting.writtenName);
  }
  // Only now, since the rename and the removal both work through the held folder. It also clears
  // waiting, so placing the same index again just returns the outcome.
  Release(slot);
  return outcome;
}

const EntryOutcome* ReplacementRound::Drop(size_t i) {
  Slot& slot = slots[i];
  // Covers replacements already placed too, so the destructor can drop every index without
  // removing a renamed file.
  if (slot.outcome.waiting == nullptr) return &slot.outcome;
  platform::RemoveFileIn(slot.replacement.held->folder, slot.replacement.writtenName);
  Release(slot);
  slot.outcome.made = false;
  return nullptr;
}

void ReplacementRound::Release(Slot& slot) {
  if (slot.outcome.pathHash != 0) paths.Remove(slot.outcome.pathHash);
  LetGo(slot.replacement.held);
  slot.replacement.held = nullptr;
  slot.outcome.waiting = nullptr;
}

// Lets go of no folder and takes no path out of the gate: Release did that per slot, which is why
// each must be placed or dropped first.
void ReplacementRound::Clear() {
  count = 0;
  folders = 0;
  lastHeld = nullptr;
  bytes = 0;
  synced = false;
}

}  // namespace rotpack
