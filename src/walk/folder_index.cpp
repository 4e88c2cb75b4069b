#include "walk/folder_index.h"

#include <new>

namespace rotpack {

FolderIndex::~FolderIndex() { delete[] records; }

bool FolderIndex::Build(EntryList& table) {
  delete[] records;
  records = nullptr;
  const int32_t count = table.GetCount();
  if (count == 0) return true;
  const FolderRecord** made = new (std::nothrow) const FolderRecord*[static_cast<uint32_t>(count)];
  if (made == nullptr) return false;
  // Position by position from the front: one link step each.
  for (int32_t position = 0; position < count; ++position) {
    made[position] = &table.GetAt(position)->folder;
  }
  records = made;
  return true;
}

}  // namespace rotpack
