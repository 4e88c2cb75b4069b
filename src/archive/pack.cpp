#include "archive/pack.h"

#include <string.h>

#include <new>

#include "archive/archive_format.h"
#include "archive/block_writer.h"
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

// What one Pack call holds, released on every path.
struct PackCall {
  EntryList folderTable;
  FolderIndex folderIndex;
  EntryList fileList;
  // Which folders showed files when the tree was scanned.
  uint8_t* filesSeen = nullptr;
  IByteBuffer* tableBuffer = nullptr;

  PackCall() = default;
  PackCall(const PackCall&) = delete;
  PackCall& operator=(const PackCall&) = delete;
  ~PackCall() {
    if (tableBuffer != nullptr) tableBuffer->Release();
    delete[] filesSeen;
  }
};

// Serialises the folder table as the archive's folder entries. False when a
// byte could not be kept: such a table would not describe the tree.
bool SerializeFolderTable(EntryList& folderTable, IByteBuffer& out) {
  const int32_t count = folderTable.GetCount();
  for (int32_t position = 0; position < count; ++position) {
    const FolderRecord& record = folderTable.GetAt(position)->folder;
    const size_t nameLength = strnlen(record.name, kNameCapacity);
    if (nameLength == 0 || nameLength > kMaxNameLength) return false;
    uint8_t fixed[kFolderEntryFixedBytes];
    EncodeFolderEntryFixed(fixed, FolderEntryFixed{record.parentId, record.folderId,
                                                   static_cast<uint16_t>(nameLength)});
    if (!out.Append(fixed, sizeof fixed, 0)) return false;
    if (!out.Append(reinterpret_cast<const uint8_t*>(record.name),
                    static_cast<uint32_t>(nameLength), 0)) {
      return false;
    }
  }
  return true;
}

// Streams one file's entry and data. A file that cannot be opened, or whose
// size does not fit the entry, gets no entry. The entry always carries
// exactly its size field's bytes: a file that ends early is completed with
// zero bytes, one that grew contributes only what was announced. False when
// the file could not be opened for lack of memory: the archive would miss a
// file that is there.
bool PackFile(const char* path, const FileRecord& record, BlockWriter& writer) {
  // A name that Unpack would refuse (a POSIX name may hold a colon) would end
  // the unpacking of the whole archive there: such a file gets no entry.
  if (!IsSingleComponent(record.name)) return true;
  bool noMemory = false;
  platform::File* file = platform::OpenForReading(path, &noMemory);
  if (file == nullptr) return !noMemory;
  uint64_t size = 0;
  const size_t nameLength = strnlen(record.name, kNameCapacity);
  if (!platform::QuerySize(file, &size) || size > kMaxFileSize || nameLength == 0 ||
      nameLength > kMaxNameLength) {
    platform::CloseFile(file);
    return true;
  }
  uint8_t fixed[kFileEntryFixedBytes];
  EncodeFileEntryFixed(fixed, FileEntryFixed{record.folderId, static_cast<uint16_t>(nameLength),
                                             static_cast<uint32_t>(size)});
  writer.Put(fixed, sizeof fixed);
  writer.Put(reinterpret_cast<const uint8_t*>(record.name), static_cast<uint32_t>(nameLength));
  const uint64_t read = writer.PutFromFile(file, size);
  if (read < size) writer.PutZeros(size - read);
  platform::CloseFile(file);
  return true;
}

