// What one Pack call holds, and the steps of packing one file that the
// caller's thread takes both when it packs alone and when workers read ahead
// of it (read_ahead.h): the judging of a listed file, and its entry and data.
// One set of rules for every way of packing.
#ifndef ROTPACK_ARCHIVE_PACK_PACK_CALL_H
#define ROTPACK_ARCHIVE_PACK_PACK_CALL_H

#include <rotpack/rotpack.h>
#include <stdint.h>
#include <string.h>

#include "archive/events/archive_observer.h"
#include "archive/pack/pack_request.h"
#include "archive/pack/source_file.h"
#include "archive/streams/block_writer.h"
#include "base/ref.h"
#include "lists/entry_list.h"
#include "walk/folder_index.h"
#include "walk/kept_files.h"
#include "walk/left_out.h"

namespace rotpack {

// How often, in file data bytes, the observer hears of the bytes done.
inline constexpr uint64_t kReportEvery = 1 << 20;

// What one Pack call holds, released on every path. It hears what the walk
// leaves out, and tells the observer by paths relative to the source.
struct PackCall final : WalkObserver {
  const PackRequest& request;
  ArchiveObserver* observer;
  bool sourceIsDirectory = false;
  // Bytes of the source path in every path built from it, separator
  // included: what is left is the path relative to the source.
  size_t sourcePrefix = 0;
  EntryList folderTable;
  FolderIndex folderIndex;
  // The files the tree scan saw, kept for packing within a budget.
  KeptFiles kept;
  // With portable names, the archive id of every folder by its id in the
  // table: 0 for a folder left out (its name is not UTF-8, or it lies in
  // such a folder), the others numbered on without gaps. Null when no
  // folder is left out.
  uint16_t* archiveIds = nullptr;
  Ref<IByteBuffer> tableBuffer;
  BlockWriter* writer = nullptr;
  uint64_t bytesDone = 0;
  uint64_t bytesReported = 0;
  bool cancelled = false;
  bool readFailed = false;  // a source file's reading failed part way
  // Where the archive is written until it is whole; empty when it is
  // written in place.
  char tempPath[kPathCapacity] = {};
  // The archive being written, and the file it replaces.
  SourceChecks checks;

  explicit PackCall(const PackRequest& packRequest)
      : request(packRequest), observer(packRequest.observer), kept(packRequest.keptNamesBudget) {
    checks.tempPath = tempPath;
  }
  PackCall(const PackCall&) = delete;
  PackCall& operator=(const PackCall&) = delete;
  ~PackCall() { delete[] archiveIds; }

  bool FolderLeftOut(int32_t folderId) const {
    return archiveIds != nullptr && folderId > 0 && archiveIds[folderId] == 0;
  }
  uint16_t ArchiveId(int32_t folderId) const {
    return archiveIds != nullptr ? archiveIds[folderId] : static_cast<uint16_t>(folderId);
  }

  const char* Relative(const char* path) const {
    const size_t length = strlen(path);
    return length >= sourcePrefix ? path + sourcePrefix : path + length;
  }
  void LeftOut(const char* path, bool isFolder, LeftOutReason reason) override {
    if (observer != nullptr) observer->LeftOut(Relative(path), isFolder, reason);
  }
  WalkObserver* Walk() { return observer != nullptr ? this : nullptr; }
  // Tells the observer of the bytes done; false once it asked to stop.
  bool Progress(bool force) {
    if (observer == nullptr) return true;
    if (force || bytesDone - bytesReported >= kReportEvery) {
      bytesReported = bytesDone;
      observer->BytesDone(bytesDone);
      if (observer->Cancelled()) cancelled = true;
    }
    return !cancelled;
  }
};

// Why a listed file gets no entry before it is even opened.
enum class FileVerdict { Take, PathTooLong, RefusedName, NotUtf8 };

// Builds the file's path from its folder's and judges its name.
FileVerdict JudgeFile(const PackCall& call, const char* folderPath, const FileRecord& record,
                      char (&filePath)[kPathCapacity]);
// The path, relative to the source, under which a file judged not to be
// taken is reported.
void ShownPath(const PackCall& call, const char* folderPath, const char* filePath,
               const FileRecord& record, FileVerdict verdict, char (&shown)[2 * kPathCapacity]);
LeftOutReason LeftOutReasonOfVerdict(FileVerdict verdict);

// Streams one file's entry and data from its feed, and tells the observer
// what came of it. False when the file could not be opened for lack of
// memory: the archive would miss a file that is there.
bool PackFile(PackCall& call, const char* path, const FileRecord& record, FileFeed& feed);

}  // namespace rotpack

#endif
