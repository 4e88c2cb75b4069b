#include "walk/folder_listings.h"

#include <string.h>

#include <new>

#include "walk/path_builder.h"

namespace rotpack {

namespace {
constexpr uint8_t kIsDirectory = 1;
constexpr uint8_t kUnaddressable = 2;
constexpr uint8_t kListedRegular = 4;
}  // namespace

void ListedFolder::SetPath(const char* folderPath) { CopyPath(path, folderPath); }

bool ListedFolder::Add(const platform::FindData& entry) {
  const size_t length = strlen(entry.name);
  const size_t need = 1 + length + 1;
  if (used + need > capacity) {
    size_t next = capacity == 0 ? 1024 : capacity * 2;
    while (next < used + need) next *= 2;
    auto* grown = new (std::nothrow) uint8_t[next];
    if (grown == nullptr) return false;
    if (used > 0) memcpy(grown, bytes, used);
    delete[] bytes;
    bytes = grown;
    capacity = next;
  }
  bytes[used] = static_cast<uint8_t>((entry.isDirectory ? kIsDirectory : 0) |
                                     (entry.unaddressable ? kUnaddressable : 0) |
                                     (entry.listedRegular ? kListedRegular : 0));
  memcpy(bytes + used + 1, entry.name, length + 1);
  used += need;
  return true;
}

void ListedFolder::List(bool lookAtIdentity) {
  if (lookAtIdentity) identityKnown = platform::QueryPathIdentity(path, &identity);
  char pattern[kPathCapacity];
  if (!CopyPath(pattern, path) || !JoinPath(pattern, "*")) return;
  platform::FindData entry;
  platform::Finder* finder = platform::StartFind(pattern, &entry);
  if (finder == nullptr) return;
  started = true;
  platform::FindStep next = platform::FindStep::Entry;
  for (;;) {
    if (!entry.isDirectory) {
      // A folder with more files than are kept is listed again when packed:
      // its later files need not be kept either.
      const size_t need = strlen(entry.name) + 2;
      if (!filesOverflowed && fileBytes + need <= kFileBytes && Add(entry)) {
        fileBytes += need;
      } else {
        filesOverflowed = true;
      }
    } else if (entry.unaddressable || (platform::CompareNames(entry.name, ".") != 0 &&
                                       platform::CompareNames(entry.name, "..") != 0)) {
      if (!Add(entry)) {
        noMemory = true;
        break;
      }
    }
    next = platform::NextEntry(finder, &entry);
    if (next != platform::FindStep::Entry) break;
  }
  platform::EndFind(finder);
  complete = next == platform::FindStep::End && !noMemory;
}

bool ListedFolder::Next(size_t* at, platform::FindData* entry) const {
  if (*at >= used) return false;
  const uint8_t flags = bytes[*at];
  const char* name = reinterpret_cast<const char*>(bytes + *at + 1);
  const size_t length = strlen(name);
  memcpy(entry->name, name, length + 1);
  entry->isDirectory = (flags & kIsDirectory) != 0;
  entry->unaddressable = (flags & kUnaddressable) != 0;
  entry->listedRegular = (flags & kListedRegular) != 0;
  *at += length + 2;
  return true;
}

ListedFolder* InlineListings::Ahead(const char* path) {
  auto* folder = new (std::nothrow) ListedFolder;
  if (folder != nullptr) folder->SetPath(path);
  return folder;
}

ListedFolder& InlineListings::Take(ListedFolder* folder) {
  folder->List(true);
  return *folder;
}

void InlineListings::Release(ListedFolder* folder) { delete folder; }

}  // namespace rotpack
