/*
 * Stores directory entries as variable-length records in one heap block and reads them back in
 * order. Growing moves the block, so positions are offsets rather than pointers. An offset must be
 * the start of a record, because Read finds its end from the name's terminator.
 */
#include "walk/entry_run.h"

#include <string.h>

#include <new>

namespace rotpack {

namespace {
constexpr uint8_t kIsDirectory = 1;
constexpr uint8_t kUnaddressable = 2;
constexpr uint8_t kListedRegular = 4;
constexpr size_t kFirstCapacity = 1024;
}  // namespace

size_t EntryRun::Size(const platform::FindData& entry) {
  return 1 + strnlen(entry.name, kPathCapacity - 1) + 1;
}

bool EntryRun::Add(const platform::FindData& entry, size_t most) {
  const size_t need = Size(entry);
  if (used + need > most) return false;
  if (used + need > capacity) {
    size_t next = capacity == 0 ? kFirstCapacity : capacity * 2;
    while (next < used + need) next *= 2;
    // The cap cannot make the block too small, as used + need was checked against most: with 1000
    // used, 100 needed and most 1500, 1024 doubles to 2048 and becomes 1500.
    if (next > most) next = most;
    auto* grown = new (std::nothrow) uint8_t[next];
    if (grown == nullptr) return false;
    if (used > 0) memcpy(grown, bytes, used);
    delete[] bytes;
    bytes = grown;
    capacity = next;
  }
  uint8_t* at = bytes + used;
  at[0] = static_cast<uint8_t>((entry.isDirectory ? kIsDirectory : 0) |
                               (entry.unaddressable ? kUnaddressable : 0) |
                               (entry.listedRegular ? kListedRegular : 0));
  // need - 2 is the name alone: "a.txt" needs 7 bytes, 5 of them name.
  memcpy(at + 1, entry.name, need - 2);
  at[need - 1] = '\0';
  used += need;
  return true;
}

void EntryRun::Read(size_t* at, platform::FindData* entry) const {
  const uint8_t flags = bytes[*at];
  const char* name = reinterpret_cast<const char*>(bytes + *at + 1);
  const size_t length = strlen(name);
  memcpy(entry->name, name, length + 1);
  entry->isDirectory = (flags & kIsDirectory) != 0;
  entry->unaddressable = (flags & kUnaddressable) != 0;
  entry->listedRegular = (flags & kListedRegular) != 0;
  *at += length + 2;
}

}  // namespace rotpack
