// The additional archive face as a C host reaches it: through the C tables
// (face->lpVtbl->Op(face, ...)), by slot, with a request structure and C
// callbacks. The specified faces stay as they were (their own tests); here:
// the new face's slots, who answers its id, and what each operation tells.
#define ROTPACK_C_INTERFACE
#include <gtest/gtest.h>
#include <rotpack/rotpack.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/archive_scratch.h"

namespace {

using rotpack::testing::Entries;
using rotpack::testing::Lib;
using rotpack::testing::MakeTree;
using rotpack::testing::MessageCapture;
using rotpack::testing::ReadFile;
using rotpack::testing::ScratchDir;
using rotpack::testing::Snapshot;
using rotpack::testing::Tree;
using rotpack::testing::WriteFile;
namespace fs = std::filesystem;

// Turns the byte offset of a table entry into its position. With 8-byte pointers an offset of 24
// gives slot 3, and with 4-byte pointers an offset of 12 gives the same slot, so the checks below
// hold for both widths.
constexpr size_t Slot(size_t offset) { return offset / sizeof(void*); }
// A C host calls by position in the table, so an operation that moved would silently become
// another one for a host already built. These checks stop the build instead. QueryInterface at 2
// leaves slots 0 and 1 to the reference counting.
static_assert(Slot(offsetof(IArchiveCodecExVtbl, QueryInterface)) == 2);
static_assert(Slot(offsetof(IArchiveCodecExVtbl, Probe)) == 3);
static_assert(Slot(offsetof(IArchiveCodecExVtbl, PackEx)) == 4);
static_assert(Slot(offsetof(IArchiveCodecExVtbl, UnpackEx)) == 5);
static_assert(Slot(offsetof(IArchiveCodecExVtbl, List)) == 6);
static_assert(Slot(offsetof(IArchiveCodecExVtbl, Test)) == 7);
static_assert(Slot(offsetof(IArchiveCodecExVtbl, Copy)) == 8);
// The offsets alone would still pass if an entry were added behind Copy; the size fixes the end of
// the table too.
static_assert(sizeof(IArchiveCodecExVtbl) == 9 * sizeof(void*));
static_assert(ROTPACK_IID_ARCHIVE_CODEC_EX == 256u);

constexpr char kPassword[] = "face-password";

// A C++ object of the face, reached through the C struct: every slot must
// land on its own operation with the request it was given.
class RecordingEx final : public rotpack::IArchiveCodecEx {
 public:
  // The answers 101 to 109 all differ, so a call that lands in a neighbouring slot shows itself by
  // its number. They also fit the uint8_t that most of the operations return.
  int32_t ROTPACK_CALL AddRef() override { return 101; }
  int32_t ROTPACK_CALL Release() override { return 102; }
  uint8_t ROTPACK_CALL QueryInterface(uint32_t, void**) override { return 103; }
  int32_t ROTPACK_CALL Probe() override { return 104; }
  uint8_t ROTPACK_CALL PackEx(const RotpackRequest* r) override { return Note("PackEx", r, 105); }
  uint8_t ROTPACK_CALL UnpackEx(const RotpackRequest* r) override {
    return Note("UnpackEx", r, 106);
  }
  uint8_t ROTPACK_CALL List(const RotpackRequest* r) override { return Note("List", r, 107); }
  uint8_t ROTPACK_CALL Test(const RotpackRequest* r) override { return Note("Test", r, 108); }
  uint8_t ROTPACK_CALL Copy(const RotpackRequest* r) override { return Note("Copy", r, 109); }

  // Written by Note, and cleared by the test before each call so that a name left from the call
  // before cannot pass for this one.
  std::string last;
  // Kept as an address to compare; the structure behind it is not read.
  const RotpackRequest* request = nullptr;

