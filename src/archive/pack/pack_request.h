// What a Pack call is asked to do, and how it ended.
#ifndef ROTPACK_ARCHIVE_PACK_PACK_REQUEST_H
#define ROTPACK_ARCHIVE_PACK_PACK_REQUEST_H

#include "archive/events/archive_observer.h"
#include "archive/streams/byte_sink.h"
#include "walk/kept_files.h"

namespace rotpack {

struct PackRequest {
  const char* sourcePath = nullptr;
  const char* archivePath = nullptr;  // created unless sink is given
  ByteSink* sink = nullptr;           // an output already open (a pipe, say)
  const char* password = nullptr;
  ArchiveObserver* observer = nullptr;  // may be null
  // Only look: every file is opened and sized as for packing, and told to
  // the observer, but no data is read and nothing reaches the sink.
  bool dryRun = false;
  // Whether a file whose reading fails part way is told to the observer
  // (its entry completed with zero bytes) and packing goes on; otherwise
  // Pack fails, since the archive would not hold the file.
  bool keepGoing = false;
  // Threads the call may use. 1: everything on the caller's thread, as the
  // library's own faces do, so that a host sees no thread it did not make.
  unsigned jobs = 1;
  // Names in their portable form (the tool's way): the source's names are
  // taken as UTF-8 and stored in Windows-1252 where they can be, else as
  // UTF-8 (archive/name_coding.h); a name that is not UTF-8 is left out.
  // Off, as for the library's own faces: names are stored as the file
  // system gives them.
  bool portableNames = false;
  // Whether the archive's bytes are on the disk before it replaces what
  // stood at its path, and its folder's entry before Pack returns 1, so
  // that a power cut leaves the old archive or the new one, whole. Off only
  // for scratch space.
  bool durable = true;
  // Bytes of file names the tree scan keeps, so that packing lists no
  // folder twice (walk/kept_files.h); a folder past them is listed again.
  size_t keptNamesBudget = KeptFiles::kDefaultBudget;
};

enum class PackOutcome {
  Packed,
  NoSource,             // the source path names nothing
  SourceIsArchive,      // the single file to pack is the archive path itself
  TooManyFolders,       // more than an archive can hold
  CannotCreateArchive,  // the archive file cannot be created
  WriteFailed,          // writing the archive failed (a full disk, say)
  ReadFailed,           // reading a source file failed part way
  CannotReplace,        // the whole archive could not be renamed into place
  NotSynced,            // it stands in place, but its folder could not be synced
  NoMemory,
  Cancelled,
};

}  // namespace rotpack

#endif
