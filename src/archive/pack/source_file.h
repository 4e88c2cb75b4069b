// The part of packing a file that touches only the file itself: opening it
// under the checks that decide whether it goes in at all, reading its data,
// and looking at its end. Packing does this inline on the caller's thread,
// or ahead of the writer in worker threads (read_ahead.h); both go through
// these functions, so one set of rules decides what goes in and why not.
#ifndef ROTPACK_ARCHIVE_PACK_SOURCE_FILE_H
#define ROTPACK_ARCHIVE_PACK_SOURCE_FILE_H

#include <stdint.h>

#include "platform/platform.h"
#include "walk/left_out.h"

namespace rotpack {

// What a file is checked against: the archive being written and the one it
// replaces are never packed into it, whatever name the tree reaches them by.
struct SourceChecks {
  const char* tempPath = "";  // where the archive is written; empty in place
  bool archiveKnown = false;
  platform::FileIdentity archiveIdentity{};
  bool oldArchiveKnown = false;
  platform::FileIdentity oldArchiveIdentity{};
};

enum class LookStatus : uint8_t {
  Opened,    // file and size hold what packing needs
  LeftOut,   // reason says why it gets no entry
  NoMemory,  // nothing was opened: the archive would miss a file that is there
};

struct SourceLook {
  LookStatus status = LookStatus::LeftOut;
  LeftOutReason reason = LeftOutReason::CannotOpen;
  platform::File* file = nullptr;  // when Opened
  uint64_t size = 0;
};

// Opens the file at path for packing: held without sharing, its size below
// what an entry can carry, and neither the archive nor the old archive.
// listedRegular: its folder's listing said it is a regular file, which
// stands for the look before opening (platform::OpenListedFile).
SourceLook LookAtSource(const SourceChecks& checks, const char* path, bool listedRegular);

// How reading a file ended, once it is closed.
struct SourceEnd {
  bool grew = false;    // a byte came past the size the entry announces
  bool failed = false;  // a read failed, rather than the file ending
};

// Looks past the announced size when every byte of it came (readAll), and
// whether a read failed; the file stays open.
SourceEnd LookPastEnd(platform::File* file, bool readAll);
// LookPastEnd, then closes the file.
SourceEnd EndSource(platform::File* file, bool readAll);

// One file's look, data and end as the writer takes them, in this order:
// Look once; when Opened, Read until size bytes came or a read comes short;
// End once (also after a dry run's look, without reading).
class FileFeed {
 public:
  // The look's status, reason and size; its file stays the feed's.
  virtual SourceLook Look() = 0;
  // Up to want bytes into into; fewer only when the file ended early or
  // reading failed.
  virtual uint32_t Read(uint8_t* into, uint32_t want) = 0;
  // readAll: every byte of the size came, so the end is looked past.
  virtual SourceEnd End(bool readAll) = 0;

 protected:
  ~FileFeed() = default;
};

// The feed that does the work on the calling thread, as it is asked.
class InlineFeed final : public FileFeed {
 public:
  InlineFeed(const SourceChecks& checks, const char* path, bool listedRegular)
      : checks(checks), path(path), listedRegular(listedRegular) {}
  ~InlineFeed() {
    if (file != nullptr) platform::CloseFile(file);
  }
  InlineFeed(const InlineFeed&) = delete;
  InlineFeed& operator=(const InlineFeed&) = delete;

  SourceLook Look() override;
  uint32_t Read(uint8_t* into, uint32_t want) override;
  SourceEnd End(bool readAll) override;

 private:
  const SourceChecks& checks;
  const char* path;
  const bool listedRegular;
  platform::File* file = nullptr;
};

}  // namespace rotpack

#endif
