// Walks an archive's plain stream in order (header, folder table, reserved
// word, then file entries each followed by the file's bytes) and turns it
// into events. Bytes in, events out: nothing here touches the disk.
#ifndef ROTPACK_ARCHIVE_FORMAT_ARCHIVE_DECODER_H
#define ROTPACK_ARCHIVE_FORMAT_ARCHIVE_DECODER_H

#include <rotpack/rotpack.h>
#include <stdint.h>

#include "archive/events/decode_events.h"
#include "lists/entry_list.h"
#include "walk/folder_index.h"

namespace rotpack {

class ArchiveDecoder final {
 public:
  enum class State { AwaitHeader, AwaitTable, AwaitTableReserved, AwaitFileEntry, FileData };

  // pending: an empty buffer for the bytes a step waits for. portableNames:
  // names reach the consumer as UTF-8 (archive/name_coding.h), not as they
  // are stored; one too long for a record then comes cut to its full length,
  // which no path holds.
  ArchiveDecoder(IByteBuffer& pending, DecodeEvents& events, bool portableNames = false);
  ArchiveDecoder(const ArchiveDecoder&) = delete;
  ArchiveDecoder& operator=(const ArchiveDecoder&) = delete;

  // Takes the next plain bytes. False once decoding stopped: the archive
  // was found invalid, or a consumer refused an event. Nothing more is taken
  // after that.
  bool Feed(const uint8_t* bytes, uint32_t count);

  // The stream has ended (endedInsideBlock: inside a block). Gives
  // ArchiveEnds when the archive may end here, else Invalid; true for the
  // first. An end at a block boundary is accepted before the first byte (an
  // empty archive) and between file entries, where what is pending is
  // shorter than an entry's fixed part (the zero fill of the last block).
  bool Finish(bool endedInsideBlock);
  // The stream could not be read to its end: Invalid, whatever the state.
  void SourceFailed();

  // Whether decoding stopped because a consumer refused an event (as opposed
  // to an invalid archive).
  bool Refused() const { return refused; }
  bool Stopped() const { return stopped; }

  // After a Finish that accepted the end: the plain bytes left over after
  // the last entry (fewer than an entry's fixed part) when they are not all
  // zero, as the zero fill of the last block is: a file entry whose header
  // was cut. 0 otherwise. The end stays accepted, as Unpack's result holds
  // it; a host that tells its user more says so.
  uint32_t CutEntryBytes() const { return cutEntryBytes; }
  // The plain-stream offset where those bytes begin.
  uint64_t CutEntryOffset() const { return offset; }

 private:
  uint32_t BytesNeeded() const;
  void RunSteps();
  bool StepHeader();
  bool StepTable();
  bool StepTableReserved();
  bool StepFileEntry();
  bool VetArrivedEntries(const uint8_t* table, uint32_t arrived, uint32_t tableLength);
  bool ReadFolderEntries(const uint8_t* table, uint32_t tableLength);
  void FileDataArrived(const uint8_t* bytes, uint32_t count);
  void Fail(InvalidReason reason);
  void Refuse();
  DecodedTable Table() { return DecodedTable{folderTable, folderIndex}; }

  IByteBuffer& pending;
  DecodeEvents& events;
  const bool portableNames;
  EntryList folderTable;
  FolderIndex folderIndex;
  State state = State::AwaitHeader;
  bool stopped = false;
  bool refused = false;
  // Plain bytes taken before those being fed, and up to the pending ones.
  uint64_t fedBytes = 0;
  uint64_t offset = 0;  // of the first pending byte

  // How far VetArrivedEntries has come through the table.
  uint32_t vettedBytes = 0;
  int32_t vettedEntries = 0;

  uint32_t dataLacks = 0;  // of the file whose data is arriving
  uint32_t cutEntryBytes = 0;
};

}  // namespace rotpack

#endif
