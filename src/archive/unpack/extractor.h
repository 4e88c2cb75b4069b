// Writes what the decoder finds to the disk: re-creates the folders and files
// of an archive below a target directory (all of them, or the members a
// filter takes), and tells an observer what it made and what it could not.
#ifndef ROTPACK_ARCHIVE_UNPACK_EXTRACTOR_H
#define ROTPACK_ARCHIVE_UNPACK_EXTRACTOR_H

#include <stdint.h>

#include "archive/events/archive_observer.h"
#include "archive/events/decode_events.h"
#include "archive/format/member_filter.h"
#include "archive/unpack/file_folder_path.h"
#include "archive/unpack/output_file.h"
#include "base/limits.h"
#include "walk/resolve_folder_path.h"

namespace rotpack {

class Extractor final : public DecodeEvents {
 public:
  // target: the directory that receives everything, or null when its path
  // does not fit a path buffer (nothing can then be created below it).
  // observer and filter may be null.
  // keepGoing: a file that cannot be created is reported and skipped, and
  // unpacking goes on (the tool's way); otherwise it stops there.
  Extractor(const char* target, ArchiveObserver* observer, MemberFilter* filter,
            bool keepGoing = false);
  ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  bool FolderTableRead(DecodedTable table) override;
  bool FolderEntry(DecodedTable table, int32_t folderId) override;
  bool FileBegins(DecodedTable table, const FileRecord& record) override;
  bool FileData(const uint8_t* bytes, uint32_t count) override;
  bool FileEnds() override;
  void Invalid(InvalidReason reason, uint64_t offset) override;

  // Ends the file still being written (an archive that ended inside it, or
  // a stop): a new file keeps what arrived; a file that replaces one keeps
  // the old one whole.
  void Abandon();

  // File data bytes written so far.
  uint64_t BytesDone() const { return bytesDone; }
  // Whether anything taken could not be made: a folder or a file.
  bool HadFailures() const { return failed; }
  void SetDurability(const Durability& wanted) { output.SetDurability(wanted); }

 private:
  // Whether the folder could not be made, so that its files have no place.
  bool FolderMissing(uint16_t folderId) const;
  bool NotCreated(const char* relative, bool isFolder, CreateFailure failure);
  // A file that cannot be created: stops, or is skipped with keepGoing.
  bool FileNotCreated(CreateFailure failure);

  const char* target;
  ArchiveObserver* observer;
  MemberFilter* filter;
  const bool keepGoing;
  OutputFile output;
  bool skipping = false;  // the current file is not taken
  bool failed = false;
  uint32_t outputSize = 0;
  uint64_t outputWritten = 0;
  char outputRelative[kPathCapacity] = {};
  uint64_t bytesDone = 0;

  // Folders that could not be made; files in them have no place.
  uint8_t* folderMissing = nullptr;
  int32_t folderCount = 0;

  FileFolderPath fileFolder;
};

}  // namespace rotpack

#endif
