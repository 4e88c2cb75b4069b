#include "archive/unpack/extractor.h"

#include <string.h>

#include <new>

#include "archive/format/relative_path.h"
#include "walk/path_builder.h"

namespace rotpack {

Extractor::Extractor(const char* targetDirectory, ArchiveObserver* archiveObserver,
                     MemberFilter* memberFilter, bool keepGoingAfterFailures)
    : target(targetDirectory),
      observer(archiveObserver),
      filter(memberFilter),
      keepGoing(keepGoingAfterFailures) {}

Extractor::~Extractor() {
  Abandon();
  delete[] folderMissing;
}

void Extractor::Abandon() {
  if (!output.IsOpen()) return;
  const bool replacing = output.Replacing();
  output.Abandon();
  // A replacement was dropped: nothing of it is left to tell of.
  if (!replacing && observer != nullptr) {
    observer->FileIncomplete(outputRelative, outputWritten, outputSize);
  }
}

bool Extractor::NotCreated(const char* relative, bool isFolder, CreateFailure failure) {
  failed = true;
  if (observer != nullptr) observer->NotCreated(relative, isFolder, failure);
  return false;
}

bool Extractor::FileNotCreated(CreateFailure failure) {
  NotCreated(outputRelative, false, failure);
  if (!keepGoing || failure == CreateFailure::NoMemory) return false;
  skipping = true;
  return true;
}

void Extractor::Invalid(InvalidReason reason, uint64_t offset) {
  if (observer != nullptr) observer->Invalid(reason, offset);
}

bool Extractor::FolderTableRead(DecodedTable table) {
  folderCount = table.folders.GetCount();
  folderMissing = new (std::nothrow) uint8_t[static_cast<size_t>(folderCount) + 1]();
  if (folderMissing == nullptr) return NotCreated("", true, CreateFailure::NoMemory);
  return true;
}

bool Extractor::FolderEntry(DecodedTable table, int32_t folderId) {
  if (target == nullptr) return true;
  char relative[kPathCapacity];
  const RelativeResult named = RelativePath(table, folderId, nullptr, relative);
  if (named == RelativeResult::NoMemory) return NotCreated("", true, CreateFailure::NoMemory);
  if (filter != nullptr && (named != RelativeResult::Resolved || !filter->TakesFolder(relative))) {
    return true;
  }
  // Below a folder that was not made (a link stood in its place, say)
  // nothing is made either: the path would lead through what stands there.
  const uint16_t parentId = table.index.Find(table.folders, folderId).parentId;
  if (parentId > 0 && parentId <= folderCount && folderMissing[parentId] != 0) {
    folderMissing[folderId] = 1;
    NotCreated(relative, true, CreateFailure::NoPlace);
    return true;
  }
  char path[kPathCapacity];
  CopyPath(path, target);
  // Parents precede their subfolders, so each parent exists by now. The
  // path is worked out from the table alone: what stands on the disk is
  // found when each folder is made.
  const Resolution resolution = ResolveRelative(path, table.folders, folderId, &table.index);
  if (resolution == Resolution::NoMemory) {
    // A folder left out for lack of memory would not be reported.
    return NotCreated(relative, true, CreateFailure::NoMemory);
  }
  // A folder whose path does not fit (a long name, or one that grew when
  // read as UTF-8) is not made. The tool's way names it, as its files are
  // named; the library's own faces pass over it, as they always have.
  if (resolution == Resolution::TooLong && keepGoing) {
    NotCreated(relative, true, CreateFailure::PathTooLong);
    return true;
  }
  // A folder that does not resolve is not made; its files go to the target.
  if (resolution != Resolution::Resolved) return true;
  if (!platform::NameAllowedHere(table.index.Find(table.folders, folderId).name)) {
    folderMissing[folderId] = 1;
    NotCreated(relative, true, CreateFailure::NameNotHere);
    return true;
  }
  if (!AddSeparator(path)) return true;
  CreateFailure failure = CreateFailure::CannotCreate;
  switch (platform::MakeFolder(path)) {
    case platform::MakeFolderResult::Made:
    case platform::MakeFolderResult::Existed:
      if (observer != nullptr) observer->FolderUnpacked(relative);
      return true;
    case platform::MakeFolderResult::IsLink:
      failure = CreateFailure::LinkStands;
      break;
    case platform::MakeFolderResult::NotFolder:
      failure = CreateFailure::FileStands;
      break;
    case platform::MakeFolderResult::Failed:
      break;
  }
  // Not a reason to stop: its files are reported when they have no place.
  folderMissing[folderId] = 1;
  NotCreated(relative, true, failure);
  return true;
}

bool Extractor::FolderMissing(uint16_t folderId) const {
  return folderId <= folderCount && folderMissing != nullptr && folderMissing[folderId] != 0;
}

bool Extractor::FileBegins(DecodedTable table, const FileRecord& record) {
  skipping = false;
  const RelativeResult named = RelativePath(table, record.folderId, record.name, outputRelative);
  if (named == RelativeResult::NoMemory) return NotCreated("", false, CreateFailure::NoMemory);
  if (filter != nullptr &&
      (named == RelativeResult::TooLong || !filter->TakesFile(outputRelative))) {
    skipping = true;
    return true;
  }
  char path[kPathCapacity];
  CreateFailure failure = CreateFailure::CannotCreate;
  if (!fileFolder.FileFor(table, record, target, FolderMissing(record.folderId), path, &failure)) {
    return FileNotCreated(failure);
  }
  if (!output.Open(path, &failure)) return FileNotCreated(failure);
  outputSize = record.fileSize;
  outputWritten = 0;
  return true;
}

bool Extractor::FileData(const uint8_t* bytes, uint32_t count) {
  if (skipping) return true;
  if (!output.Write(bytes, count)) {
    Abandon();
    return FileNotCreated(CreateFailure::WriteFailed);
  }
  bytesDone += count;
  outputWritten += count;
  return true;
}

bool Extractor::FileEnds() {
  if (skipping) {
    skipping = false;
    return true;
  }
  if (!output.Commit()) {
    const bool going = FileNotCreated(CreateFailure::WriteFailed);
    skipping = false;
    return going;
  }
  if (observer != nullptr) {
    observer->FileUnpacked(outputRelative, outputSize);
    if (observer->Cancelled()) return false;
  }
  return true;
}

}  // namespace rotpack
