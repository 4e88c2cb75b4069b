// A file being unpacked, made in a folder held open. A name taken to be free
// is written where no one sees it (an unnamed file on Linux, a temporary
// name beside it on Windows) and named only once complete, so that a stop
// (or a kill) never leaves a short file under its name. Where the file
// system has no unnamed files the file is created under its name at once,
// and a stop or a failed write removes it again. A name that a file (or a
// link) already holds, found before the file is written or only when it is
// named, is given a file beside it under a temporary name that is renamed
// over it once complete, so that an existing file is never written through,
// never through a link, and never left damaged; a folder, a device or a
// file another program holds there is left as it is.
#ifndef ROTPACK_ARCHIVE_UNPACK_OUTPUT_FILE_H
#define ROTPACK_ARCHIVE_UNPACK_OUTPUT_FILE_H

#include <stdint.h>

#include "archive/events/archive_observer.h"
#include "archive/unpack/entry_outcome.h"
#include "archive/unpack/old_file_closer.h"
#include "base/limits.h"
#include "platform/platform.h"

namespace rotpack {

// How a file is made durable when it is committed, so that a power cut
// never leaves a replaced file, or one told as unpacked, short.
struct Durability {
  bool replacements = false;  // synced before the rename over the old file
  bool newFiles = false;      // synced before they are closed
  bool early = false;         // write-back begins while they are written
  // Replacements are closed unsynced beside their names, to be synced and
  // renamed in a round (ReplacementRound), where Commit is given a place.
  bool replacementsWait = false;
};

// Where a replacement waits for its round, asked of Commit's caller only
// once the file is known to be one (found taken before it was written, or
// only as it is named).
class PlaceMaker {
 public:
  // A place with its folder held; null when none can be had, and the file
  // is then renamed over its name at once.
  virtual WaitingReplacement* MakePlace() = 0;

 protected:
  ~PlaceMaker() = default;
};

// What a rename of a written file over name in folder (or the link of an
// unnamed one into it) that failed with the system's error is told as: what
// stands there now where that is why (a folder, say), else the system's
// reason.
CreateFailure RenameFailure(platform::Folder* folder, const char* name, int error,
                            int* systemError);

class OutputFile final {
 public:
  OutputFile() = default;
  ~OutputFile() { Abandon(false); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates name in folder, which stays open until the file is committed
  // or abandoned. False with the reason when it cannot be created. The
  // name is looked at first only where the last one was taken, and never
  // with madeHere: the folder was made by this unpack, so its names are
  // free but for what came to stand there meanwhile (which Commit meets).
  bool Open(platform::Folder* folder, const char* name, CreateFailure* failure,
            bool madeHere = false);
  bool Write(const uint8_t* bytes, uint32_t count) {
    if (platform::WriteBytes(file, bytes, count)) return true;
    systemError = platform::LastSystemError();
    return false;
  }
  // Closes the complete file under its name. False when it cannot be, with
  // the reason in *failure when given (and the system's in SystemError). A
  // name found taken only now is treated as one found before writing: what
  // may be replaced is, by a rename; anything else is the failure. Where
  // replacements wait, a replacement is closed beside its name to wait for
  // its rename in the place that places makes for it; Waited then says so.
  bool Commit(CreateFailure* failure = nullptr, PlaceMaker* places = nullptr);
  // Whether the last Commit left the file waiting for its rename.
  bool Waited() const { return waited; }
  // Closes an incomplete file. A replacement is dropped and the old file
  // stays. A new one keeps what it holds under its name with keepNew (the
  // archive was cut there), and is dropped without. True when a short file
  // is left under the name.
  bool Abandon(bool keepNew);
  // Applies to every file opened from now on.
  void SetDurability(const Durability& wanted) { durability = wanted; }
  // Old files replaced from now on are closed through with (until then,
  // each at once: OldFileCloser::AtOnce).
  void CloseOldWith(OldFileCloser* with) { closer = with; }
  // Whether the file being written replaces one.
  bool Replacing() const { return replacing; }
  bool IsOpen() const { return file != nullptr; }
  // The system's code for the failure of the last Open, Write or Commit
  // that failed (0: none known).
  int SystemError() const { return systemError; }
  // After Abandon kept nothing: whether that was because what stood at the
  // name may not be replaced (a folder, say), and why, as Open or Commit
  // would have told it.
  bool Refused(CreateFailure* failure) const {
    if (refused) *failure = refusal;
    return refused;
  }
  // Whether the last name was taken, so that the next is looked at before
  // its file is written; carried from one file to the next where the
  // OutputFile is not.
  bool ExpectsTaken() const { return expectTaken; }
  void ExpectTaken(bool taken) { expectTaken = taken; }
  // The file being written, until it is committed or abandoned.
  platform::File* Handle() const { return file; }

 private:
  // What stands at the name, a file or a link, is replaced; anything else
  // is told as the failure.
  bool OpenReplacing(platform::EntryKind standing, CreateFailure* failure);
  // Whether what stands at the name may be replaced; else the failure that
  // tells why not.
  bool Replaceable(platform::EntryKind standing, CreateFailure* failure);
  // The unnamed file found its name taken: it is named beside it, to be
  // renamed over it, if what stands there may be replaced.
  bool NameBeside(CreateFailure* failure);
  // Closes a replacement to wait for a round; false when it stays to be
  // committed the usual way.
  bool CloseToWait(PlaceMaker* places, CreateFailure* failure, bool* closed);

  platform::File* file = nullptr;
  platform::Folder* folder = nullptr;
  OldFileCloser* closer = &OldFileCloser::AtOnce();
  platform::KeptFile old;  // the file at the name, kept open by the check
  Durability durability;
  bool replacing = false;
  bool unnamed = false;      // no one sees it until it is linked in
  bool expectTaken = false;  // the last name opened was taken
  int systemError = 0;
  bool refused = false;
  CreateFailure refusal = CreateFailure::CannotCreate;
  bool waited = false;
  char finalName[kPathCapacity] = {};
  char writtenName[kPathCapacity] = {};
};

}  // namespace rotpack

#endif
