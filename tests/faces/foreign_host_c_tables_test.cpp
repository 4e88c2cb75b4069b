// The header's C tables against its C++ classes: a C host calls
// face->lpVtbl->Op(face, ...), which must land on the C++ class's Op with the
// same arguments. Recording objects written in C++ are called through the C
// structs, slot by slot; on 32-bit x86 Windows this also checks that both
// sides state the same calling convention (a mismatch misplaces the face and
// the arguments).
#define ROTPACK_C_INTERFACE
#include <gtest/gtest.h>
#include <rotpack/rotpack.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// The slots hosts count on, as pointer-sized offsets into each C table.
constexpr size_t Slot(size_t offset) { return offset / sizeof(void*); }
// A compiled host has these offsets built in, so a moved entry must stop the build. On a 64-bit
// target QueryInterface lies at byte 16, and 16 / 8 gives slot 2; on a 32-bit one 8 / 4 gives the
// same.
static_assert(Slot(offsetof(IBaseVtbl, AddRef)) == 0);
static_assert(Slot(offsetof(IBaseVtbl, Release)) == 1);
static_assert(Slot(offsetof(IBaseVtbl, QueryInterface)) == 2);
static_assert(Slot(offsetof(IBaseVtbl, Probe)) == 3);
static_assert(Slot(offsetof(ICodecVtbl, Probe)) == 3);
// An interface's own operations start at slot 4, right after the four it shares with IBase.
static_assert(Slot(offsetof(ICodecVtbl, Rotate)) == 4);
static_assert(Slot(offsetof(IRotatorVtbl, RotateRight)) == 4);
static_assert(Slot(offsetof(IRotatorVtbl, RotateLeft)) == 5);
static_assert(Slot(offsetof(IArchiveCodecVtbl, Init)) == 4);
static_assert(Slot(offsetof(IArchiveCodecVtbl, Pack)) == 5);
static_assert(Slot(offsetof(IArchiveCodecVtbl, Unpack)) == 6);
static_assert(Slot(offsetof(IByteBufferVtbl, Read)) == 4);
static_assert(Slot(offsetof(IByteBufferVtbl, Append)) == 5);
static_assert(Slot(offsetof(IByteBufferVtbl, Clear)) == 6);
static_assert(Slot(offsetof(IByteBufferVtbl, GetSize)) == 7);
static_assert(Slot(offsetof(IByteBufferVtbl, GetData)) == 8);
static_assert(Slot(offsetof(IByteBufferVtbl, Lock)) == 9);
static_assert(Slot(offsetof(IByteBufferVtbl, Unlock)) == 10);
static_assert(Slot(offsetof(IByteBufferVtbl, CreateBuffer)) == 11);
// The sizes catch what the offsets above cannot: an entry added after the last one. For
// IByteBufferVtbl the last slot is 11, hence 12 pointers.
static_assert(sizeof(IBaseVtbl) == 4 * sizeof(void*));
static_assert(sizeof(ICodecVtbl) == 5 * sizeof(void*));
static_assert(sizeof(IRotatorVtbl) == 6 * sizeof(void*));
static_assert(sizeof(IArchiveCodecVtbl) == 7 * sizeof(void*));
static_assert(sizeof(IByteBufferVtbl) == 12 * sizeof(void*));
// The C struct is just the table pointer, which lets ExpectEachSlotLands lay it over the start of
// a C++ face.
static_assert(sizeof(::IByteBuffer) == sizeof(void*));

// What a recording object was last asked, with its arguments.
struct Log {
  std::string last;
  // Overwrites the previous call, so a check has to follow each call before the next one is made.
  void Note(std::string call) { last = std::move(call); }
};

// Recorder and expectation both turn addresses into decimal text here, so equal strings mean equal
// pointers. A null pointer becomes "0", which the Init call in the archive test relies on.
std::string Ptr(const void* p) { return std::to_string(reinterpret_cast<uintptr_t>(p)); }

// The four IBase operations of every recording face; each answers a value
// of its own, so a call landing in the wrong slot shows in the result too.
template <typename I>
class Recording : public I {
 public:
  using Interface = I;

  // No count is kept and Release destroys nothing, so a recorder can live on the stack and take
  // these calls in any order.
  int32_t ROTPACK_CALL AddRef() override {
    log.Note("AddRef");
    return 101;
  }
  int32_t ROTPACK_CALL Release() override {
    log.Note("Release");
    return 102;
  }
  // Only the address of out is logged; nothing is written through it. The answer must fit in
  // uint8_t, so such values have to stay below 256.
  uint8_t ROTPACK_CALL QueryInterface(uint32_t interfaceId, void** out) override {
    log.Note("QueryInterface " + std::to_string(interfaceId) + " " + Ptr(out));
    return 103;
  }
  int32_t ROTPACK_CALL Probe() override {
    log.Note("Probe");
    return 104;
  }
  Log log;
};

