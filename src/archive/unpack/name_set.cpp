/*
 * Remembers paths as hashes in an open-addressed table with linear probing. Add makes room, hashes
 * the path and probes until it meets the same hash or a free slot; equal hashes count as the same
 * path.
 */
#include "archive/unpack/name_set.h"

#include <new>

namespace rotpack {

uint64_t NameSet::Hash(const char* path) const {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(path);
  size_t length = 0;
  while (at[length] != 0) ++length;
  while (length > 0 && (at[length - 1] == '\\' || at[length - 1] == '/')) --length;
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = at[i];
    if (c == '/') c = '\\';
    if (folding) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<unsigned char>(c + 32);
      } else if (c == 0xC3 && i + 1 < length && at[i + 1] >= 0x80 && at[i + 1] <= 0x9E &&
                 at[i + 1] != 0x97) {
        // UTF-8 of U+00C0 .. U+00DE (but the multiplication sign): the
        // capitals of Latin-1, folded to their small letters.
        hash = (hash ^ c) * 1099511628211ull;
        // É is C3 89 and becomes C3 A9; ++i consumes the second byte here, so that it is not
        // hashed again by itself.
        c = static_cast<unsigned char>(at[++i] + 0x20);
      }
    }
    hash = (hash ^ c) * 1099511628211ull;
  }
  // 0 marks a free slot, so no path may hash to it.
  return hash == 0 ? 1 : hash;
}

bool NameSet::Grow() {
  const size_t capacity = slots == nullptr ? 1024 : (mask + 1) * 2;
  uint64_t* grown = new (std::nothrow) uint64_t[capacity]();
  if (grown == nullptr) return false;
  if (slots != nullptr) {
    for (size_t i = 0; i <= mask; ++i) {
      if (slots[i] == 0) continue;
      // A hash's slot depends on the capacity, so each one is placed anew.
      size_t at = static_cast<size_t>(slots[i]) & (capacity - 1);
      while (grown[at] != 0) at = (at + 1) & (capacity - 1);
      grown[at] = slots[i];
    }
    delete[] slots;
  }
  slots = grown;
  mask = capacity - 1;
  return true;
}

NameSet::Added NameSet::Add(const char* path) {
  // At most half full, so that probes stay short.
  if ((slots == nullptr || 2 * (used + 1) > mask + 1) && !Grow()) return Added::NoMemory;
  const uint64_t hash = Hash(path);
  size_t at = static_cast<size_t>(hash) & mask;
  // Ends because at least half the slots are free: with 1024 of them, the 513th path doubles the
  // table first.
  while (slots[at] != 0) {
    if (slots[at] == hash) return Added::Present;
    at = (at + 1) & mask;
  }
  slots[at] = hash;
  ++used;
  return Added::New;
}

}  // namespace rotpack
