#include "walk/list_folder_files.h"

#include <string.h>

#include "platform/platform.h"
#include "walk/left_out.h"
#include "walk/path_builder.h"
#include "walk/resolve_folder_path.h"

namespace rotpack {

static_assert(sizeof(platform::FindData::name) == sizeof(FileRecord::name));

bool IsListedFile(const platform::FindData& entry, const char* folderPath, size_t folderLength,
                  WalkObserver* observer) {
  if (entry.isDirectory) return false;
  if (entry.unaddressable) {
    if (folderPath != nullptr) {
      ReportLeftOut(observer, folderPath, entry.name, false, LeftOutReason::RefusedName);
    }
    return false;
  }
  // A file is listed only when the path it will be opened under fits.
  if (folderPath == nullptr) return true;
  const size_t separator = folderLength > 0 && folderPath[folderLength - 1] == '\\' ? 0 : 1;
  if (folderLength + separator + strlen(entry.name) >= kPathCapacity) {
    ReportLeftOut(observer, folderPath, entry.name, false, LeftOutReason::PathTooLong);
    return false;
  }
  return true;
}

FolderListing::~FolderListing() {
  if (finder != nullptr) platform::EndFind(finder);
}

bool FolderListing::Start(const char* directoryPath, WalkObserver* observer) {
  char pattern[kPathCapacity];
  if (!CopyPath(pattern, directoryPath) || !JoinPath(pattern, "*")) {
    ReportLeftOut(observer, directoryPath, nullptr, true, LeftOutReason::PathTooLong);
    return false;
  }
  finder = platform::StartFind(pattern, &first);
  if (finder == nullptr) {
    ReportLeftOut(observer, directoryPath, nullptr, true, LeftOutReason::CannotList);
    return false;
  }
  path = directoryPath;
  this->observer = observer;
  hasFirst = true;
  return true;
}

bool FolderListing::StartFile(const char* filePath) {
  finder = platform::StartFind(filePath, &first);
  path = nullptr;
  observer = nullptr;
  hasFirst = finder != nullptr;
  return hasFirst;
}

bool FolderListing::Next(platform::FindData* entry) {
  if (finder == nullptr) return false;
  if (hasFirst) {
    *entry = first;
    hasFirst = false;
    return true;
  }
  const platform::FindStep next = platform::NextEntry(finder, entry);
  if (next == platform::FindStep::Entry) return true;
  // The entries the listing did not reach are missing.
  if (next == platform::FindStep::Failed && path != nullptr) {
    ReportLeftOut(observer, path, nullptr, true, LeftOutReason::CannotList);
  }
  platform::EndFind(finder);
  finder = nullptr;
  return false;
}

namespace {

// Lists the files that the enumeration of pattern yields, each with the
// given folderId; folderPath is the directory they lie in, or null for a
// single file (whose path is its own). False when a record could not be
// added: the list then lacks files.
bool ListEntries(const char* pattern, const char* folderPath, EntryList& fileList, int32_t folderId,
                 bool* started, WalkObserver* observer) {
  platform::FindData entry;
  platform::Finder* finder = platform::StartFind(pattern, &entry);
  *started = finder != nullptr;
  if (finder == nullptr) {
    if (folderPath != nullptr)
      ReportLeftOut(observer, folderPath, nullptr, true, LeftOutReason::CannotList);
    return true;
  }
  const size_t folderLength = folderPath != nullptr ? strlen(folderPath) : 0;
  for (;;) {
    if (IsListedFile(entry, folderPath, folderLength, observer)) {
      FileRecord record;
      memset(&record, 0, sizeof record);
      record.folderId = static_cast<uint16_t>(folderId);
      record.nameLength = 0;
      record.fileSize = 0;
      memcpy(record.name, entry.name, sizeof record.name);
      if (!fileList.AddFile(record)) {
        platform::EndFind(finder);
        return false;
      }
    }
    const platform::FindStep next = platform::NextEntry(finder, &entry);
    if (next == platform::FindStep::Entry) continue;
    // The files the listing did not reach are missing from the list.
    if (next == platform::FindStep::Failed && folderPath != nullptr) {
      ReportLeftOut(observer, folderPath, nullptr, true, LeftOutReason::CannotList);
    }
    break;
  }
  platform::EndFind(finder);
  return true;
}

void NoteNoMemory(bool* noMemory, bool value) {
  if (noMemory != nullptr) *noMemory = value;
}

}  // namespace

uint8_t ListDirectoryFiles(const char* directoryPath, EntryList* fileList, int32_t folderId,
                           bool* noMemory, WalkObserver* observer) {
  NoteNoMemory(noMemory, false);
  if (fileList == nullptr || directoryPath == nullptr) return 0;
  fileList->RemoveAll();
  char pattern[kPathCapacity];
  if (!CopyPath(pattern, directoryPath) || !JoinPath(pattern, "*")) {
    ReportLeftOut(observer, directoryPath, nullptr, true, LeftOutReason::PathTooLong);
    return 0;
  }
  bool started = false;
  if (!ListEntries(pattern, directoryPath, *fileList, folderId, &started, observer)) {
    NoteNoMemory(noMemory, true);
    return 0;
  }
  return 1;
}

uint8_t ListFolderFiles(char* path, EntryList* fileList, int32_t folderId, EntryList* folderTable,
                        const FolderIndex* index, bool* noMemory, WalkObserver* observer) {
  NoteNoMemory(noMemory, false);
  if (fileList == nullptr || folderTable == nullptr || path == nullptr ||
      folderId > folderTable->GetCount()) {
    return 0;
  }
  // A buffer without a terminator holds no path.
  const size_t baseLength = strnlen(path, kPathCapacity);
  if (baseLength >= kPathCapacity) return 0;
  const platform::PathKind kind = platform::QueryPath(path);
  if (kind == platform::PathKind::Missing) return 0;
  const bool singleFile = kind == platform::PathKind::File;
  fileList->RemoveAll();
  if (folderId >= 1) {
    const Resolution resolution = ResolveRelative(path, *folderTable, folderId, index);
    if (resolution != Resolution::Resolved) {
      // The folder's own path is not at hand: the base it lies below is
      // what can be named.
      if (resolution == Resolution::TooLong) {
        ReportLeftOut(observer, path, nullptr, true, LeftOutReason::PathTooLong);
      }
      NoteNoMemory(noMemory, resolution == Resolution::NoMemory);
      return 0;
    }
  }
  // A single file is its own pattern; a folder that cannot be enumerated
  // through a pattern that fits is not listed, and path goes back to its
  // base.
  char pattern[kPathCapacity];
  if (!CopyPath(pattern, path) || (!singleFile && !JoinPath(pattern, "*"))) {
    ReportLeftOut(observer, path, nullptr, true, LeftOutReason::PathTooLong);
    path[baseLength] = '\0';
    return 0;
  }
  bool started = false;
  if (!ListEntries(pattern, singleFile ? nullptr : path, *fileList, folderId, &started, observer)) {
    NoteNoMemory(noMemory, true);
    return 0;
  }
  return started || !singleFile ? 1 : 0;
}

}  // namespace rotpack
