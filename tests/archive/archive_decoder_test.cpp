// The decoder, the lister and the member filter in memory: scrambled bytes
// from a memory source on both rotator paths, events recorded, nothing on
// the disk.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/format/archive_decoder.h"
#include "archive/format/member_filter.h"
#include "archive/read/archive_reading.h"
#include "archive/read/lister.h"
#include "archive/read/member_copier.h"
#include "buffer/byte_buffer.h"
#include "support/archive_model.h"
#include "support/host_objects.h"

namespace model = rotpack::testing::model;
using model::Bytes;
using model::FileEntry;
using model::FolderEntry;
using rotpack::ByteBuffer;
using rotpack::ByteSource;
using rotpack::DecodedTable;
using rotpack::DecodeEvents;
using rotpack::FileRecord;
using rotpack::InvalidReason;
using rotpack::KeyStream;
using rotpack::MemberFilter;
using rotpack::MemorySource;
using rotpack::ReadOutcome;

namespace {

constexpr char kPassword[] = "decoder";

// Every event as one line of text.
class Recorder final : public DecodeEvents {
 public:
  // The name is looked up through the index handed over with the table, so the recorded line also
  // shows that the index can find this id at the moment the event arrives.
  bool FolderEntry(DecodedTable table, int32_t folderId) override {
    const auto& record = table.index.Find(table.folders, folderId);
    events.push_back("folder " + std::to_string(folderId) + " " + record.name);
    return true;
  }
  // The line is recorded before the answer is given, so a refused file still leaves its own event
  // as the last one. Clearing data here keeps the previous file's bytes out of this file's "data"
  // line.
  bool FileBegins(DecodedTable, const FileRecord& record) override {
    events.push_back("file " + std::to_string(record.folderId) + " " + record.name + " " +
                     std::to_string(record.fileSize));
    data.clear();
    return refuseFile != record.name;
  }
  // A file's bytes may come in several calls, depending on how the source cuts the stream. They
  // are gathered here and become one event in FileEnds, so the expected events are the same for
  // every cut.
  bool FileData(const uint8_t* bytes, uint32_t count) override {
    data.append(reinterpret_cast<const char*>(bytes), count);
    return true;
  }
  bool FileEnds() override {
    events.push_back("data " + data);
    return true;
  }
  void ArchiveEnds() override { events.push_back("end"); }
  // The reason is written as its enum number; tests that expect this line must build it from the
  // same cast.
  void Invalid(InvalidReason reason, uint64_t offset) override {
    events.push_back("invalid " + std::to_string(static_cast<int>(reason)) + " at " +
                     std::to_string(offset));
  }

  std::vector<std::string> events;
  std::string data;
  std::string refuseFile;
};

// Hands out at most a few bytes per read, as a pipe may.
class TricklingSource final : public ByteSource {
 public:
  TricklingSource(const Bytes& bytes, uint32_t most) : bytes(bytes), most(most) {}
  uint32_t Read(uint8_t* buffer, uint32_t count) override {
    // The smallest of three limits: the room asked for, the cap, and what is left. It is taken in
    // 64 bits and never exceeds count, so it fits back into 32. Ten bytes with a cap of 3 come out
    // as 3, 3, 3, 1, and then 0, which marks the end.
    const uint32_t take = std::min<uint64_t>({count, most, bytes.size() - at});
    std::copy(bytes.begin() + at, bytes.begin() + at + take, buffer);
    at += take;
    return take;
  }

