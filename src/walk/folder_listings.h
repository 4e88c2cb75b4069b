// One folder's entries as the tree scan takes them, and where the scan gets
// them: listed on the scan's own thread as it comes to each folder
// (InlineListings), or ahead of it by workers (archive/pack/folders_ahead.h).
// The scan asks for the listings of a folder's subfolders, in order, as soon
// as it knows them, and takes each when it walks into it; what it makes of a
// listing is the same whoever listed it.
#ifndef ROTPACK_WALK_FOLDER_LISTINGS_H
#define ROTPACK_WALK_FOLDER_LISTINGS_H

#include <stddef.h>
#include <stdint.h>

#include "base/limits.h"
#include "platform/platform.h"
#include "walk/entry_run.h"

namespace rotpack {

class ListedFolder {
 public:
  // Bytes of file names one listing keeps; past them the folder's files are
  // listed again when it is packed (KeptFiles).
  static constexpr size_t kFileBytes = 64u << 10;

  ListedFolder() = default;
  ~ListedFolder() = default;
  ListedFolder(const ListedFolder&) = delete;
  ListedFolder& operator=(const ListedFolder&) = delete;

  // The folder to list (copied; it fits, as the scan checked).
  // countSizes: the listing also counts the folder's files and their bytes.
  void SetPath(const char* folderPath, bool countSizes = false);
  const char* Path() const { return path; }
  // Looks at the folder's identity (when asked) and lists it to its end or
  // its first failure; callable on any thread, once.
  void List(bool lookAtIdentity);

  bool identityKnown = false;
  platform::FileIdentity identity{};
  bool started = false;          // the enumeration started
  bool complete = false;         // it reached its end
  bool noMemory = false;         // a subfolder could not be noted
  bool filesOverflowed = false;  // not every file's name was kept
  // Counted when asked: every file the listing saw, kept or not, and the
  // bytes of those that are regular files.
  uint64_t filesFound = 0;
  uint64_t bytesFound = 0;

  // The entries in the listing's order, from *at = 0: its files (those kept)
  // and its subfolders ("." and ".." left out); false at the end.
  bool Next(size_t* at, platform::FindData* entry) const;

 private:
  char path[kPathCapacity] = {};
  bool countSizes = false;
  EntryRun entries;
  size_t fileBytes = 0;
};

class FolderListings {
 public:
  // Asks for the listing of the folder at path, which the scan will take
  // later; null without memory.
  virtual ListedFolder* Ahead(const char* path) = 0;
  // The listing asked for, once it is done.
  virtual ListedFolder& Take(ListedFolder* folder) = 0;
  // Done with it (taken or not): it goes.
  virtual void Release(ListedFolder* folder) = 0;
  // The listings asked for from now on count their files' sizes.
  void CountSizes() { countSizes = true; }

 protected:
  ~FolderListings() = default;
  bool countSizes = false;
};

// Lists each folder on the scan's thread when it is taken.
class InlineListings final : public FolderListings {
 public:
  ListedFolder* Ahead(const char* path) override;
  ListedFolder& Take(ListedFolder* folder) override;
  void Release(ListedFolder* folder) override;
};

}  // namespace rotpack

#endif
