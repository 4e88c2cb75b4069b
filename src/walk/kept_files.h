// The file entries the tree scan saw, kept folder by folder so that packing
// need not list each folder a second time. What is kept is bounded by a
// budget of bytes: a folder whose entries do not fit, and every folder with
// files after it, is marked to be listed again when it is packed, its
// listing then streamed entry by entry. Memory never grows with a folder.
#ifndef ROTPACK_WALK_KEPT_FILES_H
#define ROTPACK_WALK_KEPT_FILES_H

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"
#include "walk/entry_run.h"

namespace rotpack {

class KeptFiles final {
 public:
  // Bytes of names a scan keeps by default: a couple of hundred thousand
  // files of ordinary names.
  static constexpr size_t kDefaultBudget = 4u << 20;

  explicit KeptFiles(size_t budget = kDefaultBudget) : budget(budget) {}
  ~KeptFiles();
  KeptFiles(const KeptFiles&) = delete;
  KeptFiles& operator=(const KeptFiles&) = delete;

  // Room for every folder's run; false without memory.
  bool Prepare();
  // Keeps nothing of the folder with this identity (the folder the archive
  // is written into, whose listing must show it): it is listed again.
  void ListAgain(const platform::FileIdentity& folder) {
    listAgain = folder;
    listAgainKnown = true;
  }

  // The scan: begins a folder's entries (identity: the folder's, when known),
  // keeps each entry of it that is no folder, in the listing's order, and
  // ends them. A folder is begun once.
  void Begin(int32_t folderId, const platform::FileIdentity* identity);
  void Keep(const platform::FindData& entry);
  // complete: the listing reached its end. A folder whose listing failed
  // part way, with files seen, is listed again when packed, as it would be
  // without what was kept.
  void End(bool complete);
  // The folder being scanned has files that were not kept (its listing
  // could not hold them): it is listed again, whole.
  void Missed();

  // Packing: whether the scan saw any entry of the folder that is no folder
  // (one that saw none need not be listed), and whether they were all kept
  // (else it is listed again).
  bool Seen(int32_t folderId) const { return runs[folderId].state != State::None; }
  bool Kept(int32_t folderId) const { return runs[folderId].state == State::Kept; }

  // The kept entries of one folder, in the listing's order.
  class Cursor {
   public:
    Cursor() = default;
    // False at the end; else the entry's name, unaddressable and
    // listedRegular are in *entry (isDirectory clear).
    bool Next(platform::FindData* entry);

   private:
    friend class KeptFiles;
    const EntryRun* run = nullptr;
    size_t at = 0;
    size_t end = 0;
  };
  Cursor Entries(int32_t folderId) const;

 private:
  enum class State : uint8_t { None, Kept, Relist };
  struct Run {
    uint32_t begin;
    uint32_t end;
    State state;
  };
  const size_t budget;
  Run* runs = nullptr;  // kMaxFolders + 1, by folder id
  EntryRun bytes;
  int32_t current = -1;     // the folder being scanned
  bool overflowed = false;  // the budget ran out: nothing more is kept
  bool keepNone = false;    // the folder being scanned is listed again
  platform::FileIdentity listAgain{};
  bool listAgainKnown = false;
};

}  // namespace rotpack

#endif
