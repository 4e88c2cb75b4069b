// Replacements made durable many at a time. Where one call syncs all that
// was written to a file system, a replaced file is closed unsynced beside
// its name and waits; a round then syncs the file system once and renames
// every waiting file over its name, in archive order. A journal commit per
// replaced file becomes one per round.
//
// Outcomes are told in archive order, and a replacement's only once it is
// renamed: while one waits, every later outcome waits behind it. The round
// is bounded in files and in bytes; its slots are had once, so holding one
// never needs memory. It lives on the thread that tells outcomes. Waiting
// files of one folder share one handle of it, however many wait, in the
// round or behind the decoder.
#ifndef ROTPACK_ARCHIVE_UNPACK_REPLACEMENT_ROUND_H
#define ROTPACK_ARCHIVE_UNPACK_REPLACEMENT_ROUND_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "archive/unpack/entry_outcome.h"
#include "archive/unpack/old_file_closer.h"
#include "archive/unpack/path_gate.h"

namespace rotpack {

// How many folders one unpack's waiting replacements may hold at once: each
// is an open descriptor, and a tree of many folders must not take what the
// files being made need of those the process may open (half of them, at
// most kMostHeldFolders).
inline constexpr unsigned kMostHeldFolders = 512;
unsigned HeldFoldersAllowed();

// The held folder for replacements made in folder, a thread's own (its
// lane's, or the caller's): the one in *kept when it is the same folder,
// else a new one, kept in its place and counted in live. Null when no
// handle can be had, or most are held (the file is then replaced on its
// own). Each one given is let go once.
HeldFolder* HoldFolderFor(HeldFolder** kept, platform::Folder* folder, std::atomic<unsigned>& live,
                          unsigned most);
void LetGo(HeldFolder* held);

// The places replacements made behind the decoder wait in until they are
// told (and the round takes them over): had once, as many as may be in
// flight, so that none is allocated per file. Taken on any lane, without a
// lock; given back on the thread that tells. A place never taken costs no
// memory it touches.
class WaitingPlaces final {
 public:
  WaitingPlaces() = default;
  ~WaitingPlaces();
  WaitingPlaces(const WaitingPlaces&) = delete;
  WaitingPlaces& operator=(const WaitingPlaces&) = delete;

  // Room for most places; false without memory.
  bool Prepare(uint32_t most);
  // A free place, its folder not held; null when every one is taken.
  WaitingReplacement* Take();
  // Gives back a place Take gave, once its folder was let go.
  void Give(WaitingReplacement* place);

 private:
  WaitingReplacement* At(uint32_t index) const {
    return reinterpret_cast<WaitingReplacement*>(storage) + index;
  }

  unsigned char* storage = nullptr;
  // The free places given back: a stack through next, whose top (index + 1,
  // 0 for none) is stamped with a count of its changes, so that a take that
  // raced another sees the top changed even where the same place is back.
  std::atomic<uint32_t>* next = nullptr;
  std::atomic<uint64_t> top{0};
  // Places never taken yet: [used, most).
  std::atomic<uint32_t> used{0};
  uint32_t most = 0;
};

class ReplacementRound final {
 public:
  // Each round costs a sync, which waits for the disk to flush its cache:
  // rounds of a thousand files make that wait small beside their renames.
  // Each folder a round holds is an open handle until its rename, so fewer
  // of them may wait than files: half of those the unpack may hold, so
  // that the files behind the round still find some.
  static constexpr size_t kMostFiles = 1024;
  static constexpr size_t kMostFolders = kMostHeldFolders / 2;
  static constexpr uint64_t kMostBytes = 32u << 20;

  ReplacementRound() = default;
  ~ReplacementRound();
  ReplacementRound(const ReplacementRound&) = delete;
  ReplacementRound& operator=(const ReplacementRound&) = delete;

  // Takes its slots; false without memory (replacements are then synced
  // one by one).
  bool Prepare(size_t heldFolders);
  bool Ready() const { return slots != nullptr; }
  // The old files renamed over from now on are closed through closer.
  void CloseOldWith(OldFileCloser* with) { closer = with; }
  // Whether outcomes wait to be told.
  bool Waiting() const { return count > 0; }
  // Whether a replacement of the path whose hash this is waits for its
  // rename (or one whose path shares the hash).
  bool Holds(uint64_t pathHash) const { return count > 0 && paths.Holds(pathHash); }
  bool Full() const { return count >= kMostFiles || folders >= mostFolders || bytes >= kMostBytes; }

  // Holds an outcome, and the waiting replacement it carries (whose folder
  // it takes over), behind those held before. Not when Full.
  void Hold(const EntryOutcome& outcome);
  // Makes the bytes of every waiting replacement durable: one sync of each
  // file system they are on.
  void Sync();
  size_t Count() const { return count; }
  // The outcome held at i as it is to be told: a replacement is renamed
  // over its name first (after a Sync), or fails with its own reason and
  // its file goes.
  const EntryOutcome& Place(size_t i);
  // The outcome held at i, left as it is: a replacement is not made (its
  // file goes, the old one stays whole) and null comes back, as it has
  // nothing to tell.
  const EntryOutcome* Drop(size_t i);
  // Empties the round once each outcome was placed or dropped.
  void Clear();

 private:
  struct Slot;
  void Release(Slot& slot);
  bool RenameKeeping(platform::Folder* folder, const WaitingReplacement& waiting, int* error);

  Slot* slots = nullptr;
  OldFileCloser* closer = &OldFileCloser::AtOnce();
  PathGate paths;  // of the replacements waiting
  size_t count = 0;
  // Folder handles held, counted once for each run of files held in one.
  size_t folders = 0;
  size_t mostFolders = kMostFolders;
  const HeldFolder* lastHeld = nullptr;
  uint64_t bytes = 0;
  bool synced = false;
  int syncError = 0;
};

}  // namespace rotpack

#endif
