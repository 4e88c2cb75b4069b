// The paths of the files being written behind the decoder, so that a second
// entry of the same path (a crafted or damaged archive may hold one) waits
// for the first: never two writers on one path, and the later one wins.
// Paths are kept as hashes folded as a case-blind file system would see
// them; two paths that only share a hash merely wait for each other.
#ifndef ROTPACK_ARCHIVE_UNPACK_PATH_GATE_H
#define ROTPACK_ARCHIVE_UNPACK_PATH_GATE_H

#include <stddef.h>
#include <stdint.h>

namespace rotpack {

class PathGate final {
 public:
  PathGate() = default;
  ~PathGate() { delete[] slots; }
  PathGate(const PathGate&) = delete;
  PathGate& operator=(const PathGate&) = delete;

  // Room for up to most paths at once; false without memory.
  bool Prepare(size_t most);
  static uint64_t Hash(const char* path);

  bool Holds(uint64_t hash) const;
  void Add(uint64_t hash);
  // Takes back one Add of hash.
  void Remove(uint64_t hash);

 private:
  struct Slot {
    uint64_t hash;  // 0: free
    uint32_t count;
  };
  size_t Find(uint64_t hash) const;

  Slot* slots = nullptr;
  size_t mask = 0;
};

}  // namespace rotpack

#endif
