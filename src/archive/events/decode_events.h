// What the decoder finds in a plain stream, handed to its consumer (the
// extractor, the lister, the member extractor) as it goes.
#ifndef ROTPACK_ARCHIVE_EVENTS_DECODE_EVENTS_H
#define ROTPACK_ARCHIVE_EVENTS_DECODE_EVENTS_H

#include <stdint.h>

#include "lists/entry_list.h"
#include "lists/records.h"
#include "walk/folder_index.h"

namespace rotpack {

// What made an archive invalid.
enum class InvalidReason : uint8_t {
  BadHeader,             // magic or version: a wrong password, mostly
  TableTooLong,          // a tableLength no tree of 65535 folders fills
  FolderEntryTooLong,    // a folder name longer than a record holds
  TooManyFolders,        // more folder entries than there are ids
  FolderEntryPastTable,  // an entry that runs past tableLength
  FileNameTooLong,       // a file name longer than a record holds
  BadFileName,           // not one path component, or cut by a zero byte
  EndsInsideBlock,       // the archive ends inside a block
  EndsInsideEntry,       // it ends inside the header, the table or an entry
  EndsInsideData,        // it ends inside a file's data
  NoMemory,              // bytes that could not be held: a hole in the stream
  ReadFailed,            // reading the archive failed before its end
};

// A short text for each reason, for messages.
const char* DescribeInvalid(InvalidReason reason);

// The folder table as the decoder holds it, for resolving ids to paths.
struct DecodedTable {
  EntryList& folders;
  const FolderIndex& index;
};

class DecodeEvents {
 public:
  // The header was accepted.
  virtual void HeaderAccepted() {}
  // The whole folder table is at hand; then one FolderEntry per folder, by
  // id from 1 up (parents before their subfolders). False stops decoding.
  virtual bool FolderTableRead(DecodedTable table) {
    (void)table;
    return true;
  }
  virtual bool FolderEntry(DecodedTable table, int32_t folderId) = 0;
  // A file entry; its data follows in FileData calls, then FileEnds. False
  // from any of them stops decoding (a file that cannot be created).
  virtual bool FileBegins(DecodedTable table, const FileRecord& record) = 0;
  virtual bool FileData(const uint8_t* bytes, uint32_t count) = 0;
  virtual bool FileEnds() = 0;
  // The stream ended where an archive may end.
  virtual void ArchiveEnds() {}
  // The archive is invalid: why, and the plain-stream offset where it was
  // found. Nothing follows.
  virtual void Invalid(InvalidReason reason, uint64_t offset) {
    (void)reason;
    (void)offset;
  }

 protected:
  ~DecodeEvents() = default;
};

}  // namespace rotpack

#endif
