// The folders of a target held open while their folders and files are made.
// FolderPlaces copies each folder's parent and name from the folder table
// once, so that any thread can find its way to a folder after the decoder
// is gone. FolderHandles keeps a few folders open for one thread (a write
// lane, or the caller's): a folder asked for again is at hand, and one that
// is not is opened again from the target down, each step relative to the
// folder above it, without following a link. A folder swapped for a link
// meanwhile then fails to open, and nothing is made through it.
#ifndef ROTPACK_ARCHIVE_UNPACK_FOLDER_HANDLES_H
#define ROTPACK_ARCHIVE_UNPACK_FOLDER_HANDLES_H

#include <stdint.h>

#include "archive/events/decode_events.h"
#include "platform/platform.h"

namespace rotpack {

class FolderPlaces final {
 public:
  FolderPlaces() = default;
  ~FolderPlaces() { delete[] block; }
  FolderPlaces(const FolderPlaces&) = delete;
  FolderPlaces& operator=(const FolderPlaces&) = delete;

  // Copies every folder's parent id and name; false without memory.
  bool Build(DecodedTable table);
  // For ids from 1 to the table's count.
  uint16_t Parent(uint16_t id) const { return parents[id]; }
  const char* Name(uint16_t id) const { return names + offsets[id]; }
  int32_t Count() const { return count; }

 private:
  uint8_t* block = nullptr;
  uint32_t* offsets = nullptr;
  uint16_t* parents = nullptr;
  char* names = nullptr;
  int32_t count = 0;
};

class FolderHandles final {
 public:
  FolderHandles() = default;
  ~FolderHandles() { CloseAll(); }
  FolderHandles(const FolderHandles&) = delete;
  FolderHandles& operator=(const FolderHandles&) = delete;

  // target: the target folder, which outlives this (null: nothing opens).
  // places: how to find each folder below it.
  void Bind(platform::Folder* target, const FolderPlaces* places);
  // The open folder of id (0: the target), valid until the next Get or
  // Keep. Null, with what stands on the way in *found, when a folder on
  // the way cannot be opened (a link put there, say).
  platform::Folder* Get(uint16_t id, platform::MakeFolderResult* found);
  // Keeps the folder of id, just opened, for the next Get.
  void Keep(uint16_t id, platform::Folder* folder);
  void CloseAll();

 private:
  static constexpr int kSlots = 8;
  platform::Folder* Open(uint16_t id, int32_t depth, platform::MakeFolderResult* found);
  struct Slot {
    int32_t id = -1;
    platform::Folder* folder = nullptr;
    uint64_t used = 0;
  };

  platform::Folder* target = nullptr;
  const FolderPlaces* places = nullptr;
  Slot slots[kSlots];
  uint64_t clock = 0;
};

}  // namespace rotpack

#endif
