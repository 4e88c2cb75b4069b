#include "archive/pack/pack.h"

#include <string.h>

#include <new>
#include <optional>

#include "archive/format/archive_format.h"
#include "archive/format/name_coding.h"
#include "archive/pack/pack_call.h"
#include "archive/pack/read_ahead.h"
#include "archive/pack/source_file.h"
#include "archive/pack/walk_ahead.h"
#include "archive/streams/batch_block_writer.h"
#include "archive/streams/host_block_writer.h"
#include "base/ref.h"
#include "buffer/byte_buffer.h"
#include "lists/entry_list.h"
#include "platform/platform.h"
#include "scramble/key_stream.h"
#include "walk/list_folder_files.h"
#include "walk/path_builder.h"
#include "walk/resolve_folder_path.h"
#include "walk/scan_folder_tree.h"

namespace rotpack {

namespace {

// The bytes a name is stored as: as the file system gave it, or in its
// portable form. False for a name portable names cannot carry.
bool ArchiveName(const PackCall& call, const char* name, uint8_t (&stored)[kNameCapacity],
                 size_t* storedLength) {
  const size_t length = strnlen(name, kNameCapacity);
  if (call.request.portableNames) {
    return StoreName(name, length, stored, storedLength) == StoreResult::Stored;
  }
  memcpy(stored, name, length);
  *storedLength = length;
  return true;
}

// With portable names, leaves out every folder whose name is not UTF-8 (and
// everything below it), telling the observer of each once. False without
// memory for the new ids.
bool LeaveOutForeignFolders(PackCall& call) {
  EntryList& table = call.folderTable;
  const int32_t count = table.GetCount();
  bool any = false;
  for (int32_t position = 0; position < count && !any; ++position) {
    const char* name = table.GetAt(position)->folder.name;
    any = !IsValidUtf8(reinterpret_cast<const uint8_t*>(name), strnlen(name, kNameCapacity));
  }
  if (!any) return true;
  call.archiveIds = new (std::nothrow) uint16_t[static_cast<size_t>(count) + 1]();
  if (call.archiveIds == nullptr) return false;
  uint16_t next = 0;
  for (int32_t folderId = 1; folderId <= count; ++folderId) {
    const FolderRecord& record = call.folderIndex.Find(table, folderId);
    if (call.FolderLeftOut(record.parentId)) continue;
    if (IsValidUtf8(reinterpret_cast<const uint8_t*>(record.name),
                    strnlen(record.name, kNameCapacity))) {
      call.archiveIds[folderId] = ++next;
      continue;
    }
    char parentPath[kPathCapacity];
    CopyPath(parentPath, call.request.sourcePath);
    AddSeparator(parentPath);
    if (ResolveRelative(parentPath, table, record.parentId, &call.folderIndex) ==
        Resolution::NoMemory) {
      return false;
    }
    ReportLeftOut(call.Walk(), parentPath, record.name, true, LeftOutReason::NotUtf8);
  }
  return true;
}

// Serialises the folder table as the archive's folder entries. False when a
// byte could not be kept: such a table would not describe the tree.
bool SerializeFolderTable(const PackCall& call, EntryList& folderTable, IByteBuffer& out) {
  const int32_t count = folderTable.GetCount();
  for (int32_t position = 0; position < count; ++position) {
    const FolderRecord& record = folderTable.GetAt(position)->folder;
    if (call.FolderLeftOut(record.folderId)) continue;
    uint8_t name[kNameCapacity];
    size_t nameLength = 0;
    if (!ArchiveName(call, record.name, name, &nameLength)) return false;
    if (nameLength == 0 || nameLength > kMaxNameLength) return false;
    uint8_t fixed[kFolderEntryFixedBytes];
    EncodeFolderEntryFixed(
        fixed, FolderEntryFixed{call.ArchiveId(record.parentId), call.ArchiveId(record.folderId),
                                static_cast<uint16_t>(nameLength)});
    if (!out.Append(fixed, sizeof fixed, 0)) return false;
    if (!out.Append(name, static_cast<uint32_t>(nameLength), 0)) return false;
  }
  return true;
}

// Tells the observer of every folder in the table, by its relative path.
bool ReportFolders(PackCall& call) {
  if (call.observer == nullptr) return true;
  const int32_t count = call.folderTable.GetCount();
  for (int32_t folderId = 1; folderId <= count; ++folderId) {
    if (call.FolderLeftOut(folderId)) continue;
    char path[kPathCapacity] = "\\";
    const Resolution resolution =
        ResolveRelative(path, call.folderTable, folderId, &call.folderIndex);
    if (resolution == Resolution::NoMemory) return false;
    if (resolution == Resolution::Resolved) call.observer->FolderPacked(path + 1);
  }
  return true;
}

// Moves up to size bytes of the file into the writer; returns how many came,
// fewer only when the file ended early or reading failed.
uint64_t CopyFileData(PackCall& call, FileFeed& feed, uint64_t size) {
  BlockWriter& writer = *call.writer;
  uint64_t done = 0;
  while (done < size) {
    uint32_t room = 0;
    uint8_t* into = writer.Room(&room);
    const uint32_t want = size - done < room ? static_cast<uint32_t>(size - done) : room;
    const uint32_t got = feed.Read(into, want);
    writer.Commit(got);
    done += got;
    call.bytesDone += got;
    if (got < want) break;
    if (!call.Progress(false)) break;
  }
  return done;
}

// Streams the entries of every file of the folder with the given id, on the
// caller's thread alone. False when memory ran out.
bool PackFolderFiles(PackCall& call, int32_t folderId) {
  char folderPath[kPathCapacity];
  int32_t count = 0;
  if (!ListFolder(call, folderId, folderPath, call.Walk(), &count)) return false;
  for (int32_t position = 0; position < count && !call.cancelled; ++position) {
    const FileRecord& record = call.fileList.GetAt(position)->file;
    char filePath[kPathCapacity];
    const FileVerdict verdict = JudgeFile(call, folderPath, record, filePath);
    if (verdict != FileVerdict::Take) {
      if (call.observer != nullptr) {
        char shown[2 * kPathCapacity];
        ShownPath(call, folderPath, filePath, record, verdict, shown);
        call.observer->LeftOut(shown, false, ReasonOf(verdict));
      }
      continue;
    }
    InlineFeed feed(call.checks, filePath);
    if (!PackFile(call, filePath, record, feed)) return false;
    if (!call.Progress(false)) break;
  }
  return true;
}

uint8_t Fail(PackOutcome* outcome, PackOutcome why) {
  *outcome = why;
  return 0;
}

}  // namespace

// Builds the file's path from its folder's and judges its name.
FileVerdict JudgeFile(const PackCall& call, const char* folderPath, const FileRecord& record,
                      char (&filePath)[kPathCapacity]) {
  CopyPath(filePath, folderPath);
  if (call.sourceIsDirectory && !JoinPath(filePath, record.name)) return FileVerdict::PathTooLong;
  // A name that Unpack would refuse (a POSIX name may hold a colon) would end
  // the unpacking of the whole archive there: such a file gets no entry.
  if (!IsSingleComponent(record.name)) return FileVerdict::RefusedName;
  uint8_t stored[kNameCapacity];
  size_t nameLength = 0;
  if (!ArchiveName(call, record.name, stored, &nameLength)) return FileVerdict::NotUtf8;
  if (nameLength == 0 || nameLength > kMaxNameLength) return FileVerdict::RefusedName;
  return FileVerdict::Take;
}

// The path, relative to the source, under which a file judged not to be
// taken is reported.
void ShownPath(const PackCall& call, const char* folderPath, const char* filePath,
               const FileRecord& record, FileVerdict verdict, char (&shown)[2 * kPathCapacity]) {
  if (verdict != FileVerdict::PathTooLong) {
    CopyPath(shown, call.Relative(filePath));
    return;
  }
  CopyPath(shown, call.Relative(folderPath));
  if (!JoinPath(shown, record.name)) CopyPath(shown, record.name);
}

LeftOutReason ReasonOf(FileVerdict verdict) {
  switch (verdict) {
    case FileVerdict::PathTooLong:
      return LeftOutReason::PathTooLong;
    case FileVerdict::NotUtf8:
      return LeftOutReason::NotUtf8;
    default:
      return LeftOutReason::RefusedName;
  }
}

// Streams one file's entry and data from its feed. A file that cannot be
// opened, or whose size does not fit the entry, gets no entry. The entry
// always carries exactly its size field's bytes: a file that ends early is
// completed with zero bytes, one that grew contributes only what was
// announced; both are reported. False when the file could not be opened for
// lack of memory: the archive would miss a file that is there.
bool PackFile(PackCall& call, const char* path, const FileRecord& record, FileFeed& feed) {
  const SourceLook look = feed.Look();
  if (look.status == LookStatus::NoMemory) return false;
  if (look.status == LookStatus::LeftOut) {
    call.LeftOut(path, false, look.reason);
    return true;
  }
  const uint64_t size = look.size;
  if (call.request.dryRun) {
    feed.End(false);
    if (call.observer != nullptr) call.observer->FilePacked(call.Relative(path), size);
    return true;
  }
  // JudgeFile took the name, so it has a stored form.
  uint8_t name[kNameCapacity];
  size_t nameLength = 0;
  ArchiveName(call, record.name, name, &nameLength);
  uint8_t fixed[kFileEntryFixedBytes];
  EncodeFileEntryFixed(
      fixed, FileEntryFixed{call.ArchiveId(record.folderId), static_cast<uint16_t>(nameLength),
                            static_cast<uint32_t>(size)});
  call.writer->Put(fixed, sizeof fixed);
  call.writer->Put(name, static_cast<uint32_t>(nameLength));
  const uint64_t read = CopyFileData(call, feed, size);
  if (read < size) call.writer->PutZeros(size - read);
  const SourceEnd end = feed.End(read == size);
  const bool changed = read < size ? !call.cancelled : end.grew;
  if (end.failed) {
    // Its entry holds zero bytes where its data should be.
    call.LeftOut(path, false, LeftOutReason::ReadFailed);
    if (!call.request.keepGoing) call.readFailed = true;
  } else if (changed) {
    call.LeftOut(path, false, LeftOutReason::ChangedWhileRead);
  }
  if (call.observer != nullptr) call.observer->FilePacked(call.Relative(path), size);
  return true;
}

// Lists the files of the folder with the given id into the call's file list
// and its path into folderPath; the count listed, 0 for a folder that is
// skipped. False when memory ran out: a folder or file that is there would
// be missing.
bool ListFolder(PackCall& call, int32_t folderId, char (&folderPath)[kPathCapacity],
                WalkObserver* walk, int32_t* count) {
  *count = 0;
  if (!CopyPath(folderPath, call.request.sourcePath)) return true;
  if (call.sourceIsDirectory && !AddSeparator(folderPath)) return true;
  // A folder that held no files when the tree was scanned is not listed
  // again: listing costs a second enumeration of every folder.
  if (call.sourceIsDirectory && call.filesSeen[folderId] == 0) return true;
  if (call.FolderLeftOut(folderId)) return true;
  bool noMemory = false;
  if (folderId == 0) {
    // A failed listing may leave the previous folder's list in place.
    if (!ListFolderFiles(folderPath, &call.fileList, 0, &call.folderTable, nullptr, &noMemory,
                         walk)) {
      return !noMemory;
    }
  } else {
    // The root was found to be a directory; every folder below it is listed
    // through the path its record gives.
    const Resolution resolution =
        ResolveRelative(folderPath, call.folderTable, folderId, &call.folderIndex);
    if (resolution != Resolution::Resolved) return resolution != Resolution::NoMemory;
    if (!ListDirectoryFiles(folderPath, &call.fileList, folderId, &noMemory, walk)) {
      return !noMemory;
    }
  }
  *count = call.fileList.GetCount();
  return true;
}

uint8_t PackArchive(ByteBuffer* stagingBuffer, IRotator* hostRotator, const PackRequest& request,
                    PackOutcome* outcome) {
  PackOutcome ignored;
  if (outcome == nullptr) outcome = &ignored;
  *outcome = PackOutcome::NoSource;
  const char* sourcePath = request.sourcePath;
  const char* archivePath = request.archivePath;
  const char* password = request.password;
  if (password == nullptr || stagingBuffer == nullptr) return 0;
  // An empty password has no key byte to cut the stream with.
  if (password[0] == '\0' || sourcePath == nullptr) return 0;
  if (request.sink == nullptr && archivePath == nullptr) return 0;
  stagingBuffer->Clear();

  const platform::PathKind kind = platform::QueryPath(sourcePath);
  if (kind == platform::PathKind::Missing) return Fail(outcome, PackOutcome::NoSource);

  PackCall call(request);
  call.sourceIsDirectory = kind == platform::PathKind::Directory;
  if (call.sourceIsDirectory) {
    call.sourcePrefix = strlen(sourcePath);
    if (call.sourcePrefix == 0 || sourcePath[call.sourcePrefix - 1] != '\\') ++call.sourcePrefix;
  } else {
    // A single file is named by its own name.
    const char* name = strrchr(sourcePath, '\\');
    call.sourcePrefix = name != nullptr ? static_cast<size_t>(name + 1 - sourcePath) : 0;
  }
  char scanPath[kPathCapacity];
  if (!CopyPath(scanPath, sourcePath)) return Fail(outcome, PackOutcome::NoSource);
  if (call.sourceIsDirectory) {
    // A tree the folder ids cannot express, or a table cut short for lack
    // of memory, would give an archive that does not hold the tree.
    call.filesSeen = new (std::nothrow) uint8_t[kMaxFolders + 1]();
    if (call.filesSeen == nullptr) return Fail(outcome, PackOutcome::NoMemory);
    if (!ScanFolderTree(scanPath, &call.folderTable, 0, 1, call.filesSeen, call.Walk())) {
      return Fail(outcome, call.folderTable.GetCount() >= kMaxFolders ? PackOutcome::TooManyFolders
                                                                      : PackOutcome::NoMemory);
    }
    if (!call.folderIndex.Build(call.folderTable)) return Fail(outcome, PackOutcome::NoMemory);
    if (request.portableNames && !LeaveOutForeignFolders(call)) {
      return Fail(outcome, PackOutcome::NoMemory);
    }
  } else if (request.sink == nullptr && platform::IsSameFile(sourcePath, archivePath)) {
    // Creating the archive would destroy the file before it is read.
    return Fail(outcome, PackOutcome::SourceIsArchive);
  }

  stagingBuffer->CreateBuffer(IID_MAIN, call.tableBuffer.Out(), 0);
  if (!call.tableBuffer) return Fail(outcome, PackOutcome::NoMemory);
  if (!SerializeFolderTable(call, call.folderTable, *call.tableBuffer.Get())) {
    return Fail(outcome, PackOutcome::NoMemory);
  }

  KeyStream keyStream;
  if (!keyStream.Make(password)) return Fail(outcome, PackOutcome::NoMemory);

  // The writer is readied before the archive exists, so that a failure
  // leaves nothing behind.
  FileSink fileSink(nullptr);
  ByteSink& sink = request.sink != nullptr ? *request.sink : fileSink;
  std::optional<HostBlockWriter> hostWriter;
  std::optional<BatchBlockWriter> batchWriter;
  std::optional<ReadAhead> readAhead;
  if (hostRotator != nullptr) {
    call.writer = &hostWriter.emplace(*stagingBuffer, *hostRotator, keyStream, sink);
  } else {
    call.writer = &batchWriter.emplace(keyStream, sink);
    // More threads than the caller's: files are read ahead by workers, and
    // the archive written behind the rotation. A host's rotator is called on
    // the caller's thread alone, block by block, as it always was.
    if (request.jobs > 1) {
      if (!request.dryRun) batchWriter->WriteBehindThread();
      readAhead.emplace(call.checks, request.dryRun);
    }
  }
  if (!call.writer->Prepare()) return Fail(outcome, PackOutcome::NoMemory);
  if (!ReportFolders(call)) return Fail(outcome, PackOutcome::NoMemory);

  platform::File* archive = nullptr;
  // Written beside the archive path and renamed over it once whole, so that
  // the path holds the old archive or the whole new one, whatever fails and
  // whenever the process dies. A device, FIFO or link the host named is
  // written as it stands: replacing it would change what it is.
  char(&tempPath)[kPathCapacity] = call.tempPath;
  bool replacing = false;
  if (request.sink == nullptr) {
    const platform::EntryKind standing = platform::QueryEntry(archivePath);
    if (standing == platform::EntryKind::Directory) {
      return Fail(outcome, PackOutcome::CannotCreateArchive);
    }
    // Looked at, not opened: an open holds the file without sharing, and
    // another program reading the old archive now would find it held.
    if (standing == platform::EntryKind::File) {
      call.checks.oldArchiveKnown =
          platform::QueryPathIdentity(archivePath, &call.checks.oldArchiveIdentity);
    }
    if (standing == platform::EntryKind::Missing || standing == platform::EntryKind::File) {
      archive = platform::CreateUnseen(archivePath, tempPath);
      replacing = archive != nullptr;
      if (!replacing) tempPath[0] = '\0';
    }
    if (archive == nullptr) archive = platform::CreateForWriting(archivePath);
    if (archive == nullptr) return Fail(outcome, PackOutcome::CannotCreateArchive);
    if (request.durable) platform::WriteBackEarly(archive);
    call.checks.archiveKnown = platform::QueryIdentity(archive, &call.checks.archiveIdentity);
    fileSink.Attach(archive);
  }
  call.writer->Begin();

  uint8_t header[kHeaderFixedBytes];
  EncodeHeader(header);
  call.writer->Put(header, sizeof header);
  const uint32_t tableLength = call.tableBuffer->GetSize();
  uint8_t word[4];
  PutU32(word, tableLength);
  call.writer->Put(word, sizeof word);
  if (tableLength > 0) call.writer->Put(call.tableBuffer->GetData(), tableLength);
  call.tableBuffer->Clear();
  PutU32(word, 0);  // tableReserved
  call.writer->Put(word, sizeof word);

  bool complete = true;
  if (readAhead && readAhead->Start(request.jobs)) {
    complete = PackAhead(call, *readAhead);
    // Every worker ends here, its files closed.
    readAhead.reset();
  } else {
    const int32_t folderCount = call.folderTable.GetCount();
    for (int32_t folderId = 0; complete && !call.cancelled && folderId <= folderCount; ++folderId) {
      complete = PackFolderFiles(call, folderId);
    }
  }
  call.Progress(true);

  call.writer->Finish();
  const bool whole = complete && !call.cancelled && call.writer->Ok() && !call.readFailed;
  bool placed = true;
  bool renameFailed = false;
  if (replacing && whole) {
    // Its bytes reach the disk before the rename, and the rename before
    // success is told.
    const platform::Placement placement =
        platform::PlaceOver(archive, tempPath, archivePath, request.durable);
    placed = placement == platform::Placement::Placed;
    renameFailed = placement == platform::Placement::NotRenamed;
    if (placement == platform::Placement::NotSynced) return Fail(outcome, PackOutcome::NotSynced);
  } else if (replacing) {
    // An archive that misses bytes or files is no archive: the temporary
    // file goes, and whatever stood at the archive path stays as it was.
    // Nothing this call did not make is removed.
    platform::Discard(archive, tempPath);
  } else if (archive != nullptr) {
    // Written in place: a device, or a path no file could be made beside.
    placed = (!request.durable || !whole || platform::SyncFile(archive)) &&
             platform::CloseFile(archive) &&
             (!request.durable || !whole || platform::SyncFolderOf(archivePath));
  }
  if (!whole || !placed) {
    return Fail(outcome, call.cancelled    ? PackOutcome::Cancelled
                         : !complete       ? PackOutcome::NoMemory
                         : call.readFailed ? PackOutcome::ReadFailed
                         : renameFailed    ? PackOutcome::CannotReplace
                                           : PackOutcome::WriteFailed);
  }
  *outcome = PackOutcome::Packed;
  return 1;
}

}  // namespace rotpack