 private:
  uint8_t Note(const char* name, const RotpackRequest* given, uint8_t answer) {
    last = name;
    request = given;
    return answer;
  }
};

TEST(ArchiveExTables, EachSlotReachesItsOperation) {
  RecordingEx object;
  // The static_cast picks the interface part of the object, and the reinterpret_cast then reads
  // its virtual table pointer as lpVtbl. This works as long as the C table lists the operations in
  // the order in which the C++ interface declares them, which is what this test proves.
  auto* face =
      reinterpret_cast<::IArchiveCodecEx*>(static_cast<rotpack::IArchiveCodecEx*>(&object));
  RotpackRequest request{};
  using Op = uint8_t(ROTPACK_CALL*)(::IArchiveCodecEx*, const RotpackRequest*);
  // The pointers are taken by field name from the C table while the expected names come from the
  // C++ overrides, so a mismatch between the two declarations fails here. Probe has another
  // signature and is called on its own below.
  const std::vector<std::tuple<Op, const char*, uint8_t>> cases = {
      {face->lpVtbl->PackEx, "PackEx", 105}, {face->lpVtbl->UnpackEx, "UnpackEx", 106},
      {face->lpVtbl->List, "List", 107},     {face->lpVtbl->Test, "Test", 108},
      {face->lpVtbl->Copy, "Copy", 109},
  };
  for (const auto& [op, name, answer] : cases) {
    object.last.clear();
    EXPECT_EQ(op(face, &request), answer) << name;
    EXPECT_EQ(object.last, name);
    EXPECT_EQ(object.request, &request) << name;
  }
  EXPECT_EQ(face->lpVtbl->Probe(face), 104);
}

// What a host's callbacks heard, in order.
struct Heard {
  // OnFolder and OnFile write one text for each entry, "folder PATH" or "file PATH SIZE". OnRun
  // writes the same form, so a run of entries can be compared directly with single calls.
  std::vector<std::string> events;
  std::vector<std::pair<std::string, uint32_t>> leftOut;
  std::vector<std::string> entries;
  std::string data;
  // Copying the structure copies just the pointer to its path. OnDone therefore keeps the text in
  // outcomePath, where it does not depend on how long the caller's string lives.
  RotpackOutcome outcome{};
  std::string outcomePath;
  int done = 0;
  uint64_t lastBytes = 0;
  // The number of entries in each run, in the order the runs came.
  std::vector<uint32_t> runs;
  // Called from within a callback, when set.
  std::function<void()> during;
};

// The context must be the Heard that ObserverFor stored, and it has to outlive the call that
// reports to it.
Heard& Of(void* context) { return *static_cast<Heard*>(context); }

// The event is recorded before the hook runs, so it is kept whatever the hook does. OnFile does
// the same, which means that a hook fires once for each folder and each file, not once per
// operation.
void ROTPACK_CALL OnFolder(void* c, const char* path) {
  Of(c).events.push_back(std::string("folder ") + path);
  if (Of(c).during) Of(c).during();
}
void ROTPACK_CALL OnFile(void* c, const char* path, uint64_t size) {
  Of(c).events.push_back(std::string("file ") + path + " " + std::to_string(size));
  if (Of(c).during) Of(c).during();
}
void ROTPACK_CALL OnLeftOut(void* c, const char* path, uint8_t isFolder, uint32_t reason) {
  Of(c).leftOut.emplace_back(std::string(isFolder ? "folder " : "") + path, reason);
}
// Overwrites instead of adding: the value told is a running total, and the last one must match the
// outcome's byte count.
void ROTPACK_CALL OnBytes(void* c, uint64_t bytes) { Of(c).lastBytes = bytes; }
void ROTPACK_CALL OnEntry(void* c, uint32_t kind, const char* path, uint64_t size) {
  Of(c).entries.push_back(std::to_string(kind) + " " + path + " " + std::to_string(size));
}
// Appends by count, not up to a zero byte, so binary contents survive. Pieces of several files
// simply follow one another in data.
uint8_t ROTPACK_CALL OnData(void* c, const uint8_t* bytes, uint32_t count) {
  Of(c).data.append(reinterpret_cast<const char*>(bytes), count);
  return 1;
}
void ROTPACK_CALL OnDone(void* c, const RotpackOutcome* outcome) {
  Heard& heard = Of(c);
  heard.outcome = *outcome;
  heard.outcomePath = outcome->path != nullptr ? outcome->path : "";
  // Counted, not just flagged, so that a test can tell one final report from two or from none.
  ++heard.done;
}

// Value initialisation leaves RunDone null, so entries are told one by one until a test sets it.
// The context is the address of heard; tests reset it by assignment, which keeps that address
// valid.
RotpackObserver ObserverFor(Heard& heard) {
  RotpackObserver observer{};
  observer.size = sizeof observer;
  observer.context = &heard;
  observer.FolderDone = OnFolder;
  observer.FileDone = OnFile;
  observer.LeftOut = OnLeftOut;
  observer.BytesDone = OnBytes;
  observer.Entry = OnEntry;
  observer.Data = OnData;
  observer.Done = OnDone;
  return observer;
}

// A Codec's additional face, made by CreateInstance and given back at the
// end; unbound unless a test binds it.
class ExFace : public ::testing::Test {
 protected:
  // CreateInstance hands over one reference, which TearDown gives back.
  void SetUp() override {
    void* out = nullptr;
    ASSERT_EQ(CreateInstance(ROTPACK_CLSID_CODEC, ROTPACK_IID_ARCHIVE_CODEC_EX, &out), 1);
    face = static_cast<::IArchiveCodecEx*>(out);
    observer = ObserverFor(heard);
  }
  // Also runs when SetUp has failed, hence the null check. A test that gives back the last
  // reference itself sets face to null to skip this.
  void TearDown() override {
    if (face != nullptr) {
      // Anything but 0 means that a test, or a call it made, left a reference behind.
      EXPECT_EQ(face->lpVtbl->Release(face), 0);
    }
  }

