// A doubly linked list that is appended to at its end, addressed by 0-based
// position and shortened by ranges of positions. A cursor remembers the last
// node reached, so that walking the list position by position costs one link
// step per access. EntryList and IndexList are its two payload kinds.
#ifndef ROTPACK_LISTS_POSITION_LIST_H
#define ROTPACK_LISTS_POSITION_LIST_H

#include <stdint.h>

namespace rotpack {

template <typename Payload>
class PositionList {
 public:
  struct Node {
    Payload payload;
    Node* prev;
    Node* next;
    // True position for the first node, the last node and the cursor; -1 or
    // stale elsewhere.
    int32_t position;
  };

  PositionList() = default;
  ~PositionList();  // runs RemoveAll
  PositionList(const PositionList&) = delete;
  PositionList& operator=(const PositionList&) = delete;

  int32_t GetCount() const { return count; }

  // The element at position p, clamped into 0 .. count - 1; null when the
  // list is empty. Valid until its node is removed.
  Payload* GetAt(int32_t p);

  // Removes positions start .. end inclusive. end -1 means end = start; after
  // that, start -1 means 0 and end -1 means the last position, so (-1, -1)
  // removes everything. Fails, changing nothing, when start > end,
  // start >= count or end >= count, and for positions below -1.
  uint8_t RemoveRange(int32_t start, int32_t end);
  uint8_t RemoveAll() { return RemoveRange(-1, -1); }

  // For tests: the header's node references.
  const Node* First() const { return first; }
  const Node* Last() const { return last; }
  const Node* Cursor() const { return cursor; }

 protected:
  // Appends a copy of payload; the new node becomes the cursor. Fails without
  // memory, leaving the list as it was.
  uint8_t Append(const Payload& payload);

 private:
  void Recount();

  Node* first = nullptr;
  Node* last = nullptr;
  Node* cursor = nullptr;
  int32_t count = 0;
};

}  // namespace rotpack

#endif
