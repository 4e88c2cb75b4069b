#include "walk/kept_files.h"

#include <string.h>

#include <new>

#include "base/limits.h"

namespace rotpack {

namespace {
// Each entry: a byte of flags, then its name and a terminator.
constexpr uint8_t kUnaddressable = 1;
constexpr uint8_t kListedRegular = 2;
constexpr size_t kFirstCapacity = 64u << 10;
}  // namespace

KeptFiles::~KeptFiles() {
  delete[] runs;
  delete[] bytes;
}

bool KeptFiles::Prepare() {
  if (runs == nullptr) runs = new (std::nothrow) Run[kMaxFolders + 1]();
  return runs != nullptr;
}

bool KeptFiles::Grow(size_t need) {
  if (used + need <= capacity) return true;
  if (used + need > budget) return false;
  size_t next = capacity == 0 ? kFirstCapacity : capacity * 2;
  while (next < used + need) next *= 2;
  if (next > budget) next = budget;
  auto* grown = new (std::nothrow) uint8_t[next];
  // Without memory the folder is listed again, as past the budget.
  if (grown == nullptr) return false;
  if (used > 0) memcpy(grown, bytes, used);
  delete[] bytes;
  bytes = grown;
  capacity = next;
  return true;
}

void KeptFiles::Begin(int32_t folderId, const platform::FileIdentity* identity) {
  current = folderId;
  keepNone = listAgainKnown && identity != nullptr && *identity == listAgain;
  Run& run = runs[folderId];
  run.begin = run.end = static_cast<uint32_t>(used);
  run.state = State::None;
}

void KeptFiles::Keep(const platform::FindData& entry) {
  Run& run = runs[current];
  if (run.state == State::Relist) return;
  if (keepNone) {
    run.state = State::Relist;
    return;
  }
  const size_t length = strnlen(entry.name, kPathCapacity - 1);
  if (overflowed || !Grow(1 + length + 1)) {
    // What this folder kept goes: it is listed again, whole.
    overflowed = true;
    used = run.begin;
    run.end = run.begin;
    run.state = State::Relist;
    return;
  }
  uint8_t* at = bytes + used;
  at[0] = static_cast<uint8_t>((entry.unaddressable ? kUnaddressable : 0) |
                               (entry.listedRegular ? kListedRegular : 0));
  memcpy(at + 1, entry.name, length);
  at[1 + length] = '\0';
  used += 1 + length + 1;
  run.end = static_cast<uint32_t>(used);
  run.state = State::Kept;
}

void KeptFiles::Missed() {
  Run& run = runs[current];
  used = run.begin;
  run.end = run.begin;
  run.state = State::Relist;
}

void KeptFiles::End(bool complete) {
  Run& run = runs[current];
  if (!complete && run.state == State::Kept) {
    used = run.begin;
    run.end = run.begin;
    run.state = State::Relist;
  }
  current = -1;
}

KeptFiles::Cursor KeptFiles::Entries(int32_t folderId) const {
  Cursor cursor;
  const Run& run = runs[folderId];
  if (run.state == State::Kept) {
    cursor.at = bytes + run.begin;
    cursor.end = bytes + run.end;
  }
  return cursor;
}

bool KeptFiles::Cursor::Next(platform::FindData* entry) {
  if (at == end) return false;
  const uint8_t flags = at[0];
  const char* name = reinterpret_cast<const char*>(at + 1);
  const size_t length = strlen(name);
  memcpy(entry->name, name, length + 1);
  entry->isDirectory = false;
  entry->unaddressable = (flags & kUnaddressable) != 0;
  entry->listedRegular = (flags & kListedRegular) != 0;
  at += 1 + length + 1;
  return true;
}

}  // namespace rotpack