  // The request borrows its texts from archiveText and pathText, which the next call of Request
  // replaces. Finish with one request before building another, or make the two use separate
  // strings.
  RotpackRequest Request(const fs::path& archive, const fs::path& path, uint32_t flags = 0) {
    archiveText = Lib(archive);
    pathText = Lib(path);
    RotpackRequest request{};
    // Tells the library how much of the structure the host knows; a size one byte short is
    // refused, as a test below checks.
    request.size = sizeof request;
    request.flags = flags;
    request.archivePath = archiveText.c_str();
    // An empty path becomes null, for operations such as List and Copy that work on the archive
    // alone.
    request.path = path.empty() ? nullptr : pathText.c_str();
    request.password = kPassword;
    // Points to the fixture's observer, not to a copy, so a change to observer after this still
    // takes effect for the request.
    request.observer = &observer;
    return request;
  }
  // Packs a small tree into scratch/a.rp; the tree is scratch/src.
  void PackTree(const Tree& tree) {
    MakeTree(scratch / "src", tree);
    const RotpackRequest request = Request(scratch / "a.rp", scratch / "src");
    ASSERT_EQ(face->lpVtbl->PackEx(face, &request), 1);
    // Drops what packing reported, so a test sees just its own operation. This clears the during
    // hook as well: set one after calling PackTree.
    heard = Heard{};
  }