// Own operations answer from 105 upward, since the base class uses 101 to 104. Other recorders may
// reuse the numbers because each test calls through one object's table.
class RecordingCodec final : public Recording<rotpack::ICodec> {
 public:
  uint8_t ROTPACK_CALL Rotate(uint8_t* buffer, int32_t length, int32_t bits) override {
    log.Note("Rotate " + Ptr(buffer) + " " + std::to_string(length) + " " + std::to_string(bits));
    return 105;
  }
};

class RecordingRotator final : public Recording<rotpack::IRotator> {
 public:
  uint8_t ROTPACK_CALL RotateRight(uint8_t* buffer, int32_t length, int32_t bits) override {
    log.Note("RotateRight " + Ptr(buffer) + " " + std::to_string(length) + " " +
             std::to_string(bits));
    return 105;
  }
  uint8_t ROTPACK_CALL RotateLeft(uint8_t* buffer, int32_t length, int32_t bits) override {
    log.Note("RotateLeft " + Ptr(buffer) + " " + std::to_string(length) + " " +
             std::to_string(bits));
    return 106;
  }
};

class RecordingArchive final : public Recording<rotpack::IArchiveCodec> {
 public:
  // The sources are logged as addresses and not called, so a null or a bare recorder will do.
  uint8_t ROTPACK_CALL Init(rotpack::IBase* bufferSource, rotpack::IBase* rotatorSource) override {
    log.Note("Init " + Ptr(bufferSource) + " " + Ptr(rotatorSource));
    return 105;
  }
  uint8_t ROTPACK_CALL Pack(const char* sourcePath, const char* archivePath,
                            const char* password) override {
    // Appending a null char pointer to a std::string is undefined, so callers must pass three real
    // strings.
    log.Note(std::string("Pack ") + sourcePath + " " + archivePath + " " + password);
    return 106;
  }
  uint8_t ROTPACK_CALL Unpack(const char* archivePath, const char* targetDirectory,
                              const char* password) override {
    log.Note(std::string("Unpack ") + archivePath + " " + targetDirectory + " " + password);
    return 107;
  }
};

// Lends its address alone. The recorders do not touch the byte, so the tests can pass lengths such
// as 9 with it.
uint8_t gData[1];

class RecordingBuffer final : public Recording<rotpack::IByteBuffer> {
 public:
  uint8_t ROTPACK_CALL Read(uint8_t* dst, uint32_t byteCount, uint8_t consume) override {
    // to_string promotes the uint8_t to int, so a consume of 1 is logged as the digit 1 and not as
    // a control character.
    log.Note("Read " + Ptr(dst) + " " + std::to_string(byteCount) + " " + std::to_string(consume));
    return 105;
  }
  uint8_t ROTPACK_CALL Append(const uint8_t* src, uint32_t byteCount, uint8_t replace) override {
    log.Note("Append " + Ptr(src) + " " + std::to_string(byteCount) + " " +
             std::to_string(replace));
    return 106;
  }
  uint8_t ROTPACK_CALL Clear() override {
    log.Note("Clear");
    return 107;
  }
  uint32_t ROTPACK_CALL GetSize() override {
    log.Note("GetSize");
    return 108;
  }
  uint8_t* ROTPACK_CALL GetData() override {
    log.Note("GetData");
    // A pointer has to be returned here, so the address of gData takes the place of a number and
    // 109 is left out of the series.
    return gData;
  }
  uint32_t ROTPACK_CALL Lock(uint8_t lockAppend, uint8_t lockRead) override {
    log.Note("Lock " + std::to_string(lockAppend) + " " + std::to_string(lockRead));
    return 110;
  }
  uint8_t ROTPACK_CALL Unlock(uint32_t token) override {
    log.Note("Unlock " + std::to_string(token));
    return 111;
  }
  uint8_t ROTPACK_CALL CreateBuffer(uint32_t interfaceId, void** out, uint32_t reserved) override {
    log.Note("CreateBuffer " + std::to_string(interfaceId) + " " + Ptr(out) + " " +
             std::to_string(reserved));
    return 112;
  }
};

// One call through a C table: what it answered, as a number, and the call
// the C++ object should have recorded.
template <typename CFace>
struct CCall {
  // std::function lets lambdas with and without captures share one vector, and uintptr_t is wide
  // enough for the small integers as well as for GetData's pointer.
  std::function<uintptr_t(CFace*)> call;
  std::string expected;
  uintptr_t expectedResult;
};

