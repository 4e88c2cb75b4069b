/*
 * Records, by folder id, which slice of one shared EntryRun holds that folder's files. Prepare
 * must succeed before Begin, and Begin, Keep and End run for one folder at a time, so its entries
 * are contiguous and last in the block.
 */
#include "walk/kept_files.h"

#include <string.h>

#include <new>

#include "base/limits.h"

namespace rotpack {

KeptFiles::~KeptFiles() { delete[] runs; }

bool KeptFiles::Prepare() {
  // The extra element lets ids up to kMaxFolders index directly; the parentheses zero the array,
  // so a folder never begun has State::None.
  if (runs == nullptr) runs = new (std::nothrow) Run[kMaxFolders + 1]();
  return runs != nullptr;
}

void KeptFiles::Begin(int32_t folderId, const platform::FileIdentity* identity) {
  current = folderId;
  keepNone = listAgainKnown && identity != nullptr && *identity == listAgain;
  Run& run = runs[folderId];
  run.begin = run.end = static_cast<uint32_t>(bytes.Used());
  run.state = State::None;
}

void KeptFiles::Keep(const platform::FindData& entry) {
  Run& run = runs[current];
  if (run.state == State::Relist) return;
  if (keepNone) {
    run.state = State::Relist;
    return;
  }
  // Without memory the folder is listed again, as past the budget.
  if (overflowed || !bytes.Add(entry, budget)) {
    // What this folder kept goes: it is listed again, whole.
    overflowed = true;
    Missed();
    return;
  }
  run.end = static_cast<uint32_t>(bytes.Used());
  run.state = State::Kept;
}

void KeptFiles::Missed() {
  Run& run = runs[current];
  // Only this folder's entries lie past run.begin, so the cut leaves earlier folders' slices
  // intact.
  bytes.Cut(run.begin);
  run.end = run.begin;
  run.state = State::Relist;
}

void KeptFiles::End(bool complete) {
  Run& run = runs[current];
  if (!complete && run.state == State::Kept) Missed();
  current = -1;
}

KeptFiles::Cursor KeptFiles::Entries(int32_t folderId) const {
  Cursor cursor;
  const Run& run = runs[folderId];
  // A folder marked Relist gets an empty cursor: at and end both stay 0.
  if (run.state == State::Kept) {
    cursor.run = &bytes;
    cursor.at = run.begin;
    cursor.end = run.end;
  }
  return cursor;
}

bool KeptFiles::Cursor::Next(platform::FindData* entry) {
  if (at == end) return false;
  run->Read(&at, entry);
  return true;
}

}  // namespace rotpack
