/*
 * Keeps a doubly linked list in which just the first node, the last node and the cursor carry a
 * dependable position. Appending and lookup update those positions as they move the cursor, and
 * lookup walks from whichever of the three is nearest. Removal unlinks and frees a range, then
 * rebuilds the count, the end positions and the cursor from the links, so that the next lookup
 * starts from sound values.
 */
#include "lists/position_list.h"

#include <new>

#include "lists/records.h"

namespace rotpack {

template <typename Payload>
PositionList<Payload>::~PositionList() {
  RemoveAll();
}

template <typename Payload>
uint8_t PositionList<Payload>::Append(const Payload& payload) {
  // A count that cannot grow would wrap; treat it like an exhausted heap.
  if (count == INT32_MAX) return 0;

  if (first == nullptr) {
    Node* node = new (std::nothrow) Node;
    if (node == nullptr) return 0;
    first = last = cursor = node;
    node->prev = nullptr;
    node->next = nullptr;
    node->payload = payload;
    node->position = 0;
    ++count;
    return 1;
  }

  Node* node = new (std::nothrow) Node;
  if (node == nullptr) return 0;
  last->next = node;
  // The cursor leaves its node; only the first and the last keep a position.
  if (cursor != last && cursor != first) cursor->position = -1;
  // Reads the old last position before the next line clears it. Behind positions 0 and 1 the new
  // node gets 2 and the old last drops to -1; a lone first node keeps its 0.
  node->position = last->position + 1;
  if (last != first) last->position = -1;
  node->prev = last;
  last = node;
  node->payload = payload;
  node->next = nullptr;
  cursor = node;
  ++count;
  return 1;
}

template <typename Payload>
Payload* PositionList<Payload>::GetAt(int32_t p) {
  if (cursor == nullptr) return nullptr;

  if (p < 0) p = 0;
  if (p >= count) p = count - 1;

  if (p == cursor->position) return &cursor->payload;
  // A hit on either end leaves the cursor where it is.
  if (p == first->position) return &first->payload;
  if (p == last->position) return &last->payload;

  const int32_t c = cursor->position;
  const int32_t l = last->position;
  const int32_t d = p > c ? p - c : c - p;
  // The cursor is the start unless an end is closer. With c = 7, l = 9 and p = 2, d is 5, more
  // than 2, so the walk starts at first.
  if (!(d <= p && d <= l - p)) {
    // Jump to the nearer end; the old cursor's position is left as it was.
    cursor = p > l - p ? last : first;
  }

  while (p > cursor->position) {
    Node* left = cursor;
    cursor = cursor->next;
    cursor->position = left->position + 1;
    if (left != first) left->position = -1;
  }
  while (p < cursor->position) {
    Node* left = cursor;
    cursor = cursor->prev;
    cursor->position = left->position - 1;
    if (left != last) left->position = -1;
  }
  return &cursor->payload;
}

template <typename Payload>
uint8_t PositionList<Payload>::RemoveRange(int32_t start, int32_t end) {
  if (end == -1) end = start;
  // Positions below -1 have no meaning; refusing them keeps the walk below
  // inside the list.
  if (start < -1 || end < -1) return 0;
  if (start > end || start >= count || end >= count) return 0;
  // Only (-1, -1) gets here on an empty list, so RemoveAll succeeds there while position 0 is
  // refused above.
  if (count == 0) return 1;
  if (start == -1) start = 0;
  if (end == -1) end = count - 1;

  Node* rangeFirst = first;
  for (int32_t i = 0; i < start; ++i) rangeFirst = rangeFirst->next;
  Node* rangeLast = rangeFirst;
  for (int32_t i = start; i < end; ++i) rangeLast = rangeLast->next;

  Node* before = rangeFirst->prev;
  Node* after = rangeLast->next;
  if (before != nullptr) {
    before->next = after;
  } else {
    first = after;
  }
  if (after != nullptr) {
    after->prev = before;
  } else {
    last = before;
  }

  Node* node = rangeFirst;
  for (;;) {
    // The link and the comparison are taken before delete, since node is gone afterwards.
    Node* next = node->next;
    const bool wasRangeLast = node == rangeLast;
    delete node;
    if (wasRangeLast) break;
    node = next;
  }

  Recount();
  return 1;
}

template <typename Payload>
void PositionList<Payload>::Recount() {
  if (first == nullptr) first = last;
  if (last == nullptr) last = first;
  if (first == nullptr || last == nullptr) {
    first = last = cursor = nullptr;
    count = 0;
    return;
  }

  while (first->prev != nullptr) first = first->prev;
  while (last->next != nullptr) last = last->next;

  int32_t counted = 0;
  for (const Node* node = first; node != nullptr; node = node->next) ++counted;
  count = counted;

  first->position = 0;
  last->position = count - 1;
  // The old cursor may have been among the freed nodes.
  cursor = first;
}

// The member bodies live in this source file, so each payload used elsewhere needs its
// instantiation here to link.
template class PositionList<EntryRecord>;
template class PositionList<int32_t>;

}  // namespace rotpack
