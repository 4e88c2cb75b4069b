// IndexList: a list of signed 32-bit integers (the chain of folder ids walked
// by a path resolution).
#ifndef ROTPACK_LISTS_INDEX_LIST_H
#define ROTPACK_LISTS_INDEX_LIST_H

#include "lists/position_list.h"

namespace rotpack {

class IndexList final : public PositionList<int32_t> {
 public:
  // Appends value as the new last element. Fails without memory.
  uint8_t Add(int32_t value);
};

}  // namespace rotpack

#endif
