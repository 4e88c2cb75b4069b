#include "archive/pack/pack.h"

#include <string.h>

#include <new>
#include <optional>

#include "archive/format/archive_format.h"
#include "archive/format/name_coding.h"
#include "archive/pack/folders_ahead.h"
#include "archive/pack/pack_call.h"
#include "archive/pack/pack_loop.h"
#include "archive/pack/read_ahead.h"
#include "archive/pack/source_file.h"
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

LeftOutReason LeftOutReasonOfVerdict(FileVerdict verdict) {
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

namespace {

// The identity of the folder the archive path lies in; false when it cannot
// be had.
bool ArchiveFolderIdentity(const char* archivePath, platform::FileIdentity* identity) {
  char folder[kPathCapacity];
  if (!CopyPath(folder, archivePath)) return false;
  size_t cut = 0;
  for (size_t i = 0; folder[i] != '\0'; ++i) {
    if (folder[i] == '\\' || folder[i] == '/') cut = i + 1;
  }
  if (cut == 0) {
    CopyPath(folder, ".");
  } else {
    folder[cut] = '\0';
  }
  return platform::QueryPathIdentity(folder, identity);
}

// Whether the request can be carried out at all; nothing is touched otherwise.
bool RequestIsWhole(const ByteBuffer* stagingBuffer, const PackRequest& request) {
  if (request.password == nullptr || stagingBuffer == nullptr) return false;
  // An empty password has no key byte to cut the stream with.
  if (request.password[0] == '\0' || request.sourcePath == nullptr) return false;
  return request.sink != nullptr || request.archivePath != nullptr;
}

// Looks at the source and, for a directory, scans its tree into the folder
// table. Packed on what the call is to hold; *why says otherwise.
bool ScanSource(PackCall& call, platform::PathKind kind, bool withThreads, PackOutcome* why) {
  const PackRequest& request = call.request;
  const char* sourcePath = request.sourcePath;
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
  *why = PackOutcome::NoSource;
  if (!CopyPath(scanPath, sourcePath)) return false;
  if (!call.sourceIsDirectory) {
    // Creating the archive would destroy the file before it is read.
    *why = PackOutcome::SourceIsArchive;
    return request.sink != nullptr || !platform::IsSameFile(sourcePath, request.archivePath);
  }
  // A tree the folder ids cannot express, or a table cut short for lack of
  // memory, would give an archive that does not hold the tree.
  *why = PackOutcome::NoMemory;
  if (!call.kept.Prepare()) return false;
  // The archive is made in its folder after the scan: that folder's listing
  // must show it, to be left out by name, as any other file is judged.
  platform::FileIdentity archiveFolder{};
  if (request.sink == nullptr && ArchiveFolderIdentity(request.archivePath, &archiveFolder)) {
    call.kept.ListAgain(archiveFolder);
  }
  // More threads than the caller's: workers list the folders ahead of the
  // scan, which builds the table as one thread would.
  std::optional<FoldersAhead> ahead;
  FolderListings* listings = nullptr;
  if (withThreads && !ahead.emplace().Start(request.jobs)) ahead.reset();
  if (ahead) listings = &*ahead;
  ScanTotals totals;
  const bool wantsTotals = call.observer != nullptr && call.observer->WantsTotals();
  if (!ScanFolderTree(scanPath, &call.folderTable, 0, 1, &call.kept, call.Walk(), listings,
                      wantsTotals ? &totals : nullptr)) {
    if (call.folderTable.GetCount() >= kMaxFolders) *why = PackOutcome::TooManyFolders;
    return false;
  }
  if (!call.folderIndex.Build(call.folderTable)) return false;
  if (request.portableNames && !LeaveOutForeignFolders(call)) return false;
  if (wantsTotals) call.observer->TotalsFound(totals.files, totals.bytes);
  return true;
}

// The block writer a call writes through, and the read-ahead that feeds it
// when the call has threads: readied before the archive exists, so that a
// failure leaves nothing behind.
struct PackOutput {
  FileSink fileSink{nullptr};
  std::optional<HostBlockWriter> hostWriter;
  std::optional<BatchBlockWriter> batchWriter;
  std::optional<ReadAhead> readAhead;
};

bool ReadyWriter(PackCall& call, ByteBuffer& stagingBuffer, IRotator* hostRotator,
                 KeyStream& keyStream, PackOutput& output) {
  const PackRequest& request = call.request;
  ByteSink& sink = request.sink != nullptr ? *request.sink : output.fileSink;
  if (hostRotator != nullptr) {
    call.writer = &output.hostWriter.emplace(stagingBuffer, *hostRotator, keyStream, sink);
  } else {
    call.writer = &output.batchWriter.emplace(keyStream, sink);
    // More threads than the caller's: files are read ahead by workers, and
    // the archive written behind the rotation. A host's rotator is called on
    // the caller's thread alone, block by block, as it always was.
    if (request.jobs > 1) {
      if (!request.dryRun) output.batchWriter->WriteBehindThread();
      output.readAhead.emplace(call.checks, request.dryRun);
    }
  }
  return call.writer->Prepare();
}

// Where the archive is being written, and whether it replaces what stands
// at the archive path once whole.
struct ArchiveFile {
  platform::File* file = nullptr;
  bool replacing = false;
};

// Creates the archive file, unless the request gave a sink.
bool CreateArchive(PackCall& call, PackOutput& output, ArchiveFile& created) {
  const PackRequest& request = call.request;
  if (request.sink != nullptr) return true;
  const char* archivePath = request.archivePath;
  platform::File*& archive = created.file;
  bool& replacing = created.replacing;
  // Written beside the archive path and renamed over it once whole, so that
  // the path holds the old archive or the whole new one, whatever fails and
  // whenever the process dies. A device, FIFO or link the host named is
  // written as it stands: replacing it would change what it is.
  char(&tempPath)[kPathCapacity] = call.tempPath;
  const platform::EntryKind standing = platform::QueryEntry(archivePath);
  if (standing == platform::EntryKind::Directory) return false;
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
  if (archive == nullptr) return false;
  if (request.durable) platform::WriteBackEarly(archive);
  call.checks.archiveKnown = platform::QueryIdentity(archive, &call.checks.archiveIdentity);
  output.fileSink.Attach(archive);
  return true;
}

// The header, the folder table and the reserved word that lead the stream.
void PutHeaderAndTable(PackCall& call) {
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
}

// Streams every file's entry, from workers reading ahead when the call has
// them and they could be started, else on the caller's thread. False when
// memory ran out.
bool PackEveryFile(PackCall& call, PackOutput& output) {
  if (output.readAhead && output.readAhead->Start(call.request.jobs)) {
    const bool complete = PackFiles(call, *output.readAhead);
    // Every worker ends here, its files closed.
    output.readAhead.reset();
    return complete;
  }
  InlineSupply supply(call.checks);
  return PackFiles(call, supply);
}

// Closes the archive and, when it is whole, puts it in place; otherwise the
// temporary file goes, and whatever stood at the archive path stays as it
// was. Packed, or why not.
PackOutcome CommitArchive(PackCall& call, const ArchiveFile& created, bool complete) {
  const PackRequest& request = call.request;
  platform::File* archive = created.file;
  const bool replacing = created.replacing;
  const char* archivePath = request.archivePath;
  char(&tempPath)[kPathCapacity] = call.tempPath;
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
    if (placement == platform::Placement::NotSynced) return PackOutcome::NotSynced;
  } else if (replacing) {
    // An archive that misses bytes or files is no archive: the temporary
    // file goes, and whatever stood at the archive path stays as it was.
    // Nothing this call did not make is removed.
    platform::Discard(archive, tempPath);
  } else if (archive != nullptr) {
    // Written in place: a device, or a path no file could be made beside.
    // Closed whatever the sync says: a failed sync must not keep it open.
    const bool synced = !request.durable || !whole || platform::SyncFile(archive);
    const bool closed = platform::CloseFile(archive);
    placed =
        synced && closed && (!request.durable || !whole || platform::SyncFolderOf(archivePath));
  }
  if (!whole || !placed) {
    return call.cancelled    ? PackOutcome::Cancelled
           : !complete       ? PackOutcome::NoMemory
           : call.readFailed ? PackOutcome::ReadFailed
           : renameFailed    ? PackOutcome::CannotReplace
                             : PackOutcome::WriteFailed;
  }
  return PackOutcome::Packed;
}

}  // namespace

