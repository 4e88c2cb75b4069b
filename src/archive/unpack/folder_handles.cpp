/*
 * Finds and opens the folders below a target by id. Build packs parents and names into one block,
 * which Open follows upwards from a folder until it meets an open one or the target; it then opens
 * each step on the way back down and keeps it in a slot. Bind must come before Get, which
 * otherwise returns null.
 */
#include "archive/unpack/folder_handles.h"

#include <string.h>

#include <new>

namespace rotpack {

bool FolderPlaces::Build(DecodedTable table) {
  count = table.folders.GetCount();
  const size_t entries = static_cast<size_t>(count) + 1;
  size_t nameBytes = 1;  // the root's empty name
  for (int32_t id = 1; id <= count; ++id) {
    nameBytes += strlen(table.index.Find(table.folders, id).name) + 1;
  }
  // The widest type comes first, so that each array is aligned. Two folders named a and bc give 3
  // entries: parents start at byte 12, names at 18, and the offsets are 0, 1 and 3.
  const size_t bytes = entries * (sizeof(uint32_t) + sizeof(uint16_t)) + nameBytes;
  block = new (std::nothrow) uint8_t[bytes];
  if (block == nullptr) return false;
  offsets = reinterpret_cast<uint32_t*>(block);
  parents = reinterpret_cast<uint16_t*>(block + entries * sizeof(uint32_t));
  names = reinterpret_cast<char*>(block + entries * (sizeof(uint32_t) + sizeof(uint16_t)));
  offsets[0] = 0;
  parents[0] = 0;
  names[0] = '\0';
  uint32_t at = 1;
  for (int32_t id = 1; id <= count; ++id) {
    const FolderRecord& record = table.index.Find(table.folders, id);
    const size_t length = strlen(record.name) + 1;
    memcpy(names + at, record.name, length);
    offsets[id] = at;
    parents[id] = record.parentId;
    at += static_cast<uint32_t>(length);
  }
  return true;
}

void FolderHandles::Bind(platform::Folder* targetFolder, const FolderPlaces* folderPlaces) {
  CloseAll();
  target = targetFolder;
  places = folderPlaces;
}

void FolderHandles::CloseAll() {
  for (Slot& slot : slots) {
    platform::CloseFolder(slot.folder);
    slot = Slot{};
  }
}

// Takes over the folder and closes the one it displaces. A free slot has used 0 and a taken one at
// least 1, so free slots go first.
void FolderHandles::Keep(uint16_t id, platform::Folder* folder) {
  Slot* oldest = &slots[0];
  for (Slot& slot : slots) {
    if (slot.used < oldest->used) oldest = &slot;
  }
  platform::CloseFolder(oldest->folder);
  oldest->id = id;
  oldest->folder = folder;
  oldest->used = ++clock;
}

platform::Folder* FolderHandles::Get(uint16_t id, platform::MakeFolderResult* found) {
  return Open(id, 0, found);
}

platform::Folder* FolderHandles::Open(uint16_t id, int32_t depth,
                                      platform::MakeFolderResult* found) {
  *found = platform::MakeFolderResult::Failed;
  if (id == 0) return target;
  if (places == nullptr || target == nullptr || id > places->Count() || depth > places->Count()) {
    return nullptr;
  }
  // A hit leaves *found at Failed, so it tells something only when null is returned.
  for (Slot& slot : slots) {
    if (slot.id == id) {
      slot.used = ++clock;
      return slot.folder;
    }
  }
  // It is only asked for folders whose path resolved, so the walk up ends
  // at the target; the depth bounds it all the same.
  platform::Folder* parent = Open(places->Parent(id), depth + 1, found);
  if (parent == nullptr) return nullptr;
  platform::Folder* folder = nullptr;
  *found = platform::OpenFolderIn(parent, places->Name(id), &folder);
  if (folder == nullptr) return nullptr;
  Keep(id, folder);
  return folder;
}

}  // namespace rotpack
