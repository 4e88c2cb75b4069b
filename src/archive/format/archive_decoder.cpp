/*
 * Parses the plain stream, fed in pieces of any size, into events for a consumer: the header, the
 * folder table, then file entries with their data. Feed gathers in pending just what the current
 * state needs, as BytesNeeded tells it, and RunSteps lets the step methods consume that and move
 * the state on; file data goes straight to the consumer. Fail and Refuse both set stopped, after
 * which nothing more is parsed. Once the input is used up, Finish decides whether the stream ended
 * where an archive may end.
 */
#include "archive/format/archive_decoder.h"

#include <string.h>

#include "archive/format/archive_format.h"
#include "archive/format/name_coding.h"
#include "walk/path_builder.h"

namespace rotpack {

const char* DescribeInvalid(InvalidReason reason) {
  switch (reason) {
    case InvalidReason::BadHeader:
      return "the header does not match (a wrong password, or not an archive)";
    case InvalidReason::TableTooLong:
      return "the folder table is longer than any archive's";
    case InvalidReason::FolderEntryTooLong:
      return "a folder name is longer than 259 bytes";
    case InvalidReason::TooManyFolders:
      return "the folder table holds more than 65535 folders";
    case InvalidReason::FolderEntryPastTable:
      return "a folder entry runs past the end of the folder table";
    case InvalidReason::FileNameTooLong:
      return "a file name is longer than 259 bytes";
    case InvalidReason::BadFileName:
      return "a file name is not a single path component";
    case InvalidReason::EndsInsideBlock:
      return "the archive ends inside a block";
    case InvalidReason::EndsInsideEntry:
      return "the archive ends inside an entry";
    case InvalidReason::EndsInsideData:
      return "the archive ends inside a file's data";
    case InvalidReason::NoMemory:
      return "out of memory";
    case InvalidReason::ReadFailed:
      return "reading the archive failed";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn about a reason without a text.
  return "invalid archive";
}

namespace {

// Puts a record's stored name in its UTF-8 form.
template <typename Record>
void ReadPortable(const uint8_t* stored, Record& record) {
  size_t length = 0;
  ReadName(stored, record.nameLength, record.name, &length);
  // The converted length may differ from the stored one, so callers must advance through the
  // stream by fixed.nameLength, not by this field.
  record.nameLength = static_cast<uint16_t>(length);
}

}  // namespace

ArchiveDecoder::ArchiveDecoder(IByteBuffer& pendingBuffer, DecodeEvents& consumer, bool portable)
    : pending(pendingBuffer), events(consumer), portableNames(portable) {}

// The first reason wins: later calls report nothing. offset moves only when something is consumed,
// so a bad file entry is reported at its first byte, and a bad folder entry at the start of the
// whole table, its length field included.
void ArchiveDecoder::Fail(InvalidReason reason) {
  if (stopped) return;
  stopped = true;
  events.Invalid(reason, offset);
}

// The consumer asked to stop, so no Invalid event is sent; refused tells this apart from a broken
// archive.
void ArchiveDecoder::Refuse() {
  stopped = true;
  refused = true;
}

// Gives the total the current state needs in pending, counting bytes already held. The answer
// grows once the fixed part is there: a file entry with a 5-byte name asks for
// kFileEntryFixedBytes first, then for 5 more. After RunSteps the total must exceed what is held,
// or Feed's subtraction would give zero or wrap.
uint32_t ArchiveDecoder::BytesNeeded() const {
  const uint32_t held = pending.GetSize();
  const uint8_t* front = held > 0 ? pending.GetData() : nullptr;
  switch (state) {
    case State::AwaitHeader: {
      if (held < kHeaderFixedBytes) return kHeaderFixedBytes;
      const uint32_t headerLength = DecodeHeader(front).headerLength;
      return headerLength > kHeaderFixedBytes ? headerLength : kHeaderFixedBytes;
    }
    case State::AwaitTable:
      if (held < kTableLengthBytes || GetU32(front) > kMaxTableLength) return kTableLengthBytes;
      return kTableLengthBytes + GetU32(front);
    case State::AwaitTableReserved:
      return kTableReservedBytes;
    case State::AwaitFileEntry:
      if (held < kFileEntryFixedBytes) return kFileEntryFixedBytes;
      return kFileEntryFixedBytes + DecodeFileEntryFixed(front).nameLength;
    case State::FileData:
      break;
  }
  return 0;
}

void ArchiveDecoder::SourceFailed() { Fail(InvalidReason::ReadFailed); }

bool ArchiveDecoder::Finish(bool endedInsideBlock) {
  if (stopped) return false;
  if (endedInsideBlock) {
    Fail(InvalidReason::EndsInsideBlock);
    return false;
  }
  // An end inside the header, the folder table or an entry is a cut archive
  // or the other cut of a wrong password, never one that Pack wrote.
  const bool mayEnd = state == State::AwaitHeader ? fedBytes == 0
                                                  : state == State::AwaitFileEntry &&
                                                        pending.GetSize() < kFileEntryFixedBytes;
  // A stream with no bytes at all passes as a proper end. Between file entries, fewer bytes than
  // an entry's fixed part may be left over, as the zero fill of the last block leaves some.
  if (!mayEnd) {
    Fail(state == State::FileData ? InvalidReason::EndsInsideData : InvalidReason::EndsInsideEntry);
    return false;
  }
  stopped = true;
  if (state == State::AwaitFileEntry) {
    const uint32_t held = pending.GetSize();
    const uint8_t* left = held > 0 ? pending.GetData() : nullptr;
    for (uint32_t i = 0; i < held; ++i) {
      // One nonzero byte marks all the held bytes as a cut entry: 0, 0, 7 gives 3. Finish still
      // returns true.
      if (left[i] != 0) cutEntryBytes = held;
    }
  }
  events.ArchiveEnds();
  return true;
}

bool ArchiveDecoder::Feed(const uint8_t* bytes, uint32_t count) {
  fedBytes += count;
  while (count > 0 && !stopped) {
    if (state == State::FileData) {
      // Stops at the file's end even within one piece: with 10 bytes lacking and 16 given, 10 go
      // to the consumer and the other 6 start the next entry.
      const uint32_t take = count < dataLacks ? count : dataLacks;
      FileDataArrived(bytes, take);
      bytes += take;
      count -= take;
      continue;
    }
    // Hold only what the waiting step needs, so that file data is never
    // copied into the pending buffer.
    const uint32_t missing = BytesNeeded() - pending.GetSize();
    const uint32_t take = count < missing ? count : missing;
    // Without memory for them the stream would go on with a hole in it.
    if (!pending.Append(bytes, take, 0)) {
      Fail(InvalidReason::NoMemory);
      break;
    }
    bytes += take;
    count -= take;
    RunSteps();
  }
  return !stopped;
}

// Runs steps until one returns false, which means that bytes are missing, file data comes next or
// decoding stopped. True means that the next step may already have what it needs, as after an
// empty table.
void ArchiveDecoder::RunSteps() {
  bool progressed = true;
  while (progressed && !stopped) {
    switch (state) {
      case State::AwaitHeader:
        progressed = StepHeader();
        break;
      case State::AwaitTable:
        progressed = StepTable();
        break;
      case State::AwaitTableReserved:
        progressed = StepTableReserved();
        break;
      case State::AwaitFileEntry:
        progressed = StepFileEntry();
        break;
      case State::FileData:
        progressed = false;
        break;
    }
  }
}

bool ArchiveDecoder::StepHeader() {
  const uint32_t held = pending.GetSize();
  if (held < kHeaderFixedBytes) return false;
  const ArchiveHeader header = DecodeHeader(pending.GetData());
  if (!IsValidHeader(header)) {
    Fail(InvalidReason::BadHeader);
    return false;
  }
  if (held < header.headerLength) return false;
  // headerLength says where the table begins, whatever the header holds.
  pending.Read(nullptr, header.headerLength, 1);
  offset += header.headerLength;
  state = State::AwaitTable;
  events.HeaderAccepted();
  return true;
}

bool ArchiveDecoder::StepTable() {
  const uint32_t held = pending.GetSize();
  if (held < kTableLengthBytes) return false;
  const uint32_t tableLength = GetU32(pending.GetData());
  // Checked before more of the table is awaited, so that a wrong length cannot make pending grow
  // to hold it.
  if (tableLength > kMaxTableLength) {
    Fail(InvalidReason::TableTooLong);
    return false;
  }
  if (!VetArrivedEntries(pending.GetData() + kTableLengthBytes, held - kTableLengthBytes,
                         tableLength)) {
    return false;
  }
  if (held < kTableLengthBytes + tableLength) return false;
  if (!ReadFolderEntries(pending.GetData() + kTableLengthBytes, tableLength)) return false;
  pending.Read(nullptr, kTableLengthBytes + tableLength, 1);
  offset += kTableLengthBytes + tableLength;
  // Without memory for the index, paths resolve through the list itself.
  folderIndex.Build(folderTable);
  if (!events.FolderTableRead(Table())) {
    Refuse();
    return false;
  }
  const int32_t count = folderTable.GetCount();
  // Every folder is announced before the first file entry is parsed, so a consumer can have the
  // folders ready when FileBegins comes.
  for (int32_t folderId = 1; folderId <= count; ++folderId) {
    if (!events.FolderEntry(Table(), folderId)) {
      Refuse();
      return false;
    }
  }
  state = State::AwaitTableReserved;
  return true;
}

bool ArchiveDecoder::VetArrivedEntries(const uint8_t* table, uint32_t arrived,
                                       uint32_t tableLength) {
  if (arrived > tableLength) arrived = tableLength;
  // Each look goes on where the last one ended, so that a table arriving
  // block by block is looked at once; impossible entries are refused as
  // they arrive, not once the whole table is there.
  while (vettedBytes + kFolderEntryFixedBytes <= arrived) {
    const FolderEntryFixed fixed = DecodeFolderEntryFixed(table + vettedBytes);
    if (fixed.nameLength > kMaxNameLength) {
      Fail(InvalidReason::FolderEntryTooLong);
      return false;
    }
    if (vettedEntries >= kMaxFolders) {
      Fail(InvalidReason::TooManyFolders);
      return false;
    }
    ++vettedEntries;
    vettedBytes += static_cast<uint32_t>(kFolderEntryFixedBytes) + fixed.nameLength;
  }
  return true;
}

// Entries must fill tableLength exactly.
bool ArchiveDecoder::ReadFolderEntries(const uint8_t* table, uint32_t tableLength) {
  uint32_t used = 0;
  while (used < tableLength) {
    if (tableLength - used < kFolderEntryFixedBytes) {
      Fail(InvalidReason::FolderEntryPastTable);
      return false;
    }
    const FolderEntryFixed fixed = DecodeFolderEntryFixed(table + used);
    if (fixed.nameLength > kMaxNameLength) {
      Fail(InvalidReason::FolderEntryTooLong);
      return false;
    }
    // Subtracting in this order cannot wrap, since the check above ensured room for the fixed
    // part. With 3 bytes left behind it, a 4-byte name is refused.
    if (tableLength - used - kFolderEntryFixedBytes < fixed.nameLength) {
      Fail(InvalidReason::FolderEntryPastTable);
      return false;
    }
    if (folderTable.GetCount() >= kMaxFolders) {
      Fail(InvalidReason::TooManyFolders);
      return false;
    }
    FolderRecord record{};
    record.parentId = fixed.parentId;
    record.folderId = fixed.folderId;
    record.nameLength = fixed.nameLength;
    memcpy(record.name, table + used + kFolderEntryFixedBytes, fixed.nameLength);
    if (portableNames) ReadPortable(table + used + kFolderEntryFixedBytes, record);
    // A table missing a record would put every later folder elsewhere.
    if (!folderTable.AddFolder(record)) {
      Fail(InvalidReason::NoMemory);
      return false;
    }
    used += static_cast<uint32_t>(kFolderEntryFixedBytes) + fixed.nameLength;
  }
  return true;
}

bool ArchiveDecoder::StepTableReserved() {
  if (pending.GetSize() < kTableReservedBytes) return false;
  // The reserved bytes are skipped whatever they hold.
  pending.Read(nullptr, kTableReservedBytes, 1);
  offset += kTableReservedBytes;
  state = State::AwaitFileEntry;
  return true;
}

bool ArchiveDecoder::StepFileEntry() {
  const uint32_t held = pending.GetSize();
  if (held < kFileEntryFixedBytes) return false;
  const FileEntryFixed fixed = DecodeFileEntryFixed(pending.GetData());
  if (fixed.nameLength > kMaxNameLength) {
    Fail(InvalidReason::FileNameTooLong);
    return false;
  }
  if (held < kFileEntryFixedBytes + fixed.nameLength) return false;
  // Zeroing supplies the terminator that strlen relies on below, so name must have room for
  // kMaxNameLength bytes and one more.
  FileRecord record{};
  record.folderId = fixed.folderId;
  record.nameLength = fixed.nameLength;
  record.fileSize = fixed.fileSize;
  memcpy(record.name, pending.GetData() + kFileEntryFixedBytes, fixed.nameLength);
  // Only a plain name below its folder: never "..", a separator, a drive,
  // or a name cut short by a zero byte.
  if (!IsSingleComponent(record.name) || strlen(record.name) != record.nameLength) {
    Fail(InvalidReason::BadFileName);
    return false;
  }
  if (portableNames) ReadPortable(pending.GetData() + kFileEntryFixedBytes, record);
  const uint32_t entryBytes = static_cast<uint32_t>(kFileEntryFixedBytes) + fixed.nameLength;
  pending.Read(nullptr, entryBytes, 1);
  offset += entryBytes;
  if (!events.FileBegins(Table(), record)) {
    Refuse();
    return false;
  }
  dataLacks = record.fileSize;
  if (dataLacks > 0) {
    state = State::FileData;
    return false;
  }
  // An empty file gets no FileData call and ends at once. The state stays AwaitFileEntry, and true
  // lets RunSteps try the next entry.
  if (!events.FileEnds()) {
    Refuse();
    return false;
  }
  return true;
}

// count must not exceed dataLacks, or the subtraction would wrap; Feed cuts each piece to fit. The
// offset counts the piece even when the consumer refuses it.
void ArchiveDecoder::FileDataArrived(const uint8_t* bytes, uint32_t count) {
  offset += count;
  if (!events.FileData(bytes, count)) {
    Refuse();
    return;
  }
  dataLacks -= count;
  if (dataLacks > 0) return;
  state = State::AwaitFileEntry;
  if (!events.FileEnds()) Refuse();
}

}  // namespace rotpack