uint8_t PackArchive(ByteBuffer* stagingBuffer, IRotator* hostRotator, const PackRequest& request,
                    PackOutcome* outcome) {
  PackOutcome ignored;
  if (outcome == nullptr) outcome = &ignored;
  *outcome = PackOutcome::NoSource;
  if (!RequestIsWhole(stagingBuffer, request)) return 0;
  stagingBuffer->Clear();

  const platform::PathKind kind = platform::QueryPath(request.sourcePath);
  if (kind == platform::PathKind::Missing) return Fail(outcome, PackOutcome::NoSource);
  PackCall call(request);
  PackOutcome why = PackOutcome::NoSource;
  // A host's rotator is called on the caller's thread alone, as it always
  // was: such a call starts no threads.
  const bool withThreads = request.jobs > 1 && hostRotator == nullptr;
  if (!ScanSource(call, kind, withThreads, &why)) return Fail(outcome, why);

  stagingBuffer->CreateBuffer(IID_MAIN, call.tableBuffer.Out(), 0);
  if (!call.tableBuffer) return Fail(outcome, PackOutcome::NoMemory);
  if (!SerializeFolderTable(call, call.folderTable, *call.tableBuffer.Get())) {
    return Fail(outcome, PackOutcome::NoMemory);
  }
  KeyStream keyStream;
  if (!keyStream.Make(request.password)) return Fail(outcome, PackOutcome::NoMemory);
  PackOutput output;
  if (!ReadyWriter(call, *stagingBuffer, hostRotator, keyStream, output)) {
    return Fail(outcome, PackOutcome::NoMemory);
  }
  if (!ReportFolders(call)) return Fail(outcome, PackOutcome::NoMemory);

  ArchiveFile archive;
  if (!CreateArchive(call, output, archive)) return Fail(outcome, PackOutcome::CannotCreateArchive);
  call.writer->Begin();
  PutHeaderAndTable(call);
  const bool complete = PackEveryFile(call, output);
  call.Progress(true);
  call.writer->Finish();

  *outcome = CommitArchive(call, archive, complete);
  return *outcome == PackOutcome::Packed ? 1 : 0;
}

}  // namespace rotpack
