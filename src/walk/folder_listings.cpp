/*
 * Enumerates one folder into an EntryRun, keeping files and subfolders in a single sequence that
 * Next replays by offset. SetPath must come before List, which records its outcome in flags rather
 * than returning it. InlineListings creates the object in Ahead but enumerates only in Take, and
 * Release deletes it.
 */
#include "walk/folder_listings.h"

#include <string.h>

#include <stdint.h>
#include <new>

#include "walk/path_builder.h"

namespace rotpack {

void ListedFolder::SetPath(const char* folderPath, bool countSizes) {
  CopyPath(path, folderPath);
  this->countSizes = countSizes;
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
      if (countSizes && !entry.unaddressable) {
        // Counted before the keep test below, so files whose names are dropped still enter the
        // totals.
        ++filesFound;
        uint64_t size = 0;
        if (platform::FoundSize(finder, entry, &size)) bytesFound += size;
      }
      // A folder with more files than are kept is listed again when packed:
      // its later files need not be kept either.
      const size_t need = EntryRun::Size(entry);
      // filesOverflowed is tested first, so once a file is refused, a shorter later one is not
      // kept either; a failed Add counts as overflow too.
      if (!filesOverflowed && fileBytes + need <= kFileBytes && entries.Add(entry, SIZE_MAX)) {
        fileBytes += need;
      } else {
        filesOverflowed = true;
      }
    } else if (entry.unaddressable || (platform::CompareNames(entry.name, ".") != 0 &&
                                       platform::CompareNames(entry.name, "..") != 0)) {
      // Subfolders are not charged to kFileBytes, and failing to store one ends the listing,
      // whereas a lost file name only sets filesOverflowed.
      if (!entries.Add(entry, SIZE_MAX)) {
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
  if (*at >= entries.Used()) return false;
  entries.Read(at, entry);
  return true;
}

ListedFolder* InlineListings::Ahead(const char* path) {
  auto* folder = new (std::nothrow) ListedFolder;
  if (folder != nullptr) folder->SetPath(path, countSizes);
  return folder;
}

ListedFolder& InlineListings::Take(ListedFolder* folder) {
  folder->List(true);
  return *folder;
}

void InlineListings::Release(ListedFolder* folder) { delete folder; }

}  // namespace rotpack
