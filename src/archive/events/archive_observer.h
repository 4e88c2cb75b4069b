// What Pack and Unpack tell a host that asks: each folder and file done,
// each one left out or not created with its reason, and the bytes done. The
// library's own faces pass no observer; the tool shows these to its user.
// Paths are relative to the source or target, with backslashes.
#ifndef ROTPACK_ARCHIVE_EVENTS_ARCHIVE_OBSERVER_H
#define ROTPACK_ARCHIVE_EVENTS_ARCHIVE_OBSERVER_H

#include <stdint.h>

#include "archive/events/decode_events.h"
#include "walk/left_out.h"

namespace rotpack {

// Why a file or folder of an archive was not created below the target.
enum class CreateFailure : uint8_t {
  NoPlace,       // its folder was not made, or its path does not resolve
  PathTooLong,   // its path would not fit 260 bytes
  FolderStands,  // a folder of that name stands where the file goes
  LinkStands,    // a link stands where the folder goes; never followed
  OtherStands,   // a device, FIFO or socket stands there
  FileStands,    // a file stands where the folder goes
  Held,          // the file there is held open by another program
  CannotCreate,  // no access, or the file system refuses it
  WriteFailed,   // the disk is full, or writing failed
  NameNotHere,   // this system cannot hold the name (Windows: "con", "x.")
  NoMemory,
  SameName,       // an earlier entry of the archive was made at that path
  FolderChanged,  // a folder on its way was replaced (by a link, say) meanwhile
};

class ArchiveObserver : public WalkObserver {
 public:
  // Packing.
  // Whether the host would hear what a folder tree holds before it is
  // packed: the scan then looks at every file for its size.
  virtual bool WantsTotals() { return false; }
  // Once, when the scan of a folder tree has found everything and before
  // any file is packed: its files and their bytes as they stood then. Files
  // left out later, and files that change meanwhile, make the bytes packed
  // differ.
  virtual void TotalsFound(uint64_t files, uint64_t bytes) {
    (void)files;
    (void)bytes;
  }
  virtual void FolderPacked(const char* path) { (void)path; }
  virtual void FilePacked(const char* path, uint64_t size) {
    (void)path;
    (void)size;
  }
  // path relative to the source; isFolder: with everything below it.
  void LeftOut(const char* path, bool isFolder, LeftOutReason reason) override {
    (void)path;
    (void)isFolder;
    (void)reason;
  }
  // Unpacking.
  virtual void FolderUnpacked(const char* path) { (void)path; }
  virtual void FileUnpacked(const char* path, uint64_t size) {
    (void)path;
    (void)size;
  }
  // A file cut short by the end of the archive or a stop: a new file stays
  // with the bytes that arrived.
  virtual void FileIncomplete(const char* path, uint64_t written, uint64_t size) {
    (void)path;
    (void)written;
    (void)size;
  }
  // systemError: the system's code for why (errno, or GetLastError on
  // Windows); 0 when none is known.
  virtual void NotCreated(const char* path, bool isFolder, CreateFailure failure, int systemError) {
    (void)path;
    (void)isFolder;
    (void)failure;
    (void)systemError;
  }
  virtual void Invalid(InvalidReason reason, uint64_t offset) {
    (void)reason;
    (void)offset;
  }
  // Reading (unpacking, listing): the archive ended at a block boundary
  // after its last whole entry, but the bytes left over there (fewer than a
  // file entry's fixed part) are not all zero, as the last block's fill is:
  // a file entry's header was cut. The read still counts as done, as the
  // library's own faces count it.
  virtual void EntryCutAtEnd(uint64_t offset, uint32_t bytes) {
    (void)offset;
    (void)bytes;
  }
  // Both: bytes of file data done so far, at least once per chunk.
  virtual void BytesDone(uint64_t bytes) { (void)bytes; }
  // Polled between files and chunks: true stops the work as a failure.
  virtual bool Cancelled() { return false; }

 protected:
  ~ArchiveObserver() = default;
};

}  // namespace rotpack

#endif