  ScratchDir scratch;
  ::IArchiveCodecEx* face = nullptr;
  Heard heard;
  RotpackObserver observer{};
  std::string archiveText;
  std::string pathText;
};

// Three files and two folders, with 5 + 300000 + 5 = 300010 bytes of data; the counts in the tests
// below follow from this. An entry without a value is a folder. Paths use slashes here but reach
// the callbacks with backslashes.
const Tree kTree = {
    {"a.txt", "alpha"},
    {"sub", std::nullopt},
    {"sub/b.bin", std::string(300000, 'b')},
    {"sub/deep", std::nullopt},
    {"sub/deep/c.txt", "gamma"},
};

TEST_F(ExFace, AnswersOnlyForTheCodecAndOnlyItsOwnId) {
  // Every face of the Codec gives the same additional face, and it gives
  // the specified ones back.
  void* archive = nullptr;
  // The faces share one count: 1 from SetUp, 2 after this query and 3 after the next. The two
  // releases below then answer 2 and 1, leaving the reference TearDown expects.
  ASSERT_EQ(face->lpVtbl->QueryInterface(face, ROTPACK_IID_ARCHIVE_CODEC, &archive), 1);
  auto* classic = static_cast<::IArchiveCodec*>(archive);
  void* again = nullptr;
  ASSERT_EQ(classic->lpVtbl->QueryInterface(classic, ROTPACK_IID_ARCHIVE_CODEC_EX, &again), 1);
  EXPECT_EQ(again, face);
  EXPECT_EQ(face->lpVtbl->Release(face), 2);
  EXPECT_EQ(classic->lpVtbl->Release(classic), 1);
  // Ids around it are no face.
  for (uint32_t id : {4u, 255u, 257u, 0x100100u, 0xFFFFFFFFu}) {
    // Starts as a non-null value to show that a refused query clears the pointer. Among the ids,
    // 0x100100 has 256 in its low 16 bits, so a comparison that dropped the upper bits would
    // wrongly accept it.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(face->lpVtbl->QueryInterface(face, id, &none), 0) << id;
    EXPECT_EQ(none, nullptr) << id;
  }
  // An answer of 2 also shows that the refused queries above took no reference.
  EXPECT_EQ(face->lpVtbl->AddRef(face), 2);
  EXPECT_EQ(face->lpVtbl->Release(face), 1);
  // A ByteBuffer has no such face, whichever way it is asked.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateInstance(ROTPACK_CLSID_BYTE_BUFFER, ROTPACK_IID_ARCHIVE_CODEC_EX, &out), 0);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(CreateInstance(ROTPACK_CLSID_BYTE_BUFFER, ROTPACK_IID_MAIN, &out), 1);
  auto* buffer = static_cast<::IByteBuffer*>(out);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(buffer->lpVtbl->QueryInterface(buffer, ROTPACK_IID_ARCHIVE_CODEC_EX, &none), 0);
  EXPECT_EQ(none, nullptr);
  // Reaching 0 at once shows that the refused query took no reference on the buffer either.
  EXPECT_EQ(buffer->lpVtbl->Release(buffer), 0);
}

TEST_F(ExFace, PacksTellingEachFolderAndFileThenTheOutcome) {
  MakeTree(scratch / "src", kTree);
  const RotpackRequest request = Request(scratch / "a.rp", scratch / "src");
  ASSERT_EQ(face->lpVtbl->PackEx(face, &request), 1);
  // Sorted in a copy, because the order in which the entries are told is not what this test is
  // about.
  std::vector<std::string> events = heard.events;
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"file a.txt 5", "file sub\\b.bin 300000",
                                              "file sub\\deep\\c.txt 5", "folder sub",
                                              "folder sub\\deep"}));
  EXPECT_TRUE(heard.leftOut.empty());
  EXPECT_EQ(heard.done, 1);
  EXPECT_EQ(heard.outcome.status, ROTPACK_STATUS_DONE);
  EXPECT_EQ(heard.outcome.files, 3u);
  EXPECT_EQ(heard.outcome.folders, 2u);
  EXPECT_EQ(heard.outcome.bytes, 300010u);
  // The last progress value has to arrive at the full total, not stop at some step before it.
  EXPECT_EQ(heard.lastBytes, 300010u);

  // And it unpacks again, with the same counts.
  heard = Heard{};
  const RotpackRequest back = Request(scratch / "a.rp", scratch / "out", ROTPACK_FLAG_QUIET);
  ASSERT_EQ(face->lpVtbl->UnpackEx(face, &back), 1);
  EXPECT_EQ(Snapshot(scratch / "out"), Snapshot(scratch / "src"));
  EXPECT_EQ(heard.outcome.status, ROTPACK_STATUS_DONE);
  EXPECT_EQ(heard.outcome.files, 3u);
  EXPECT_EQ(heard.outcome.folders, 2u);
}

// Walks a run in which the records lie back to back: one kind byte, the path and its closing zero.
// Entry i takes its size from sizes[i], which is read for files alone.
void ROTPACK_CALL OnRun(void* c, const char* names, uint32_t length, const uint64_t* sizes,
                        uint32_t count) {
  Heard& heard = Of(c);
  const char* record = names;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string path(record + 1);
    heard.events.push_back((record[0] == ROTPACK_RUN_FOLDER ? "folder " : "file ") + path +
                           (record[0] == ROTPACK_RUN_FILE ? " " + std::to_string(sizes[i]) : ""));
    // Steps over the path, the kind byte before it and the zero behind it. For "sub" that is 3 + 2
    // = 5 bytes.
    record += path.size() + 2;
  }
  // The walk by zeros must end exactly where the given length says; otherwise names and count
  // disagree.
  EXPECT_EQ(record, names + length);
  heard.runs.push_back(count);
}

