// Walks the plain stream of an archive in order: header, folder table,
// reserved word, then file entries each followed by the file's bytes. It
// re-creates the folders once the whole table is at hand, and writes each
// file's bytes to a new file as they arrive.
#ifndef ROTPACK_ARCHIVE_PLAIN_STREAM_READER_H
#define ROTPACK_ARCHIVE_PLAIN_STREAM_READER_H

#include <rotpack/rotpack.h>
#include <stdint.h>

#include "lists/entry_list.h"
#include "platform/platform.h"
#include "walk/path_builder.h"
#include "walk/resolve_folder_path.h"

namespace rotpack {

class PlainStreamReader final {
 public:
  enum class State { AwaitHeader, AwaitTable, AwaitTableReserved, AwaitFileEntry, WriteFileData };

  // pending: an empty buffer for the bytes a step waits for. target: the
  // directory that receives everything, or null when its path does not fit a
  // path buffer (nothing can then be created below it).
  PlainStreamReader(IByteBuffer& pending, EntryList& folderTable, const char* target);
  ~PlainStreamReader();
  PlainStreamReader(const PlainStreamReader&) = delete;
  PlainStreamReader& operator=(const PlainStreamReader&) = delete;

  // Takes the next plain bytes. False once the archive was found invalid
  // (or an output file could not be created or written); nothing more is
  // read after that.
  bool Feed(const uint8_t* bytes, uint32_t count);

  // Whether the plain stream may end here: before its first byte (an empty
  // archive), or between file entries, where what is still pending is
  // shorter than an entry's fixed part (the zero fill of the last block).
  // An end inside the header, the folder table or an entry is a cut archive
  // or the other cut of a wrong password, never one that Pack wrote.
  bool MayEndHere() const;

  // Closes the output file still open (an archive that ended inside it).
  void CloseOutput();

 private:
  uint32_t BytesNeeded() const;
  // Runs reader steps until one lacks bytes, the data of a file begins, or
  // the archive is found invalid.
  void RunSteps();
  bool StepHeader();
  bool StepTable();
  bool StepTableReserved();
  bool StepFileEntry();
  // Whether the folder entries that have arrived (the first arrived bytes of
  // the table) could all be held: none with a name longer than a record's,
  // no more than there are ids. Found as they arrive, not once the whole
  // table is there.
  bool VetArrivedEntries(const uint8_t* table, uint32_t arrived, uint32_t tableLength);
  bool ReadFolderEntries(const uint8_t* table, uint32_t tableLength);
  void CreateFolders();
  void OpenOutput(const FileRecord& record);
  void WriteFileData(const uint8_t* bytes, uint32_t count);
  bool FolderPathFor(uint16_t folderId, char* path);

  IByteBuffer& pending;
  EntryList& folderTable;
  FolderIndex folderIndex;
  const char* target;
  State state = State::AwaitHeader;
  bool started = false;  // whether any byte arrived
  bool invalid = false;

  // How far VetArrivedEntries has come through the table.
  uint32_t vettedBytes = 0;
  int32_t vettedEntries = 0;

  platform::File* output = nullptr;
  uint32_t outputLacks = 0;

  // The directory of the last file entry, which the next ones mostly share.
  int32_t cachedFolderId = -1;
  Resolution cachedResolution = Resolution::Unresolvable;
  char cachedFolderPath[kPathCapacity] = {};
};

}  // namespace rotpack

#endif
