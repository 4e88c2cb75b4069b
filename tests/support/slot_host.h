// What a host that knows nothing of the library's C++ declarations does: it
// calls every operation by its slot in a face's table, passing the face as
// the first argument. On 32-bit x86 Windows that is __stdcall, where the face
// is the first argument on the stack and the callee pops; elsewhere it is the
// platform's default convention. The convention is written out here rather
// than taken from the library's header, so that a header stating the wrong
// one fails these checks instead of agreeing with itself.
// The loading (dlopen or LoadLibraryA) is each platform's own; the checks of
// the tables are shared.
#ifndef ROTPACK_TESTS_SUPPORT_SLOT_HOST_H
#define ROTPACK_TESTS_SUPPORT_SLOT_HOST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#if defined(_WIN32) && defined(__i386__)
#define ROTPACK_SLOT_HOST_CALL __attribute__((stdcall))
#else
#define ROTPACK_SLOT_HOST_CALL
#endif

namespace rotpack::testing::slots {

using CreateInstanceFn = uint8_t(ROTPACK_SLOT_HOST_CALL*)(uint32_t, uint32_t, void**);

template <typename Result, typename... Args>
Result Call(void* object, int slot, Args... args) {
  void** table = *static_cast<void***>(object);
  auto fn = reinterpret_cast<Result(ROTPACK_SLOT_HOST_CALL*)(void*, Args...)>(table[slot]);
  return fn(object, args...);
}

enum BaseSlot { kAddRef = 0, kRelease = 1, kQueryInterface = 2, kProbe = 3 };
enum BufferSlot { kRead = 4, kAppend, kClear, kGetSize, kGetData, kLock, kUnlock, kCreateBuffer };
enum CodecSlot { kRotate = 4 };
enum RotatorSlot { kRotateRight = 4, kRotateLeft = 5 };
enum ArchiveSlot { kInit = 4, kPack = 5, kUnpack = 6 };

inline int32_t CountOf(void* face) {
  Call<int32_t>(face, kAddRef);
  return Call<int32_t>(face, kRelease);
}

inline void* Create(CreateInstanceFn createInstance, uint32_t classId, uint32_t interfaceId) {
  void* out = nullptr;
  EXPECT_EQ(createInstance(classId, interfaceId, &out), 1);
  return out;
}

inline void ExpectRefusals(CreateInstanceFn createInstance) {
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(createInstance(2, 0, &out), 0);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(createInstance(1, 2, &out), 0);
  EXPECT_EQ(out, nullptr);
}

inline void ExpectByteBufferBySlot(CreateInstanceFn createInstance) {
  void* buffer = Create(createInstance, 1, 1);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(Call<int32_t>(buffer, kProbe), 1);
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  EXPECT_EQ((Call<uint8_t, const uint8_t*, uint32_t, uint8_t>(buffer, kAppend, bytes, 5, 0)), 1);
  EXPECT_EQ(Call<uint32_t>(buffer, kGetSize), 5u);
  const uint8_t* data = Call<uint8_t*>(buffer, kGetData);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::memcmp(data, bytes, 5), 0);

  uint8_t front[2] = {};
  EXPECT_EQ((Call<uint8_t, uint8_t*, uint32_t, uint8_t>(buffer, kRead, front, 2, 1)), 1);
  EXPECT_EQ(front[0], 1);
  EXPECT_EQ(front[1], 2);
  EXPECT_EQ(Call<uint32_t>(buffer, kGetSize), 3u);
  // Looking without consuming leaves the bytes in place.
  EXPECT_EQ((Call<uint8_t, uint8_t*, uint32_t, uint8_t>(buffer, kRead, front, 1, 0)), 1);
  EXPECT_EQ(front[0], 3);
  EXPECT_EQ(Call<uint32_t>(buffer, kGetSize), 3u);

  const uint32_t appendToken = Call<uint32_t, uint8_t, uint8_t>(buffer, kLock, 1, 0);
  EXPECT_EQ(appendToken, 0x40000001u);
  EXPECT_EQ((Call<uint8_t, const uint8_t*, uint32_t, uint8_t>(buffer, kAppend, bytes, 1, 0)), 0);
  const uint32_t readToken = Call<uint32_t, uint8_t, uint8_t>(buffer, kLock, 0, 1);
  EXPECT_EQ(readToken, 0x80000002u);
  EXPECT_EQ((Call<uint8_t, uint8_t*, uint32_t, uint8_t>(buffer, kRead, front, 1, 0)), 0);
  EXPECT_EQ((Call<uint8_t, uint32_t>(buffer, kUnlock, appendToken)), 0);  // not the top
  EXPECT_EQ((Call<uint8_t, uint32_t>(buffer, kUnlock, readToken)), 1);
  EXPECT_EQ((Call<uint8_t, uint32_t>(buffer, kUnlock, appendToken)), 1);