TEST_F(ExFace, RunsTellTheSameFoldersAndFilesInFewerCalls) {
  Tree many = kTree;
  // Sizes run from 0 to 6 bytes, so empty files are among them. With the new folder "many" the
  // tree has 303 files and 3 folders, 306 entries in all.
  for (int i = 0; i < 300; ++i) many["many/f" + std::to_string(i)] = std::string(i % 7, 'x');
  MakeTree(scratch / "src", many);
  const RotpackRequest single = Request(scratch / "a.rp", scratch / "src");
  ASSERT_EQ(face->lpVtbl->PackEx(face, &single), 1);
  const std::vector<std::string> oneByOne = heard.events;
  heard = Heard{};
  // The single callbacks stay set beside it. If the library called both, the events would be
  // doubled and the comparison below would fail.
  observer.RunDone = OnRun;
  const RotpackRequest runs = Request(scratch / "b.rp", scratch / "src");
  ASSERT_EQ(face->lpVtbl->PackEx(face, &runs), 1);
  // Compared unsorted: runs must keep the order of the single calls as well as their contents.
  EXPECT_EQ(heard.events, oneByOne);
  // A run closes at 256 entries and the rest follows in a second one: 306 gives 256 and 50.
  EXPECT_EQ(heard.runs, (std::vector<uint32_t>{256, static_cast<uint32_t>(oneByOne.size() - 256)}));
  EXPECT_EQ(heard.outcome.files, 303u);

  // Unpacking too, with what could not be made told on its own.
  heard = Heard{};
  // Puts a folder where the file sub/b.bin has to go. The target is then not empty, so the request
  // needs the replace flag to get started at all.
  MakeTree(scratch / "out", {{"sub/b.bin", std::nullopt}});
  RotpackRequest unpack =
      Request(scratch / "b.rp", scratch / "out", ROTPACK_FLAG_QUIET | ROTPACK_FLAG_REPLACE);
  unpack.flags |= ROTPACK_FLAG_KEEP_GOING;
  // Keeping going unpacks the other entries, but the answer is still 0 because one was left out.
  EXPECT_EQ(face->lpVtbl->UnpackEx(face, &unpack), 0);
  EXPECT_EQ(heard.outcome.status, ROTPACK_STATUS_LEFT_OUT);
  ASSERT_EQ(heard.leftOut.size(), 1u);
  EXPECT_EQ(heard.leftOut[0].second, ROTPACK_REASON_FOLDER_STANDS);
  // Everything except sub/b.bin is told as done: 305 of the 306 entries.
  EXPECT_EQ(heard.events.size(), oneByOne.size() - 1);
}

TEST_F(ExFace, WithThreadsTheSameArchiveAndTheSameTree) {
  MakeTree(scratch / "src", kTree);
  RotpackRequest one = Request(scratch / "one.rp", scratch / "src");
  ASSERT_EQ(face->lpVtbl->PackEx(face, &one), 1);
  RotpackRequest four = Request(scratch / "four.rp", scratch / "src");
  four.jobs = 4;
  ASSERT_EQ(face->lpVtbl->PackEx(face, &four), 1);
  // The archives must match byte for byte, so the number of threads may not influence the order of
  // entries or their contents.
  EXPECT_EQ(ReadFile(scratch / "one.rp"), ReadFile(scratch / "four.rp"));
  RotpackRequest back = Request(scratch / "four.rp", scratch / "out", ROTPACK_FLAG_QUIET);
  back.jobs = 4;
  ASSERT_EQ(face->lpVtbl->UnpackEx(face, &back), 1);
  EXPECT_EQ(Snapshot(scratch / "out"), Snapshot(scratch / "src"));
  // heard is not reset in this test, so its events pile up over three calls. The outcome is
  // replaced by each one and is that of the unpacking here.
  EXPECT_EQ(heard.outcome.files, 3u);
}

#ifndef _WIN32
TEST_F(ExFace, WhatIsLeftOutIsNamedAndIsNoSuccess) {
  MakeTree(scratch / "src", {{"ok.txt", "ok"}, {"co:lon.txt", "c"}});
  ASSERT_EQ(mkfifo((scratch / "src" / "fifo").c_str(), 0600), 0);
  const RotpackRequest request = Request(scratch / "a.rp", scratch / "src");
  EXPECT_EQ(face->lpVtbl->PackEx(face, &request), 0);
  // The order in which the folder is read is up to the file system, so the reports are sorted
  // before comparing.
  std::sort(heard.leftOut.begin(), heard.leftOut.end());
  EXPECT_EQ(heard.leftOut, (std::vector<std::pair<std::string, uint32_t>>{
                               {"co:lon.txt", ROTPACK_REASON_REFUSED_NAME},
                               {"fifo", ROTPACK_REASON_NOT_REGULAR}}));
  EXPECT_EQ(heard.outcome.status, ROTPACK_STATUS_LEFT_OUT);
  EXPECT_EQ(heard.outcome.leftOut, 2u);
  EXPECT_EQ(heard.outcome.files, 1u);
  // The archive holds the rest.
  heard = Heard{};
  const RotpackRequest list = Request(scratch / "a.rp", {});
  ASSERT_EQ(face->lpVtbl->List(face, &list), 1);
  EXPECT_EQ(heard.entries, (std::vector<std::string>{"0 ok.txt 2"}));
}
#endif

