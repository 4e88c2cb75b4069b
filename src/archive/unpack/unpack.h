// Unpack: re-creates an archive's folders and files below a target
// directory.
#ifndef ROTPACK_ARCHIVE_UNPACK_UNPACK_H
#define ROTPACK_ARCHIVE_UNPACK_UNPACK_H

#include <rotpack/rotpack.h>
#include <stdint.h>

#include "archive/events/archive_observer.h"
#include "archive/format/member_filter.h"
#include "archive/read/archive_reading.h"
#include "archive/streams/byte_source.h"

namespace rotpack {

class ByteBuffer;

// The text shown for an invalid archive, in Windows-1252.
inline constexpr char kInvalidArchiveMessage[] = "Datei und/oder Passwort ung\xFCltig !!!";

struct UnpackRequest {
  const char* archivePath = nullptr;  // read unless source is given
  ByteSource* source = nullptr;       // an archive already open (a pipe, say)
  const char* targetDirectory = nullptr;
  const char* password = nullptr;
  ArchiveObserver* observer = nullptr;  // may be null
  MemberFilter* filter = nullptr;       // null: every member
  // Whether an invalid archive is reported to the user with the message;
  // the tool reports it itself.
  bool showMessage = true;
  // Whether a file that cannot be created is skipped, unpacking going on,
  // instead of ending it there.
  bool keepGoing = false;
  // Whether a second entry with the path of one made in this call (on a
  // system that ignores letter case, the same path but for case) is
  // refused and reported, instead of replacing the first (the tool's way).
  bool refuseSameNames = false;
  // Threads the call may use. 1: everything on the caller's thread, as the
  // library's own faces do, so that a host sees no thread it did not make.
  unsigned jobs = 1;
  // Whether the old files that replacements free are closed on a thread of
  // the call's own even at jobs 1 (the tool's way: its process is its own),
  // so that what freeing them waits for (the device discarding their
  // blocks, say) overlaps the files made next. With more jobs they always
  // are; at jobs 1 without this, as for the library's own faces, each is
  // freed within the rename over it.
  bool closeBehind = false;
  // Names read in their portable form (the tool's way): every stored name
  // comes out as UTF-8 (archive/name_coding.h). Off, as for the library's
  // own faces: names are used as they are stored.
  bool portableNames = false;
  // Whether every file made is on the disk before Unpack returns 1, and a
  // replacement before it replaces the old file, so that a power cut leaves
  // each file old or new, whole. Off only for scratch space.
  bool durable = true;
};

// What came of an Unpack, beyond its result.
struct UnpackOutcome {
  ReadOutcome read = ReadOutcome::Done;
  bool archiveMissing = false;  // no archive file at the path
  bool cannotOpen = false;      // the archive could not be opened
  // Nothing stopped it: the archive was read to its end, though read may
  // say Refused for what was not made (which keepGoing went past).
  bool readToEnd = false;
  bool notSynced = false;  // what was made could not all be synced
};

// Re-creates the archive's folders and files below the target directory.
// hostRotator: the rotator that gets every call, or null for this library's
// own rotation. Returns 1 when the archive was read to its end without
// finding it invalid and everything taken was created; an invalid archive is
// reported once, after every file is closed, and gives 0.
uint8_t UnpackArchive(ByteBuffer* stagingBuffer, IRotator* hostRotator,
                      const UnpackRequest& request, UnpackOutcome* outcome = nullptr);

}  // namespace rotpack

#endif
