#include "archive/plain_stream_reader.h"

#include <string.h>

#include "archive/archive_format.h"
#include "walk/scan_folder_tree.h"

namespace rotpack {

PlainStreamReader::PlainStreamReader(IByteBuffer& pendingBuffer, EntryList& table,
                                     const char* targetDirectory)
    : pending(pendingBuffer), folderTable(table), target(targetDirectory) {}

PlainStreamReader::~PlainStreamReader() { CloseOutput(); }

void PlainStreamReader::CloseOutput() {
  if (output != nullptr) {
    platform::CloseFile(output);
    output = nullptr;
  }
}

uint32_t PlainStreamReader::BytesNeeded() const {
  const uint32_t held = pending.GetSize();
  const uint8_t* front = held > 0 ? pending.GetData() : nullptr;
  switch (state) {
    case State::AwaitHeader: {
      if (held < kHeaderFixedBytes) return kHeaderFixedBytes;
      const uint32_t headerLength = DecodeHeader(front).headerLength;
      return headerLength > kHeaderFixedBytes ? headerLength : kHeaderFixedBytes;
    }
    case State::AwaitTable:
      if (held < kTableLengthBytes || GetU32(front) > kMaxTableLength) return kTableLengthBytes;
      return kTableLengthBytes + GetU32(front);
    case State::AwaitTableReserved:
      return kTableReservedBytes;
    case State::AwaitFileEntry:
      if (held < kFileEntryFixedBytes) return kFileEntryFixedBytes;
      return kFileEntryFixedBytes + DecodeFileEntryFixed(front).nameLength;
    case State::WriteFileData:
      break;
  }
  return 0;
}

bool PlainStreamReader::MayEndHere() const {
  if (state == State::AwaitHeader) return !started;
  return state == State::AwaitFileEntry && pending.GetSize() < kFileEntryFixedBytes;
}

bool PlainStreamReader::Feed(const uint8_t* bytes, uint32_t count) {
  if (count > 0) started = true;
  while (count > 0 && !invalid) {
    if (state == State::WriteFileData) {
      const uint32_t take = count < outputLacks ? count : outputLacks;
      WriteFileData(bytes, take);
      bytes += take;
      count -= take;
      continue;
    }
    // Hold only what the waiting step needs, so that file data is never
    // copied into the pending buffer.
    const uint32_t missing = BytesNeeded() - pending.GetSize();
    const uint32_t take = count < missing ? count : missing;
    // Without memory for them the stream would go on with a hole in it.
    if (!pending.Append(bytes, take, 0)) {
      invalid = true;
      break;
    }
    bytes += take;
    count -= take;
    RunSteps();
  }
  return !invalid;
}

void PlainStreamReader::RunSteps() {
  bool progressed = true;
  while (progressed && !invalid) {
    switch (state) {
      case State::AwaitHeader:
        progressed = StepHeader();
        break;
      case State::AwaitTable:
        progressed = StepTable();
        break;
      case State::AwaitTableReserved:
        progressed = StepTableReserved();
        break;
      case State::AwaitFileEntry:
        progressed = StepFileEntry();
        break;
      case State::WriteFileData:
        progressed = false;
        break;
    }
  }
}

bool PlainStreamReader::StepHeader() {
  const uint32_t held = pending.GetSize();
  if (held < kHeaderFixedBytes) return false;
  const ArchiveHeader header = DecodeHeader(pending.GetData());
  if (!IsValidHeader(header)) {
    invalid = true;
    return false;
  }
  if (held < header.headerLength) return false;
  // headerLength says where the table begins, whatever the header holds.
  pending.Read(nullptr, header.headerLength, 1);
  state = State::AwaitTable;
  return true;
}

bool PlainStreamReader::StepTable() {
  const uint32_t held = pending.GetSize();
  if (held < kTableLengthBytes) return false;
  const uint32_t tableLength = GetU32(pending.GetData());
  if (tableLength > kMaxTableLength) {
    // No tree of 65535 folders fills that much.
    invalid = true;
    return false;
  }
  if (!VetArrivedEntries(pending.GetData() + kTableLengthBytes, held - kTableLengthBytes,
                         tableLength)) {
    invalid = true;
    return false;
  }
  if (held < kTableLengthBytes + tableLength) return false;
  if (!ReadFolderEntries(pending.GetData() + kTableLengthBytes, tableLength)) {
    invalid = true;
    return false;
  }
  pending.Read(nullptr, kTableLengthBytes + tableLength, 1);
  // Without memory for the index, paths resolve through the list itself.
  folderIndex.Build(folderTable);
  CreateFolders();
  state = State::AwaitTableReserved;
  return true;
}

bool PlainStreamReader::VetArrivedEntries(const uint8_t* table, uint32_t arrived,
                                          uint32_t tableLength) {
  if (arrived > tableLength) arrived = tableLength;
  // Each look goes on where the last one ended, so that a table arriving
  // block by block is looked at once.
  while (vettedBytes + kFolderEntryFixedBytes <= arrived) {
    const FolderEntryFixed fixed = DecodeFolderEntryFixed(table + vettedBytes);
    if (fixed.nameLength > kMaxNameLength || vettedEntries >= kMaxFolders) return false;
    ++vettedEntries;
    vettedBytes += static_cast<uint32_t>(kFolderEntryFixedBytes) + fixed.nameLength;
  }
  return true;
}

bool PlainStreamReader::ReadFolderEntries(const uint8_t* table, uint32_t tableLength) {
  uint32_t used = 0;
  while (used < tableLength) {
    if (tableLength - used < kFolderEntryFixedBytes) return false;
    const FolderEntryFixed fixed = DecodeFolderEntryFixed(table + used);
    if (fixed.nameLength > kMaxNameLength) return false;
    if (tableLength - used - kFolderEntryFixedBytes < fixed.nameLength) return false;
    if (folderTable.GetCount() >= kMaxFolders) return false;
    FolderRecord record{};
    record.parentId = fixed.parentId;
    record.folderId = fixed.folderId;
    record.nameLength = fixed.nameLength;
    memcpy(record.name, table + used + kFolderEntryFixedBytes, fixed.nameLength);
    // A table missing a record would put every later folder elsewhere.
    if (!folderTable.AddFolder(record)) return false;
    used += static_cast<uint32_t>(kFolderEntryFixedBytes) + fixed.nameLength;
  }
  return true;
}

void PlainStreamReader::CreateFolders() {
  if (target == nullptr) return;
  const int32_t count = folderTable.GetCount();
  for (int32_t folderId = 1; folderId <= count; ++folderId) {
    char path[kPathCapacity];
    CopyPath(path, target);
    // Parents precede their subfolders, so each parent exists by now.
    const Resolution resolution = ResolveFolderPathFor(path, &folderTable, folderId, &folderIndex);
    if (resolution == Resolution::NoMemory) {
      // A folder left out for lack of memory would not be reported.
      invalid = true;
      return;
    }
    if (resolution != Resolution::Resolved) continue;
    if (!AddSeparator(path)) continue;
    platform::MakeDirectory(path);
  }
}

bool PlainStreamReader::StepTableReserved() {
  if (pending.GetSize() < kTableReservedBytes) return false;
  pending.Read(nullptr, kTableReservedBytes, 1);
  state = State::AwaitFileEntry;
  return true;
}

bool PlainStreamReader::StepFileEntry() {
  const uint32_t held = pending.GetSize();
  if (held < kFileEntryFixedBytes) return false;
  const FileEntryFixed fixed = DecodeFileEntryFixed(pending.GetData());
  if (fixed.nameLength > kMaxNameLength) {
    invalid = true;
    return false;
  }
  if (held < kFileEntryFixedBytes + fixed.nameLength) return false;
  FileRecord record{};
  record.folderId = fixed.folderId;
  record.nameLength = fixed.nameLength;
  record.fileSize = fixed.fileSize;
  memcpy(record.name, pending.GetData() + kFileEntryFixedBytes, fixed.nameLength);
  pending.Read(nullptr, static_cast<uint32_t>(kFileEntryFixedBytes) + fixed.nameLength, 1);
  OpenOutput(record);
  return !invalid && state == State::AwaitFileEntry;
}

bool PlainStreamReader::FolderPathFor(uint16_t folderId, char* path) {
  if (folderId != cachedFolderId) {
    CopyPath(cachedFolderPath, target);
    // An id that cannot be resolved leaves the target directory itself.
    cachedResolution = folderId == 0 ? Resolution::Resolved
                                     : ResolveFolderPathFor(cachedFolderPath, &folderTable,
                                                            folderId, &folderIndex);
    cachedFolderId = folderId;
  }
  // Only a folder that cannot be resolved at all leaves its files in the
  // target directory; one whose path would not fit, or that could not be
  // resolved for lack of memory, has no place for them.
  if (cachedResolution == Resolution::TooLong || cachedResolution == Resolution::NoMemory) {
    return false;
  }
  CopyPath(path, cachedFolderPath);
  return true;
}

void PlainStreamReader::OpenOutput(const FileRecord& record) {
  // Only a plain name below the folder: never "..", a separator, a drive,
  // or a name cut short by a zero byte.
  if (target == nullptr || !IsSingleComponent(record.name) ||
      strlen(record.name) != record.nameLength) {
    invalid = true;
    return;
  }
  char path[kPathCapacity];
  if (!FolderPathFor(record.folderId, path) || !JoinPath(path, record.name)) {
    invalid = true;
    return;
  }
  output = platform::CreateForWriting(path);
  if (output == nullptr) {
    invalid = true;
    return;
  }
  outputLacks = record.fileSize;
  if (outputLacks > 0) {
    state = State::WriteFileData;
    return;
  }
  if (!platform::CloseFile(output)) invalid = true;
  output = nullptr;
}

void PlainStreamReader::WriteFileData(const uint8_t* bytes, uint32_t count) {
  if (!platform::WriteBytes(output, bytes, count)) {
    invalid = true;
    return;
  }
  outputLacks -= count;
  if (outputLacks > 0) return;
  const bool closed = platform::CloseFile(output);
  output = nullptr;
  if (!closed) {
    invalid = true;
    return;
  }
  state = State::AwaitFileEntry;
}

}  // namespace rotpack
