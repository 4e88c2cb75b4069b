// The paths an unpack has made so far, so that a second entry of the archive
// with the same path is known before it is made. Paths are kept as 64-bit
// hashes of their bytes, or of their UTF-8 with letter case folded (ASCII
// and Latin-1 letters), as a system that takes "Makefile" and "makefile"
// for one name compares them.
#ifndef ROTPACK_ARCHIVE_UNPACK_NAME_SET_H
#define ROTPACK_ARCHIVE_UNPACK_NAME_SET_H

#include <stddef.h>
#include <stdint.h>

namespace rotpack {

class NameSet final {
 public:
  explicit NameSet(bool foldCase) : folding(foldCase) {}
  ~NameSet() { delete[] slots; }
  NameSet(const NameSet&) = delete;
  NameSet& operator=(const NameSet&) = delete;

  enum class Added : uint8_t { New, Present, NoMemory };
  // Adds path (a separator at its end does not count), telling whether it
  // was there already.
  Added Add(const char* path);

 private:
  uint64_t Hash(const char* path) const;
  bool Grow();

  const bool folding;
  uint64_t* slots = nullptr;  // 0: free
  size_t mask = 0;
  size_t used = 0;
};

}  // namespace rotpack

#endif
