#include "archive/unpack/path_gate.h"

#include <new>

namespace rotpack {

bool PathGate::Prepare(size_t most) {
  size_t capacity = 16;
  // At most half full, so that probes stay short.
  while (capacity < 2 * most) capacity *= 2;
  slots = new (std::nothrow) Slot[capacity]();
  if (slots == nullptr) return false;
  mask = capacity - 1;
  return true;
}

uint64_t PathGate::Hash(const char* path) {
  uint64_t hash = 14695981039346656037ull;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(path); *c != 0; ++c) {
    unsigned char folded = *c;
    // Folded more than any file system folds: a false match only waits.
    if (folded >= 'A' && folded <= 'Z') folded = static_cast<unsigned char>(folded + 32);
    if (folded >= 0x80) folded = static_cast<unsigned char>(folded | 0x20);
    if (folded == '/') folded = '\\';
    hash = (hash ^ folded) * 1099511628211ull;
  }
  return hash == 0 ? 1 : hash;
}

size_t PathGate::Find(uint64_t hash) const {
  size_t at = static_cast<size_t>(hash) & mask;
  while (slots[at].hash != 0 && slots[at].hash != hash) at = (at + 1) & mask;
  return at;
}

bool PathGate::Holds(uint64_t hash) const { return slots[Find(hash)].hash == hash; }

void PathGate::Add(uint64_t hash) {
  Slot& slot = slots[Find(hash)];
  slot.hash = hash;
  ++slot.count;
}

void PathGate::Remove(uint64_t hash) {
  size_t at = Find(hash);
  if (slots[at].hash != hash) return;
  if (--slots[at].count > 0) return;
  // Linear probing's deletion: later slots of the same run move up, so that
  // no lookup stops short at the hole.
  size_t hole = at;
  size_t next = (hole + 1) & mask;
  while (slots[next].hash != 0) {
    const size_t home = static_cast<size_t>(slots[next].hash) & mask;
    // Whether next's home lies cyclically outside (hole, next].
    const bool movable =
        hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
    if (movable) {
      slots[hole] = slots[next];
      hole = next;
    }
    next = (next + 1) & mask;
  }
  slots[hole] = Slot{0, 0};
}

}  // namespace rotpack