// Object::Interface picks the C++ face, which is then reinterpreted as CFace. Nothing checks that
// the two belong together, so the caller must pair them, such as ::ICodec with RecordingCodec.
template <typename CFace, typename Object>
void ExpectEachSlotLands(Object& object, const std::vector<CCall<CFace>>& calls) {
  // The C++ object's table pointer is where the C struct's lpVtbl lies.
  auto* face = reinterpret_cast<CFace*>(static_cast<typename Object::Interface*>(&object));
  for (const CCall<CFace>& c : calls) {
    // Without this, a call that reached no recorder could pass on the text left by the one before.
    object.log.last.clear();
    EXPECT_EQ(c.call(face), c.expectedResult) << c.expected;
    EXPECT_EQ(object.log.last, c.expected);
  }
}

// Every C table begins with the same four entries, so one template serves all the structs, while
// each instance still goes through its own struct's layout. The variable behind out must stay in
// place until the calls have run, because its address is part of the expected text.
template <typename CFace>
std::vector<CCall<CFace>> BaseCalls(void** out) {
  return {
      {[](CFace* f) { return uintptr_t(f->lpVtbl->AddRef(f)); }, "AddRef", 101},
      {[](CFace* f) { return uintptr_t(f->lpVtbl->Release(f)); }, "Release", 102},
      {[out](CFace* f) { return uintptr_t(f->lpVtbl->QueryInterface(f, 7, out)); },
       "QueryInterface 7 " + Ptr(out), 103},
      {[](CFace* f) { return uintptr_t(f->lpVtbl->Probe(f)); }, "Probe", 104},
  };
}

}  // namespace

TEST(CTables, CodecSlotsReachTheClassOperations) {
  RecordingCodec object;
  void* out = nullptr;
  std::vector<CCall<::ICodec>> calls = BaseCalls<::ICodec>(&out);
  // A negative bit count shows that the sign survives the crossing, and 3 and -5 differ so that
  // swapped arguments are noticed.
  calls.push_back({[](::ICodec* f) { return uintptr_t(f->lpVtbl->Rotate(f, gData, 3, -5)); },
                   "Rotate " + Ptr(gData) + " 3 -5", 105});
  ExpectEachSlotLands(object, calls);
}

TEST(CTables, RotatorSlotsReachTheClassOperations) {
  RecordingRotator object;
  void* out = nullptr;
  std::vector<CCall<::IRotator>> calls = BaseCalls<::IRotator>(&out);
  // The two directions take the same parameter types, so swapped slots would still compile.
  // Different lengths, bit counts and results make the mix-up visible.
  calls.push_back({[](::IRotator* f) { return uintptr_t(f->lpVtbl->RotateRight(f, gData, 9, 2)); },
                   "RotateRight " + Ptr(gData) + " 9 2", 105});
  calls.push_back({[](::IRotator* f) { return uintptr_t(f->lpVtbl->RotateLeft(f, gData, 4, 7)); },
                   "RotateLeft " + Ptr(gData) + " 4 7", 106});
  ExpectEachSlotLands(object, calls);
}

TEST(CTables, ArchiveSlotsReachTheClassOperations) {
  RecordingArchive object;
  // A recorder serves as the source because Init is only to log its address; the null rotator
  // source beside it is logged as "0".
  RecordingBuffer source;
  ::IBase* sourceFace = reinterpret_cast<::IBase*>(static_cast<rotpack::IByteBuffer*>(&source));
  void* out = nullptr;
  std::vector<CCall<::IArchiveCodec>> calls = BaseCalls<::IArchiveCodec>(&out);
  calls.push_back(
      {[sourceFace](::IArchiveCodec* f) { return uintptr_t(f->lpVtbl->Init(f, sourceFace, 0)); },
       "Init " + Ptr(sourceFace) + " 0", 105});
  // The three strings differ, so an exchange of any two arguments changes the log. Pack and Unpack
  // share a signature, and their names and results tell them apart.
  calls.push_back({[](::IArchiveCodec* f) { return uintptr_t(f->lpVtbl->Pack(f, "s", "a", "p")); },
                   "Pack s a p", 106});
  calls.push_back(
      {[](::IArchiveCodec* f) { return uintptr_t(f->lpVtbl->Unpack(f, "a", "t", "p")); },
       "Unpack a t p", 107});
  ExpectEachSlotLands(object, calls);
}