TEST_F(ExFace, TheArchiveInsideItsSourceIsToldButNotCounted) {
  MakeTree(scratch / "src", {{"x.txt", "x"}});
  const RotpackRequest first = Request(scratch / "src" / "a.rp", scratch / "src");
  ASSERT_EQ(face->lpVtbl->PackEx(face, &first), 1);
  heard = Heard{};
  // Now the archive stands in the source being packed.
  const RotpackRequest again = Request(scratch / "src" / "a.rp", scratch / "src");
  // Answers 1 although entries were reported as left out: skipping the archive itself does not
  // make the result incomplete.
  EXPECT_EQ(face->lpVtbl->PackEx(face, &again), 1);
  EXPECT_EQ(heard.outcome.status, ROTPACK_STATUS_DONE);
  EXPECT_EQ(heard.outcome.leftOut, 0u);
  // The old archive and the new one being written beside it, in the file
  // system's order.
  ASSERT_FALSE(heard.leftOut.empty());
  bool named = false;
  // The name of the file being written is not fixed here. Each report must carry the archive
  // reason, and one of them must be the old archive.
  for (const auto& [path, reason] : heard.leftOut) {
    EXPECT_EQ(reason, ROTPACK_REASON_IS_ARCHIVE) << path;
    named = named || path == "a.rp";
  }
  EXPECT_TRUE(named);
}

TEST_F(ExFace, ListTestAndCopyReadWithoutWriting) {
  PackTree(kTree);
  const RotpackRequest list = Request(scratch / "a.rp", {});
  ASSERT_EQ(face->lpVtbl->List(face, &list), 1);
  // Both folders come before the files, as the archive stores its folder table first. The leading
  // number is the kind, 1 for a folder and 0 for a file.
  EXPECT_EQ(heard.entries,
            (std::vector<std::string>{"1 sub 0", "1 sub\\deep 0", "0 a.txt 5",
                                      "0 sub\\b.bin 300000", "0 sub\\deep\\c.txt 5"}));
  const RotpackOutcome listed = heard.outcome;
  EXPECT_EQ(listed.status, ROTPACK_STATUS_DONE);
  EXPECT_EQ(listed.files, 3u);
  EXPECT_EQ(listed.folders, 2u);

  heard = Heard{};
  // Reads the same archive with the same request, so its counts must equal those of List, but it
  // tells no entries.
  ASSERT_EQ(face->lpVtbl->Test(face, &list), 1);
  EXPECT_TRUE(heard.entries.empty());
  EXPECT_EQ(heard.outcome.files, listed.files);
  EXPECT_EQ(heard.outcome.folders, listed.folders);
  EXPECT_EQ(heard.outcome.bytes, listed.bytes);

  heard = Heard{};
  RotpackRequest copy = Request(scratch / "a.rp", {});
  // The folder stands for what lies below it. It is named first although a.txt comes earlier in
  // the archive, so the expected "alphagamma" shows that the order of this array does not matter.
  const char* members[] = {"sub\\deep", "a.txt"};
  copy.members = members;
  copy.memberCount = 2;
  ASSERT_EQ(face->lpVtbl->Copy(face, &copy), 1);
  EXPECT_EQ(heard.data, "alphagamma");  // in archive order
  EXPECT_EQ(heard.outcome.bytes, 10u);
  // Nothing but the archive and its source may be there, so reading left no file behind.
  EXPECT_EQ(Entries(scratch.Path()), (std::vector<std::string>{"a.rp", "src"}));

  // A member the archive lacks is named, and is no success.
  heard = Heard{};
  const char* missing[] = {"a.txt", "nope"};
  copy.members = missing;
  // The member that does exist is still delivered; the missing one alone turns the answer to 0.
  EXPECT_EQ(face->lpVtbl->Copy(face, &copy), 0);
  EXPECT_EQ(heard.data, "alpha");
  EXPECT_EQ(heard.outcome.status, ROTPACK_STATUS_LEFT_OUT);
  EXPECT_EQ(
      heard.leftOut,
      (std::vector<std::pair<std::string, uint32_t>>{{"nope", ROTPACK_REASON_NOT_IN_ARCHIVE}}));
}