  void* fresh = nullptr;
  EXPECT_EQ((Call<uint8_t, uint32_t, void**, uint32_t>(buffer, kCreateBuffer, 0, &fresh, 0)), 1);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, buffer);
  EXPECT_EQ(Call<uint32_t>(fresh, kGetSize), 0u);
  EXPECT_EQ(Call<int32_t>(fresh, kRelease), 0);

  EXPECT_EQ(Call<uint8_t>(buffer, kClear), 1);
  EXPECT_EQ(Call<uint32_t>(buffer, kGetSize), 0u);
  EXPECT_EQ(Call<int32_t>(buffer, kAddRef), 2);
  EXPECT_EQ(Call<int32_t>(buffer, kRelease), 1);
  EXPECT_EQ(Call<int32_t>(buffer, kRelease), 0);
}

inline void ExpectCodecFacesBySlot(CreateInstanceFn createInstance) {
  void* primary = Create(createInstance, 0, 1);
  ASSERT_NE(primary, nullptr);
  uint8_t abc[] = {0x61, 0x62, 0x63};
  EXPECT_EQ((Call<uint8_t, uint8_t*, int32_t, int32_t>(primary, kRotate, abc, 3, 1)), 1);
  EXPECT_EQ(abc[0], 0x30);
  EXPECT_EQ(abc[1], 0xB1);
  EXPECT_EQ(abc[2], 0xB1);

  void* base = nullptr;
  ASSERT_EQ((Call<uint8_t, uint32_t, void**>(primary, kQueryInterface, 0, &base)), 1);
  EXPECT_EQ(base, primary);
  EXPECT_EQ(Call<int32_t>(base, kRelease), 1);

  void* rotator = nullptr;
  ASSERT_EQ((Call<uint8_t, uint32_t, void**>(primary, kQueryInterface, 2, &rotator)), 1);
  EXPECT_NE(rotator, primary);
  EXPECT_EQ(CountOf(primary), 2);
  EXPECT_EQ(Call<int32_t>(rotator, kProbe), 1);
  EXPECT_EQ((Call<uint8_t, uint8_t*, int32_t, int32_t>(rotator, kRotateLeft, abc, 3, 1)), 1);
  EXPECT_EQ(abc[0], 0x61);
  EXPECT_EQ(abc[1], 0x62);
  EXPECT_EQ(abc[2], 0x63);
  EXPECT_EQ((Call<uint8_t, uint8_t*, int32_t, int32_t>(rotator, kRotateRight, abc, 3, 3)), 1);
  EXPECT_EQ(abc[0], 0x4C);
  EXPECT_EQ(abc[1], 0x6C);
  EXPECT_EQ(abc[2], 0x2C);

  // Any face answers for the whole object, and a face no Codec has is
  // refused without touching the count.
  void* archive = nullptr;
  ASSERT_EQ((Call<uint8_t, uint32_t, void**>(rotator, kQueryInterface, 3, &archive)), 1);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ((Call<uint8_t, uint32_t, void**>(archive, kQueryInterface, 4, &none)), 0);
  EXPECT_EQ(none, nullptr);
  void* back = nullptr;
  ASSERT_EQ((Call<uint8_t, uint32_t, void**>(archive, kQueryInterface, 1, &back)), 1);
  EXPECT_EQ(back, primary);
  EXPECT_EQ(Call<int32_t>(back, kRelease), 3);

  // Bound through the archive face; a null password is refused before
  // anything is touched.
  void* buffer = Create(createInstance, 1, 0);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ((Call<uint8_t, void*, void*>(archive, kInit, buffer, rotator)), 1);
  EXPECT_EQ((Call<uint8_t, const char*, const char*, const char*>(archive, kPack, "missing",
                                                                  "missing.qv", nullptr)),
            0);
  EXPECT_EQ((Call<uint8_t, const char*, const char*, const char*>(archive, kUnpack, "missing",
                                                                  "missing", nullptr)),
            0);
  EXPECT_EQ((Call<uint8_t, void*, void*>(archive, kInit, nullptr, nullptr)), 1);
  EXPECT_EQ(Call<int32_t>(buffer, kRelease), 0);

  EXPECT_EQ(Call<int32_t>(archive, kRelease), 2);
  EXPECT_EQ(Call<int32_t>(rotator, kRelease), 1);
  EXPECT_EQ(Call<int32_t>(primary, kRelease), 0);
}

}  // namespace rotpack::testing::slots

#endif
