// Listed entries held back to back in one growing block: each is a byte of
// flags (folder, unaddressable, listed as regular), its name and a
// terminator. The tree scan's listings and the file names it keeps for
// packing are held so.
#ifndef ROTPACK_WALK_ENTRY_RUN_H
#define ROTPACK_WALK_ENTRY_RUN_H

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

namespace rotpack {

class EntryRun final {
 public:
  EntryRun() = default;
  ~EntryRun() { delete[] bytes; }
  EntryRun(const EntryRun&) = delete;
  EntryRun& operator=(const EntryRun&) = delete;

  // The bytes an entry takes.
  static size_t Size(const platform::FindData& entry);
  // Adds the entry unless the run would then hold more than most bytes;
  // false then, or without memory, with nothing added.
  bool Add(const platform::FindData& entry, size_t most);
  // The entry at *at (an offset from 0 up to Used), which moves past it.
  void Read(size_t* at, platform::FindData* entry) const;
  size_t Used() const { return used; }
  // Drops every entry from offset on.
  void Cut(size_t offset) { used = offset; }

 private:
  uint8_t* bytes = nullptr;
  size_t used = 0;
  size_t capacity = 0;
};

}  // namespace rotpack

#endif