TEST_F(ExFace, AWrongPasswordIsToldWithItsReasonAndShowsNothingWhenQuiet) {
  PackTree(kTree);
  const std::string wrong = "not-the-password";
  struct Case {
    const char* name;
    uint32_t op;  // 0 unpack, 1 list, 2 test
  };
  for (const Case& c : {Case{"unpack", 0}, Case{"list", 1}, Case{"test", 2}}) {
    heard = Heard{};
    RotpackRequest request = Request(scratch / "a.rp", scratch / "out", ROTPACK_FLAG_QUIET);
    request.password = wrong.c_str();
    // Must exist before the call to catch what it prints. Text gives no value where the output
    // cannot be captured, and the check of the message is then skipped.
    MessageCapture capture;
    const uint8_t result = c.op == 0   ? face->lpVtbl->UnpackEx(face, &request)
                           : c.op == 1 ? face->lpVtbl->List(face, &request)
                                       : face->lpVtbl->Test(face, &request);
    const std::optional<std::string> shown = capture.Text();
    EXPECT_EQ(result, 0) << c.name;
    EXPECT_EQ(heard.outcome.status, ROTPACK_STATUS_INVALID_ARCHIVE) << c.name;
    EXPECT_EQ(heard.outcome.invalidReason, ROTPACK_INVALID_BAD_HEADER) << c.name;
    if (shown) {
      EXPECT_EQ(*shown, "") << c.name;
    }
  }
}

TEST_F(ExFace, AFolderThatHoldsFilesIsRefusedUnlessReplacing) {
  PackTree(kTree);
  // One file shares its name with an archive entry and one does not, to tell replacing a file from
  // clearing the folder.
  MakeTree(scratch / "out", {{"a.txt", "mine"}, {"keep.txt", "keep"}});
  const RotpackRequest refused = Request(scratch / "a.rp", scratch / "out", ROTPACK_FLAG_QUIET);
  EXPECT_EQ(face->lpVtbl->UnpackEx(face, &refused), 0);
  EXPECT_EQ(heard.outcome.status, ROTPACK_STATUS_TARGET_NOT_EMPTY);
  // The refusal must come before anything is written, so the host's own text is still there.
  EXPECT_EQ(ReadFile(scratch / "out" / "a.txt"), "mine");

  heard = Heard{};
  const RotpackRequest replacing =
      Request(scratch / "a.rp", scratch / "out", ROTPACK_FLAG_QUIET | ROTPACK_FLAG_REPLACE);
  ASSERT_EQ(face->lpVtbl->UnpackEx(face, &replacing), 1);
  EXPECT_EQ(ReadFile(scratch / "out" / "a.txt"), "alpha");
  EXPECT_EQ(ReadFile(scratch / "out" / "keep.txt"), "keep");

  // An empty folder is no obstacle; a file is no folder.
  fs::create_directory(scratch / "empty");
  heard = Heard{};
  const RotpackRequest empty = Request(scratch / "a.rp", scratch / "empty", ROTPACK_FLAG_QUIET);
  EXPECT_EQ(face->lpVtbl->UnpackEx(face, &empty), 1);
  heard = Heard{};
  // The target is the archive itself, a regular file. Even the replace flag does not turn a file
  // into a folder.
  const RotpackRequest file =
      Request(scratch / "a.rp", scratch / "a.rp", ROTPACK_FLAG_QUIET | ROTPACK_FLAG_REPLACE);
  EXPECT_EQ(face->lpVtbl->UnpackEx(face, &file), 0);
  EXPECT_EQ(heard.outcome.status, ROTPACK_STATUS_TARGET_NOT_FOLDER);
}

TEST_F(ExFace, ChosenMembersAloneAreUnpacked) {
  PackTree(kTree);
  RotpackRequest request = Request(scratch / "a.rp", scratch / "out", ROTPACK_FLAG_QUIET);
  const char* members[] = {"sub\\deep"};
  request.members = members;
  request.memberCount = 1;
  ASSERT_EQ(face->lpVtbl->UnpackEx(face, &request), 1);
  // The parent "sub" is made because the chosen folder needs it, but its other file, b.bin, stays
  // out, and so does a.txt.
  EXPECT_EQ(Snapshot(scratch / "out"),
            (Tree{{"sub", std::nullopt}, {"sub/deep", std::nullopt}, {"sub/deep/c.txt", "gamma"}}));
}

