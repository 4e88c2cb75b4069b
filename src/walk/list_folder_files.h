#ifndef ROTPACK_WALK_LIST_FOLDER_FILES_H
#define ROTPACK_WALK_LIST_FOLDER_FILES_H

#include <stdint.h>

#include "lists/entry_list.h"
#include "platform/platform.h"
#include "walk/folder_index.h"
#include "walk/left_out.h"

namespace rotpack {

// Empties fileList and fills it with a FileRecord (folderId the low 16 bits
// of folderId, nameLength 0, fileSize 0, the entry's name) for every file
// directly in the folder: path itself for folderId 0, else path extended in
// place by the folder's relative path. A path naming a single file lists that
// file alone. Fails, with fileList untouched, when a list or path is absent,
// folderId is above the table's count or path is missing; fails, with the
// list empty and path unchanged, when the folder cannot be resolved (or its
// path or pattern would not fit). A directory that cannot be enumerated
// gives success and an empty list; a single file that cannot, failure. A
// file whose path (folder path, backslash, name) would not fit a path buffer
// is left out. Fails also when memory runs out (the list then lacks files);
// *noMemory, when given, tells that failure from the others. observer, when
// given, hears of what is left out: a folder that cannot be listed (or not
// to its end: the list then lacks its later files) as CannotList, a file or
// folder whose path would not fit as PathTooLong.
uint8_t ListFolderFiles(char* path, EntryList* fileList, int32_t folderId, EntryList* folderTable,
                        const FolderIndex* index = nullptr, bool* noMemory = nullptr,
                        WalkObserver* observer = nullptr);

// The listing part of ListFolderFiles for a folder whose directory path is
// already known: empties fileList and lists the files directly in
// directoryPath with the given folderId. A directory that cannot be
// enumerated, or whose pattern would not fit, gives an empty list (and 0 for
// the second case). Fails, setting *noMemory when given, when a record
// cannot be added. observer, when given, hears of what is left out, as for
// ListFolderFiles.
uint8_t ListDirectoryFiles(const char* directoryPath, EntryList* fileList, int32_t folderId,
                           bool* noMemory = nullptr, WalkObserver* observer = nullptr);

// What listing makes of one entry of the folder at folderPath (of
// folderLength bytes; null for a single file's own entry): true for a file
// to list. A file whose name cannot be addressed, or whose path (folder
// path, backslash, name) would not fit, is left out and told to observer.
bool IsListedFile(const platform::FindData& entry, const char* folderPath, size_t folderLength,
                  WalkObserver* observer);

// The entries of one directory, one at a time, in the file system's order,
// folders included (IsListedFile tells the files): what ListDirectoryFiles
// lists, without holding the list. The path and the observer must outlive
// the listing.
class FolderListing final {
 public:
  FolderListing() = default;
  ~FolderListing();
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  // Starts listing directoryPath; false when it cannot (a pattern that
  // would not fit, told as PathTooLong; a directory that cannot be
  // enumerated, as CannotList).
  bool Start(const char* directoryPath, WalkObserver* observer);
  // Starts the listing of a single file's own entry; false when it cannot.
  bool StartFile(const char* filePath);
  // The next entry in *entry; false at the end (told as CannotList when the
  // listing of a directory failed before its end), after which the listing
  // is closed.
  bool Next(platform::FindData* entry);

 private:
  platform::Finder* finder = nullptr;
  platform::FindData first;
  bool hasFirst = false;
  const char* path = nullptr;
  WalkObserver* observer = nullptr;
};

}  // namespace rotpack

#endif
