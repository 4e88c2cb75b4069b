// A host that knows nothing of the library's C++ declarations: it loads the
// shared library, finds CreateInstance by name and calls every operation by
// its slot in the face's table. This is the outside interface.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using CreateInstanceFn = uint8_t (*)(uint32_t, uint32_t, void**);

// Calls slot `slot` of the face `object` with the object as first argument,
// as the platform's calling convention passes `this`.
template <typename Result, typename... Args>
Result Call(void* object, int slot, Args... args) {
  // The object's first word points to its table of functions, so one more load gives the slot. The
  // cast takes the signature on trust from the caller's template arguments: nothing here checks
  // Result or Args against the real function.
  void** table = *static_cast<void***>(object);
  auto fn = reinterpret_cast<Result (*)(void*, Args...)>(table[slot]);
  return fn(object, args...);
}

// These four open the table of the buffer and Codec faces alike, so a face's own operations start
// at 4 and the same number means different things on different faces: 4 is kRead on a buffer,
// kRotate on one Codec face and kInit on another.
enum BaseSlot { kAddRef = 0, kRelease = 1, kQueryInterface = 2, kProbe = 3 };
// The names count on from 4, up to kCreateBuffer at 11, so their order must stay the order of the
// table; a name put in the middle would shift those after it.
enum BufferSlot { kRead = 4, kAppend, kClear, kGetSize, kGetData, kLock, kUnlock, kCreateBuffer };
enum CodecSlot { kRotate = 4 };
enum RotatorSlot { kRotateRight = 4, kRotateLeft = 5 };
enum ArchiveSlot { kInit = 4, kPack = 5, kUnpack = 6 };

class ForeignHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves the library's functions here, so a missing one fails the load instead of a
    // later call. RTLD_LOCAL keeps its names out of the global scope, so they are looked up
    // through the handle.
    library = dlopen(ROTPACK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    createInstance = reinterpret_cast<CreateInstanceFn>(dlsym(library, "CreateInstance"));
    ASSERT_NE(createInstance, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped at a failed load, hence the null check. Tests must
    // have released their objects by now, as the objects' code and tables may go with the library.
    if (library != nullptr) dlclose(library);
  }

  void* Create(uint32_t classId, uint32_t interfaceId) {
    void* out = nullptr;
    // EXPECT, because ASSERT returns from a void function and this one returns a value. A failure
    // is recorded and the test goes on, so callers check the pointer themselves.
    EXPECT_EQ(createInstance(classId, interfaceId, &out), 1);
    return out;
  }

  void* library = nullptr;
  CreateInstanceFn createInstance = nullptr;
};

TEST_F(ForeignHost, DrivesAByteBufferBySlot) {
  void* buffer = Create(1, 1);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(Call<int32_t>(buffer, kProbe), 1);
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  // The second pair of parentheses keeps the commas between template arguments from splitting the
  // macro's arguments. The types are spelled out because a plain 5 would be deduced as int, not
  // uint32_t.
  EXPECT_EQ((Call<uint8_t, const uint8_t*, uint32_t, uint8_t>(buffer, kAppend, bytes, 5, 0)), 1);
  EXPECT_EQ(Call<uint32_t>(buffer, kGetSize), 5u);
  uint8_t* data = Call<uint8_t*>(buffer, kGetData);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::memcmp(data, bytes, 5), 0);

  uint8_t front[2] = {};
  // The last argument 1 consumes what is read: two of the five bytes go, and three are left.
  EXPECT_EQ((Call<uint8_t, uint8_t*, uint32_t, uint8_t>(buffer, kRead, front, 2, 1)), 1);
  EXPECT_EQ(front[0], 1);
  EXPECT_EQ(front[1], 2);
  EXPECT_EQ(Call<uint32_t>(buffer, kGetSize), 3u);

  const uint32_t token = Call<uint32_t, uint8_t, uint8_t>(buffer, kLock, 0, 1);
  EXPECT_EQ(token, 0x80000001u);
  // While the token is out, even a read that would consume nothing is refused.
  EXPECT_EQ((Call<uint8_t, uint8_t*, uint32_t, uint8_t>(buffer, kRead, front, 1, 0)), 0);
  EXPECT_EQ((Call<uint8_t, uint32_t>(buffer, kUnlock, token)), 1);

  void* fresh = nullptr;
  EXPECT_EQ((Call<uint8_t, uint32_t, void**, uint32_t>(buffer, kCreateBuffer, 1, &fresh, 0)), 1);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(Call<uint32_t>(fresh, kGetSize), 0u);
  EXPECT_EQ(Call<int32_t>(fresh, kRelease), 0);

  EXPECT_EQ(Call<uint8_t>(buffer, kClear), 1);
  EXPECT_EQ(Call<uint32_t>(buffer, kGetSize), 0u);
  // AddRef and Release return the count after the change. It began at 1 with Create, so it goes 2,
  // 1, 0, and the buffer must not be used after that.
  EXPECT_EQ(Call<int32_t>(buffer, kAddRef), 2);
  EXPECT_EQ(Call<int32_t>(buffer, kRelease), 1);
  EXPECT_EQ(Call<int32_t>(buffer, kRelease), 0);
}