TEST_F(ExFace, ACancelStopsTheCall) {
  MakeTree(scratch / "src", kTree);
  volatile int32_t cancel = 0;
  RotpackRequest request = Request(scratch / "a.rp", scratch / "src");
  request.cancel = &cancel;
  // Set from another thread once the first file is done.
  heard.during = [&cancel] { std::thread([&cancel] { cancel = 1; }).join(); };
  // The hook joins its thread before the callback returns, so the flag is set before packing goes
  // on and the result does not depend on timing. The first entry told sets it, whether folder or
  // file.
  EXPECT_EQ(face->lpVtbl->PackEx(face, &request), 0);
  EXPECT_EQ(heard.outcome.status, ROTPACK_STATUS_CANCELLED);
  EXPECT_FALSE(fs::exists(scratch / "a.rp"));
}

TEST_F(ExFace, BadRequestsAreRefusedAndOlderObserversHeardAsFarAsTheyReach) {
  MakeTree(scratch / "src", kTree);
  RotpackRequest request = Request(scratch / "a.rp", scratch / "src");
  request.size = sizeof request - 1;
  EXPECT_EQ(face->lpVtbl->PackEx(face, &request), 0);
  EXPECT_EQ(face->lpVtbl->PackEx(face, nullptr), 0);
  // Neither a short size nor a null request may get as far as creating the archive.
  EXPECT_FALSE(fs::exists(scratch / "a.rp"));
  request.size = sizeof request;
  request.password = "";
  EXPECT_EQ(face->lpVtbl->PackEx(face, &request), 0);
  EXPECT_EQ(heard.outcome.status, ROTPACK_STATUS_BAD_REQUEST);
  // A host whose observer ends after FileDone hears no more than that.
  request.password = kPassword;
  heard = Heard{};
  // The size now ends just where LeftOut begins. The later pointers are still set, so the library
  // has to go by the size and not by whether a pointer is null.
  observer.size = offsetof(RotpackObserver, LeftOut);
  EXPECT_EQ(face->lpVtbl->PackEx(face, &request), 1);
  // Two folders and three files; the zeros below show that Done and BytesDone, beyond the size,
  // were not called.
  EXPECT_EQ(heard.events.size(), 5u);
  EXPECT_EQ(heard.done, 0);
  EXPECT_EQ(heard.lastBytes, 0u);
}

TEST_F(ExFace, ACallbackThatCallsBackIntoTheCodecIsRefused) {
  PackTree(kTree);
  void* archive = nullptr;
  ASSERT_EQ(face->lpVtbl->QueryInterface(face, ROTPACK_IID_ARCHIVE_CODEC, &archive), 1);
  auto* classic = static_cast<::IArchiveCodec*>(archive);
  std::vector<std::pair<uint8_t, uint32_t>> inner;
  // Runs for each folder and file, so inner gains two results each time: List at even positions
  // and Init at odd ones. The inner call has its own observer to keep its outcome apart from the
  // outer one.
  heard.during = [&] {
    Heard innerHeard;
    RotpackObserver innerObserver = ObserverFor(innerHeard);
    RotpackRequest list = Request(scratch / "a.rp", {});
    list.observer = &innerObserver;
    // emplace_back takes the status by reference, so it is read after List has run, whatever the
    // order in which the arguments are evaluated.
    inner.emplace_back(face->lpVtbl->List(face, &list), innerHeard.outcome.status);
    inner.emplace_back(classic->lpVtbl->Init(classic, nullptr, nullptr), 0);
  };
  const RotpackRequest request = Request(scratch / "a.rp", scratch / "out", ROTPACK_FLAG_QUIET);
  // The outer call must succeed although calls made inside it were refused.
  ASSERT_EQ(face->lpVtbl->UnpackEx(face, &request), 1);
  ASSERT_FALSE(inner.empty());
  EXPECT_EQ(inner[0], std::make_pair(uint8_t{0}, uint32_t{ROTPACK_STATUS_IN_CALL}));
  EXPECT_EQ(inner[1].first, 0);
  // The last reference given back inside a call: the object goes when the
  // call returns, not under it.
  heard = Heard{};
  // The hook fires for several entries, so setting classic to null limits the releases to the
  // first. Two references are open then, the fixture's and the one from the query above, and both
  // go here; the later callbacks run with no reference held by the host.
  heard.during = [&] {
    if (classic != nullptr) {
      classic->lpVtbl->Release(classic);
      classic = nullptr;
      face->lpVtbl->Release(face);
    }
  };
  const RotpackRequest list = Request(scratch / "a.rp", scratch / "out2", ROTPACK_FLAG_QUIET);
  EXPECT_EQ(face->lpVtbl->UnpackEx(face, &list), 1);
  // The reference is already gone; without this, TearDown would release the object a second time.
  face = nullptr;
}

}  // namespace