// Streams the entries of every file of the folder with the given id. False
// when memory ran out: a folder or file that is there would be missing.
bool PackFolderFiles(PackCall& call, const char* sourcePath, bool sourceIsDirectory,
                     int32_t folderId, BlockWriter& writer) {
  char folderPath[kPathCapacity];
  if (!CopyPath(folderPath, sourcePath)) return true;
  if (sourceIsDirectory && !AddSeparator(folderPath)) return true;
  // A folder that held no files when the tree was scanned is not listed
  // again: listing costs a second enumeration of every folder.
  if (sourceIsDirectory && call.filesSeen[folderId] == 0) return true;
  bool noMemory = false;
  if (folderId == 0) {
    // A failed listing may leave the previous folder's list in place.
    if (!ListFolderFiles(folderPath, &call.fileList, 0, &call.folderTable, nullptr, &noMemory)) {
      return !noMemory;
    }
  } else {
    // The root was found to be a directory; every folder below it is listed
    // through the path its record gives.
    const Resolution resolution =
        ResolveRelative(folderPath, call.folderTable, folderId, &call.folderIndex);
    if (resolution != Resolution::Resolved) return resolution != Resolution::NoMemory;
    if (!ListDirectoryFiles(folderPath, &call.fileList, folderId, &noMemory)) return !noMemory;
  }
  const int32_t count = call.fileList.GetCount();
  for (int32_t position = 0; position < count; ++position) {
    const FileRecord& record = call.fileList.GetAt(position)->file;
    char filePath[kPathCapacity];
    CopyPath(filePath, folderPath);
    if (sourceIsDirectory && !JoinPath(filePath, record.name)) continue;
    if (!PackFile(filePath, record, writer)) return false;
  }
  return true;
}

}  // namespace

uint8_t PackArchive(ByteBuffer* stagingBuffer, IRotator* rotator, bool rotatorIsOwn,
                    const char* sourcePath, const char* archivePath, const char* password) {
  if (password == nullptr || stagingBuffer == nullptr || rotator == nullptr) return 0;
  // An empty password has no key byte to cut the stream with.
  if (password[0] == '\0' || sourcePath == nullptr || archivePath == nullptr) return 0;
  stagingBuffer->Clear();

  const platform::PathKind kind = platform::QueryPath(sourcePath);
  if (kind == platform::PathKind::Missing) return 0;
  const bool sourceIsDirectory = kind == platform::PathKind::Directory;

  PackCall call;
  char scanPath[kPathCapacity];
  if (!CopyPath(scanPath, sourcePath)) return 0;
  if (sourceIsDirectory) {
    // A tree the folder ids cannot express, or a table cut short for lack
    // of memory, would give an archive that does not hold the tree.
    call.filesSeen = new (std::nothrow) uint8_t[kMaxFolders + 1]();
    if (call.filesSeen == nullptr) return 0;
    if (!ScanFolderTree(scanPath, &call.folderTable, 0, 1, call.filesSeen)) return 0;
    if (!call.folderIndex.Build(call.folderTable)) return 0;
  } else if (platform::IsSameFile(sourcePath, archivePath)) {
    // Creating the archive would destroy the file before it is read.
    return 0;
  }

  void* tableBuffer = nullptr;
  stagingBuffer->CreateBuffer(IID_MAIN, &tableBuffer, 0);
  call.tableBuffer = static_cast<IByteBuffer*>(tableBuffer);
  if (call.tableBuffer == nullptr) return 0;
  if (!SerializeFolderTable(call.folderTable, *call.tableBuffer)) return 0;

  KeyStream keyStream;
  if (!keyStream.Make(password)) return 0;
  BlockWriter writer(*stagingBuffer, *rotator, rotatorIsOwn, keyStream);
  if (!writer.Prepare()) return 0;

  platform::File* archive = platform::CreateForWriting(archivePath);
  if (archive == nullptr) return 0;
  writer.Begin(archive);

  uint8_t header[kHeaderFixedBytes];
  EncodeHeader(header);
  writer.Put(header, sizeof header);
  const uint32_t tableLength = call.tableBuffer->GetSize();
  uint8_t word[4];
  PutU32(word, tableLength);
  writer.Put(word, sizeof word);
  if (tableLength > 0) writer.Put(call.tableBuffer->GetData(), tableLength);
  call.tableBuffer->Clear();
  PutU32(word, 0);  // tableReserved
  writer.Put(word, sizeof word);

  const int32_t folderCount = call.folderTable.GetCount();
  bool complete = true;
  for (int32_t folderId = 0; complete && folderId <= folderCount; ++folderId) {
    complete = PackFolderFiles(call, sourcePath, sourceIsDirectory, folderId, writer);
  }

  writer.Finish();
  const bool closed = platform::CloseFile(archive);
  if (!complete || !writer.Ok() || !closed) {
    // An archive that misses bytes or files is no archive; do not leave it
    // behind. RemoveFile takes only a regular file: a device named as the
    // archive path (one that refuses writes, say) stays where it is.
    platform::RemoveFile(archivePath);
    return 0;
  }
  return 1;
}

}  // namespace rotpack
