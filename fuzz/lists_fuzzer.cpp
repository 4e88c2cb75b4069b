// EntryList and IndexList operation sequences against a std::vector each:
// adds, positional access (clamped), range removal in all its argument
// forms, and whole walks. Every result is compared, and after every
// operation the count, the links at both ends, the position cache of the
// first, last and cursor nodes, and where the cursor stands.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "lists/entry_list.h"
#include "lists/index_list.h"

namespace rotpack::fuzz::lists {

namespace {

// What the last operation promises about the cursor.
enum class CursorRule { Any, Last, First, Same };

template <typename List>
void CheckShape(const List& list, size_t expectedCount, CursorRule rule, const void* cursorBefore) {
  ROTPACK_FUZZ_CHECK(list.GetCount() == static_cast<int32_t>(expectedCount));
  if (expectedCount == 0) {
    ROTPACK_FUZZ_CHECK(list.First() == nullptr && list.Last() == nullptr &&
                       list.Cursor() == nullptr);
    return;
  }
  ROTPACK_FUZZ_CHECK(list.First() != nullptr && list.Last() != nullptr && list.Cursor() != nullptr);
  ROTPACK_FUZZ_CHECK(list.First()->prev == nullptr && list.Last()->next == nullptr);
  ROTPACK_FUZZ_CHECK(list.First()->position == 0);
  ROTPACK_FUZZ_CHECK(list.Last()->position == static_cast<int32_t>(expectedCount) - 1);
  // The cursor's cached position is its true one.
  int32_t index = 0;
  const auto* node = list.First();
  while (node != list.Cursor()) {
    ROTPACK_FUZZ_CHECK(node->next != nullptr && node->next->prev == node);
    node = node->next;
    ++index;
  }
  ROTPACK_FUZZ_CHECK(list.Cursor()->position == index);
  switch (rule) {
    case CursorRule::Last:
      ROTPACK_FUZZ_CHECK(list.Cursor() == list.Last());
      break;
    case CursorRule::First:
      ROTPACK_FUZZ_CHECK(list.Cursor() == list.First());
      break;
    case CursorRule::Same:
      ROTPACK_FUZZ_CHECK(list.Cursor() == cursorBefore);
      break;
    case CursorRule::Any:
      break;
  }
}

// The contract's positions: p clamped into 0 .. count - 1.
size_t Clamp(int32_t p, size_t count) {
  if (p < 0) return 0;
  if (static_cast<size_t>(p) >= count) return count - 1;
  return static_cast<size_t>(p);
}

// A position near the list, or now and then any 32-bit value.
int32_t Position(Input& in, size_t count) {
  const uint8_t kind = in.Byte();
  if (kind >= 0xF0) return static_cast<int32_t>(in.U32());
  return static_cast<int32_t>(kind % (count + 5)) - 2;
}

// RemoveRange on the model: the removed range, or false when refused.
bool ModelRange(int32_t start, int32_t end, size_t count, size_t* from, size_t* to) {
  if (end == -1) end = start;
  if (start < -1 || end < -1) return false;
  const auto n = static_cast<int64_t>(count);
  if (start > end || start >= n || end >= n) return false;
  if (count == 0) {
    *from = *to = 0;
    return true;
  }
  if (start == -1) start = 0;
  if (end == -1) end = static_cast<int32_t>(count) - 1;
  *from = static_cast<size_t>(start);
  *to = static_cast<size_t>(end) + 1;
  return true;
}

FolderRecord MakeFolder(uint16_t id) {
  FolderRecord record{};
  record.parentId = static_cast<uint16_t>(id / 2);
  record.folderId = id;
  record.nameLength = static_cast<uint16_t>(id % 7);
  snprintf(record.name, sizeof record.name, "folder-%u", id);
  // Fill the field's tail too: an add copies the whole record.
  memset(record.name + strlen(record.name) + 1, id & 0xFF,
         sizeof record.name - strlen(record.name) - 1);
  return record;
}

bool SameFolder(const FolderRecord& a, const FolderRecord& b) {
  return memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

int Run(const uint8_t* data, size_t size) {
  Input in(data, size);
  EntryList entries;
  IndexList indexes;
  std::vector<uint16_t> entryModel;  // folder ids; the record follows from the id
  std::vector<int32_t> indexModel;
  uint16_t nextId = 1;

  while (!in.Empty()) {
    const uint8_t op = in.Byte();
    const bool onEntries = (op & 0x80) != 0;
    CursorRule rule = CursorRule::Any;
    const void* cursorBefore =
        onEntries ? static_cast<const void*>(entries.Cursor()) : indexes.Cursor();
    switch (op % 5) {
      case 0:  // add
        if (onEntries) {
          ROTPACK_FUZZ_CHECK(entries.AddFolder(MakeFolder(nextId)) == 1);
          entryModel.push_back(nextId++);
        } else {
          const auto value = static_cast<int32_t>(in.U32());
          ROTPACK_FUZZ_CHECK(indexes.Add(value) == 1);
          indexModel.push_back(value);
        }
        rule = CursorRule::Last;
        break;
      case 1: {  // one positional access
        const size_t count = onEntries ? entryModel.size() : indexModel.size();
        const int32_t p = Position(in, count);
        if (count == 0) {
          ROTPACK_FUZZ_CHECK(onEntries ? entries.GetAt(p) == nullptr : indexes.GetAt(p) == nullptr);
          break;
        }
        const size_t at = Clamp(p, count);
        if (onEntries) {
          const EntryRecord* record = entries.GetAt(p);
          ROTPACK_FUZZ_CHECK(record != nullptr &&
                             SameFolder(record->folder, MakeFolder(entryModel[at])));
        } else {
          const int32_t* value = indexes.GetAt(p);
          ROTPACK_FUZZ_CHECK(value != nullptr && *value == indexModel[at]);
        }
        // The first and the last node answer without moving the cursor.
        if (at == 0 || at == count - 1) rule = CursorRule::Same;
        break;
      }
      case 2: {  // a range
        const size_t count = onEntries ? entryModel.size() : indexModel.size();
        const int32_t start = Position(in, count);
        const int32_t end = (op & 0x40) != 0 ? -1 : Position(in, count);
        size_t from = 0;
        size_t to = 0;
        const bool accepted = ModelRange(start, end, count, &from, &to);
        const uint8_t result =
            onEntries ? entries.RemoveRange(start, end) : indexes.RemoveRange(start, end);
        ROTPACK_FUZZ_CHECK(result == (accepted ? 1 : 0));
        if (accepted) {
          if (onEntries) {
            entryModel.erase(entryModel.begin() + static_cast<std::ptrdiff_t>(from),
                             entryModel.begin() + static_cast<std::ptrdiff_t>(to));
          } else {
            indexModel.erase(indexModel.begin() + static_cast<std::ptrdiff_t>(from),
                             indexModel.begin() + static_cast<std::ptrdiff_t>(to));
          }
          rule = CursorRule::First;
        } else {
          rule = CursorRule::Same;
        }
        break;
      }
      case 3:  // everything
        ROTPACK_FUZZ_CHECK((onEntries ? entries.RemoveAll() : indexes.RemoveAll()) == 1);
        if (onEntries) {
          entryModel.clear();
        } else {
          indexModel.clear();
        }
        break;
      default: {  // a walk, upwards or downwards, as the library's callers do
        const bool down = (op & 0x40) != 0;
        const size_t count = onEntries ? entryModel.size() : indexModel.size();
        for (size_t i = 0; i < count; ++i) {
          const size_t at = down ? count - 1 - i : i;
          const auto p = static_cast<int32_t>(at);
          if (onEntries) {
            ROTPACK_FUZZ_CHECK(SameFolder(entries.GetAt(p)->folder, MakeFolder(entryModel[at])));
          } else {
            ROTPACK_FUZZ_CHECK(*indexes.GetAt(p) == indexModel[at]);
          }
        }
        break;
      }
    }
    if (onEntries) {
      CheckShape(entries, entryModel.size(), rule, cursorBefore);
    } else {
      CheckShape(indexes, indexModel.size(), rule, cursorBefore);
    }
  }
  return 0;
}

}  // namespace rotpack::fuzz::lists

#ifndef ROTPACK_FUZZ_NO_ENTRY_POINT
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return rotpack::fuzz::lists::Run(data, size);
}
#endif