TEST(CTables, ByteBufferSlotsReachTheClassOperations) {
  RecordingBuffer object;
  void* out = nullptr;
  using B = ::IByteBuffer;
  std::vector<CCall<B>> calls = BaseCalls<B>(&out);
  // The two flags of Lock differ so that an exchange shows, and the Unlock token has its top bit
  // set to prove that it arrives as an unsigned 32-bit value, logged as 2147483650.
  const std::vector<CCall<B>> own = {
      {[](B* f) { return uintptr_t(f->lpVtbl->Read(f, gData, 5, 1)); },
       "Read " + Ptr(gData) + " 5 1", 105},
      {[](B* f) { return uintptr_t(f->lpVtbl->Append(f, gData, 6, 0)); },
       "Append " + Ptr(gData) + " 6 0", 106},
      {[](B* f) { return uintptr_t(f->lpVtbl->Clear(f)); }, "Clear", 107},
      {[](B* f) { return uintptr_t(f->lpVtbl->GetSize(f)); }, "GetSize", 108},
      {[](B* f) { return reinterpret_cast<uintptr_t>(f->lpVtbl->GetData(f)); }, "GetData",
       reinterpret_cast<uintptr_t>(gData)},
      {[](B* f) { return uintptr_t(f->lpVtbl->Lock(f, 0, 1)); }, "Lock 0 1", 110},
      {[](B* f) { return uintptr_t(f->lpVtbl->Unlock(f, 0x80000002u)); },
       "Unlock " + std::to_string(0x80000002u), 111},
      {[&out](B* f) { return uintptr_t(f->lpVtbl->CreateBuffer(f, 1, &out, 9)); },
       "CreateBuffer 1 " + Ptr(&out) + " 9", 112},
  };
  calls.insert(calls.end(), own.begin(), own.end());
  ExpectEachSlotLands(object, calls);
}

// The library's own objects through the C tables, and CreateInstance through
// the C declaration: the ids, a buffer's round trip and the Codec's faces.
TEST(CTables, DriveTheLibraryObjects) {
  // Reused for each object in turn: every face is cast out of it before the next call overwrites
  // it.
  void* out = nullptr;
  ASSERT_EQ(CreateInstance(ROTPACK_CLSID_BYTE_BUFFER, ROTPACK_IID_MAIN, &out), 1);
  auto* buffer = static_cast<::IByteBuffer*>(out);
  const uint8_t bytes[] = {9, 8, 7};
  EXPECT_EQ(buffer->lpVtbl->Append(buffer, bytes, 3, 0), 1);
  EXPECT_EQ(buffer->lpVtbl->GetSize(buffer), 3u);
  const uint32_t token = buffer->lpVtbl->Lock(buffer, 1, 0);
  // With only the append side locked, the token of this new buffer is the flag joined with 1. The
  // same value must go back to Unlock.
  EXPECT_EQ(token, ROTPACK_LOCK_APPEND_FLAG | 1u);
  EXPECT_EQ(buffer->lpVtbl->Unlock(buffer, token), 1);

  ASSERT_EQ(CreateInstance(ROTPACK_CLSID_CODEC, ROTPACK_IID_ARCHIVE_CODEC, &out), 1);
  auto* codec = static_cast<::IArchiveCodec*>(out);
  // The query adds a reference, so the codec and rotator faces now hold a shared count of 2.
  ASSERT_EQ(codec->lpVtbl->QueryInterface(codec, ROTPACK_IID_ROTATOR, &out), 1);
  auto* rotator = static_cast<::IRotator*>(out);
  uint8_t abc[] = {0x61, 0x62, 0x63};
  EXPECT_EQ(rotator->lpVtbl->RotateRight(rotator, abc, 3, 1), 1);
  // 0x61 is 01100001, and one step right leaves 0x30. The 1 that drops out does not return to the
  // top of the same byte, which would give 0xB0; nor does the low 1 of the last byte, 0x63, arrive
  // there.
  EXPECT_EQ(abc[0], 0x30);
  EXPECT_EQ(rotator->lpVtbl->RotateLeft(rotator, abc, 3, 1), 1);
  EXPECT_EQ(abc[0], 0x61);
  // The C structs have no inheritance, so the faces are cast to IBase by hand; this works because
  // their tables start with its four entries. The rotator is the codec's own face, so the binding
  // raises the shared count to 3.
  EXPECT_EQ(codec->lpVtbl->Init(codec, reinterpret_cast<::IBase*>(buffer),
                                reinterpret_cast<::IBase*>(rotator)),
            1);
  // Must come before the releases: the codec would otherwise hold a reference to itself and stop
  // at 1.
  EXPECT_EQ(codec->lpVtbl->Init(codec, nullptr, nullptr), 1);
  EXPECT_EQ(rotator->lpVtbl->Release(rotator), 1);
  EXPECT_EQ(codec->lpVtbl->Release(codec), 0);
  // Reaching 0 shows that Init kept no reference to its buffer source.
  EXPECT_EQ(buffer->lpVtbl->Release(buffer), 0);
}