 private:
  // Held by reference, so the archive must outlive the source.
  const Bytes& bytes;
  uint32_t most;
  size_t at = 0;
};

struct Decoded {
  ReadOutcome outcome;
  std::vector<std::string> events;
};

// Reads a scrambled archive through recorder on one path.
Decoded Read(const Bytes& archive, bool hostPath, Recorder& recorder, uint32_t trickle = 0) {
  // Released by hand once the read is over, so nothing between here and that call may return
  // early.
  ByteBuffer* staging = ByteBuffer::Create();
  std::unique_ptr<rotpack::testing::HostRotator> host;
  // Without the host path the pointer stays null, and that null is what ReadArchive is given in
  // place of a rotator.
  if (hostPath) host = std::make_unique<rotpack::testing::HostRotator>();
  KeyStream keyStream;
  EXPECT_TRUE(keyStream.Make(kPassword));
  MemorySource memory(archive.data(), archive.size());
  TricklingSource trickling(archive, trickle);
  // Both sources exist, but only the chosen one is read. A trickle of 0 means the memory source,
  // since a cap of 0 would make every trickling read look like the end.
  ByteSource& source = trickle > 0 ? static_cast<ByteSource&>(trickling) : memory;
  const ReadOutcome outcome =
      rotpack::ReadArchive(*staging, host.get(), keyStream, source, recorder);
  staging->Release();
  // The events are copied, so the result stays valid whatever the caller does with its recorder.
  return Decoded{outcome, recorder.events};
}

Bytes Scrambled(const Bytes& plain) { return model::Scramble(kPassword, plain); }

// Each folder is its parent's id, its own id and its name, so A1 lies below A while A and B lie
// below the root.
const std::vector<FolderEntry> kFolders = {{0, 1, "A"}, {1, 2, "A1"}, {0, 3, "B"}};
// Each file is its folder's id, its name and its contents. The empty file x shows that a file
// without data still begins and ends.
const std::vector<FileEntry> kFiles = {{0, "r", "root file"}, {1, "x", ""}, {3, "y", "why"}};

TEST(ArchiveDecoder, EventsInArchiveOrderOnBothPathsAndAnyCut) {
  const Bytes archive = Scrambled(model::PlainArchive(kFolders, kFiles));
  // All folders come before the first file, and the empty file still gives a "data " line, with
  // nothing after the space.
  const std::vector<std::string> expected = {
      "folder 1 A", "folder 2 A1", "folder 3 B", "file 0 r 9", "data root file",
      "file 1 x 0", "data ",       "file 3 y 3", "data why",   "end"};
  for (const bool hostPath : {false, true}) {
    // With the two paths this makes eight runs. Reads of 1, 3 and 7 bytes split headers, names and
    // contents at different places, and none of that may show in the events.
    for (const uint32_t trickle : {0u, 1u, 3u, 7u}) {
      Recorder recorder;
      const Decoded run = Read(archive, hostPath, recorder, trickle);
      EXPECT_EQ(run.outcome, ReadOutcome::Done) << hostPath << " " << trickle;
      EXPECT_EQ(run.events, expected) << hostPath << " " << trickle;
    }
  }
}

// What was wrong, and where in the plain stream it was found.
TEST(ArchiveDecoder, InvalidArchivesSayWhyAndWhere) {
  struct Case {
    const char* what;
    Bytes plain;
    InvalidReason reason;
    uint64_t offset;
  };
  // The offsets count plain bytes: header faults are told at 0, folder table faults at 12, just
  // after the header, and file name faults at 20, past the empty table. The declared table size of
  // 306 has room for a 300-byte name, so that case fails on the name's length and not on the
  // table's end.
  const std::vector<Case> cases = {
      {"bad magic", model::PlainStream().Header(12, 256, {'Q', 'X', 0, 0}).bytes(),
       InvalidReason::BadHeader, 0},
      {"bad version", model::PlainStream().Header(12, 257).bytes(), InvalidReason::BadHeader, 0},
      {"name too long", model::PlainStream().Header().Table({{0, 1, "n", 300}}, 306).bytes(),
       InvalidReason::FolderEntryTooLong, 12},
      {"entry past the table",
       model::PlainStream().Header().Table({{0, 1, "abc"}}, 7).TableReserved().bytes(),
       InvalidReason::FolderEntryPastTable, 12},
      {"file name with a slash",
       model::PlainStream().Header().Table({}).TableReserved().File({0, "a/b", "x"}).bytes(),
       InvalidReason::BadFileName, 20},
      {"file name ..",
       model::PlainStream().Header().Table({}).TableReserved().File({0, "..", "x"}).bytes(),
       InvalidReason::BadFileName, 20},
  };
  for (const Case& c : cases) {
    for (const bool hostPath : {false, true}) {
      Recorder recorder;
      const Bytes archive = Scrambled(c.plain);
      const Decoded run = Read(archive, hostPath, recorder);
      const std::string wanted = "invalid " + std::to_string(static_cast<int>(c.reason)) + " at " +
                                 std::to_string(c.offset);
      EXPECT_EQ(run.outcome, ReadOutcome::Invalid) << c.what;
      // Stops the test here, because back() on an empty vector is undefined.
      ASSERT_FALSE(run.events.empty()) << c.what;
      // Only the last event is compared: nothing may follow the invalid one, but what was told
      // before it is left open.
      EXPECT_EQ(run.events.back(), wanted) << c.what << " on the host path: " << hostPath;
    }
  }
}

TEST(ArchiveDecoder, ArchiveEndingInsideABlockIsInvalidAfterEverything) {
  Bytes archive = Scrambled(model::PlainArchive(kFolders, kFiles));
  archive.push_back(0x55);  // less than any next block
  Recorder recorder;
  const Decoded run = Read(archive, false, recorder);
  EXPECT_EQ(run.outcome, ReadOutcome::Invalid);
  // Guards the index below, which would wrap around with fewer than two events.
  ASSERT_GE(run.events.size(), 2u);
  // The last file is delivered in full before the fault is told, and the invalid event stands
  // where "end" would have been.
  EXPECT_EQ(run.events[run.events.size() - 2], "data why");
  // A search from the back limited to position 0 matches only at the start, so this compares the
  // beginning of the line and leaves the offset open.
  EXPECT_EQ(run.events.back().rfind(
                "invalid " + std::to_string(static_cast<int>(InvalidReason::EndsInsideBlock)), 0),
            0u);
}

TEST(ArchiveDecoder, ConsumerRefusalStopsDecoding) {
  const Bytes archive = Scrambled(model::PlainArchive(kFolders, kFiles));
  Recorder recorder;
  // The second of the three files is refused, so that there is a delivered file before it and an
  // undelivered one after it.
  recorder.refuseFile = "x";
  const Decoded run = Read(archive, true, recorder);
  EXPECT_EQ(run.outcome, ReadOutcome::Refused);
  // Nothing follows the refused file's own line: no data, no later file, and neither "end" nor an
  // invalid event.
  EXPECT_EQ(run.events.back(), "file 1 x 0");
}

TEST(ArchiveDecoder, EmptyArchiveEndsAtOnce) {
  Recorder recorder;
  const Decoded run = Read(Bytes{}, false, recorder);
  EXPECT_EQ(run.outcome, ReadOutcome::Done);
  EXPECT_EQ(run.events, std::vector<std::string>{"end"});
}

// Bytes left after the last entry where an archive may end: the zero fill
// of the last block, or, when they are not all zero, a file entry whose
// header was cut. The end is accepted either way; the decoder tells which.
TEST(ArchiveDecoder, LeftOverBytesThatAreNotZeroAreACutEntryHeader) {
  struct Case {
    Bytes left;
    uint32_t cut;
  };
  // The count covers everything left, zeros included, as soon as one byte is not zero: 0, 0, 5, 0
  // gives 4, not 3, while seven zeros give 0.
  const std::vector<Case> cases = {
      {{}, 0}, {{0, 0, 0, 0, 0, 0, 0}, 0}, {{1}, 1}, {{0, 0, 5, 0}, 4}, {{0, 0, 0, 0, 0, 0, 9}, 7}};
  const Bytes plain = model::PlainArchive(kFolders, kFiles);
  for (const Case& c : cases) {
    ByteBuffer* pending = ByteBuffer::Create();
    Recorder recorder;
    // The decoder is fed plain bytes directly, without key stream or source, so exactly the bytes
    // of each case follow the last entry.
    rotpack::ArchiveDecoder decoder(*pending, recorder);
    Bytes stream = plain;
    stream.insert(stream.end(), c.left.begin(), c.left.end());
    EXPECT_TRUE(decoder.Feed(stream.data(), static_cast<uint32_t>(stream.size())));
    EXPECT_TRUE(decoder.Finish(false));
    EXPECT_EQ(recorder.events.back(), "end");
    EXPECT_EQ(decoder.CutEntryBytes(), c.cut) << c.left.size();
    if (c.cut > 0) {
      // The cut header starts where the last full entry ended, which is the length of the archive
      // before the extra bytes were added.
      EXPECT_EQ(decoder.CutEntryOffset(), plain.size());
    }
    pending->Release();
  }
}

// Which members a filter takes: a file, a folder with everything below it,
// and the folders above a chosen member.
TEST(MemberFilterTest, TakesChosenMembersTheirContentsAndTheirParents) {
  const char* members[] = {"A\\A1", "B\\y", "C\\"};
  MemberFilter filter(members, 3);
  ASSERT_TRUE(filter.Prepare());
  struct Case {
    bool folder;
    const char* path;
    bool taken;
  };
  const Case cases[] = {
      {true, "A", true},                             // above A\A1
      {true, "A\\A1", true},                         // chosen
      {true, "A\\A1\\z", true},                      // below
      {true, "A\\A2", false},                        // a sibling
      {true, "AB", false},                           // a longer name is not below A
      {false, "A\\f", false},                        // a file above a chosen folder is not taken
      {false, "A\\A1\\f", true},                     // a file below
      {false, "B\\y", true},                         // a chosen file
      {false, "B\\yy", false},   {true, "C", true},  // a trailing separator names the folder
  };
  for (const Case& c : cases) {
    // Folders and files are asked through different methods because the answers differ: folder A
    // is taken as the parent of a chosen member, but a file directly in A is not.
    EXPECT_EQ(c.folder ? filter.TakesFolder(c.path) : filter.TakesFile(c.path), c.taken) << c.path;
  }
  // Asked after the cases, in which every member was matched at least once: the first by A\A1, the
  // second by B\y, the third by C.
  EXPECT_TRUE(filter.Found(0));
  EXPECT_TRUE(filter.Found(1));
  EXPECT_TRUE(filter.Found(2));
  const char* missing[] = {"nothere"};
  MemberFilter none(missing, 1);
  ASSERT_TRUE(none.Prepare());
  EXPECT_FALSE(none.TakesFolder("A"));
  EXPECT_FALSE(none.Found(0));
}

// The lister names every entry by its path from the root.
class ListRecorder final : public rotpack::ListObserver {
 public:
  bool Listed(bool isFolder, const char* path, uint32_t size, bool resolved) override {
    // An unresolved entry is marked with a trailing " ?", so the expected lines check the flag
    // along with the path.
    lines.push_back(std::string(isFolder ? "D " : "F ") + path + " " + std::to_string(size) +
                    (resolved ? "" : " ?"));
    return true;
  }
  std::vector<std::string> lines;
};

TEST(ListerTest, PathsFromTheRootAndUnresolvableFolders) {
  // The orphan names parent 7, which is not among the ids 1 to 3, so no path from the root can be
  // built for it. The file "lost" lies in that folder.
  const std::vector<FolderEntry> folders = {{0, 1, "A"}, {1, 2, "A1"}, {7, 3, "orphan"}};
  const std::vector<FileEntry> files = {{2, "deep", "dd"}, {3, "lost", "l"}};
  const Bytes archive = Scrambled(model::PlainArchive(folders, files));
  ListRecorder lines;
  rotpack::Lister lister(lines, nullptr);
  ByteBuffer* staging = ByteBuffer::Create();
  KeyStream keyStream;
  ASSERT_TRUE(keyStream.Make(kPassword));
  MemorySource source(archive.data(), archive.size());
  // A folder that cannot be resolved does not end the reading: the outcome is still Done, and only
  // the listed lines show the problem.
  EXPECT_EQ(rotpack::ReadArchive(*staging, nullptr, keyStream, source, lister), ReadOutcome::Done);
  staging->Release();
  // An orphan's files go to the root, as the extractor puts them.
  EXPECT_EQ(lines.lines, (std::vector<std::string>{"D A 0", "D A\\A1 0", "D  0 ?",
                                                   "F A\\A1\\deep 2", "F lost 1 ?"}));
}

}  // namespace