TEST_F(ForeignHost, DrivesTheCodecFacesBySlot) {
  void* primary = Create(0, 1);
  ASSERT_NE(primary, nullptr);
  uint8_t abc[] = {0x61, 0x62, 0x63};
  // The low bits of each byte move into the top of the byte before it, and those of the first wrap
  // round to the last. By one bit, 0x61 becomes 0x30 as 0x62 ends in 0, while 0x62 and 0x63 become
  // 0xB1, each taking in a 1.
  EXPECT_EQ((Call<uint8_t, uint8_t*, int32_t, int32_t>(primary, kRotate, abc, 3, 1)), 1);
  EXPECT_EQ(abc[0], 0x30);
  EXPECT_EQ(abc[1], 0xB1);
  EXPECT_EQ(abc[2], 0xB1);

  void* rotator = nullptr;
  ASSERT_EQ((Call<uint8_t, uint32_t, void**>(primary, kQueryInterface, 2, &rotator)), 1);
  EXPECT_EQ(Call<int32_t>(rotator, kProbe), 1);
  EXPECT_EQ((Call<uint8_t, uint8_t*, int32_t, int32_t>(rotator, kRotateLeft, abc, 3, 1)), 1);
  EXPECT_EQ(abc[0], 0x61);
  // By three bits, 0x61 leaves 0x0C and takes 010 from 0x62 at the top, giving 0x4C. The last byte
  // takes 001 from the first, giving 0x2C.
  EXPECT_EQ((Call<uint8_t, uint8_t*, int32_t, int32_t>(rotator, kRotateRight, abc, 3, 3)), 1);
  EXPECT_EQ(abc[0], 0x4C);
  EXPECT_EQ(abc[1], 0x6C);
  EXPECT_EQ(abc[2], 0x2C);

  void* archive = nullptr;
  ASSERT_EQ((Call<uint8_t, uint32_t, void**>(rotator, kQueryInterface, 3, &archive)), 1);
  void* buffer = Create(1, 0);
  EXPECT_EQ((Call<uint8_t, void*, void*>(archive, kInit, buffer, rotator)), 1);
  // A null password is refused before anything is touched.
  EXPECT_EQ((Call<uint8_t, const char*, const char*, const char*>(archive, kPack, "/nonexistent",
                                                                  "/nonexistent.qv", nullptr)),
            0);
  EXPECT_EQ((Call<uint8_t, const char*, const char*, const char*>(archive, kUnpack, "/nonexistent",
                                                                  "/nonexistent", nullptr)),
            0);
  // Binding nulls lets go of the buffer and the rotator, so the counts below are those of the
  // test's own references. The rotator is a face of the same object as the archive.
  EXPECT_EQ((Call<uint8_t, void*, void*>(archive, kInit, nullptr, nullptr)), 1);

  EXPECT_EQ(Call<int32_t>(buffer, kRelease), 0);
  // The three faces share one count, one reference each from Create and the two QueryInterface
  // calls, so it falls 2, 1, 0 whichever face is released.
  EXPECT_EQ(Call<int32_t>(archive, kRelease), 2);
  EXPECT_EQ(Call<int32_t>(rotator, kRelease), 1);
  EXPECT_EQ(Call<int32_t>(primary, kRelease), 0);
}

TEST_F(ForeignHost, ExportsOnlyCreateInstance) {
  // Internal names stay hidden from hosts.
  EXPECT_EQ(dlsym(library, "_ZN7rotpack10RotateBitsEPhii"), nullptr);
  const std::string command = std::string("nm -D --defined-only ") + ROTPACK_LIBRARY_PATH;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[256];
  while (fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
  // Checked before the output is judged, so that a missing or failing nm is not taken for a wrong
  // list of exports.
  ASSERT_EQ(pclose(pipe), 0) << output;
  // One line: "<address> T CreateInstance".
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
  // The space before the name and the line end after it make this an exact match; a mangled or
  // longer name would not pass.
  EXPECT_NE(output.find(" T CreateInstance\n"), std::string::npos) << output;
}

}  // namespace
