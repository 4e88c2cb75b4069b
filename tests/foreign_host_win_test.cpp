// A Windows host that knows nothing of the library's C++ declarations: it
// loads rotpack.dll with LoadLibraryA, finds CreateInstance with
// GetProcAddress and calls every operation by its slot in the face's table.
// This is the outside interface as a host on Windows sees it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "support/win_scratch.h"

using rotpack::testing::ReadWholeFile;
using rotpack::testing::ScratchDirectory;
using rotpack::testing::WriteWholeFile;

namespace {

using CreateInstanceFn = uint8_t (*)(uint32_t, uint32_t, void**);

// Calls slot `slot` of the face `object`; x64 Windows has one calling
// convention, which passes `this` as the first argument.
template <typename Result, typename... Args>
Result Call(void* object, int slot, Args... args) {
  // Two loads reach the function: the object's first word gives the table, and the table gives the
  // slot. Args must be the exact parameter types, which is why most calls below spell them out
  // instead of letting literals become int.
  void** table = *static_cast<void***>(object);
  auto fn = reinterpret_cast<Result (*)(void*, Args...)>(table[slot]);
  return fn(object, args...);
}

// The tables of the faces driven here share these first four slots; the lists below carry on from
// 4, each for its own face.
enum BaseSlot { kAddRef = 0, kRelease = 1, kQueryInterface = 2, kProbe = 3 };
enum BufferSlot { kRead = 4, kAppend, kClear, kGetSize, kGetData, kLock, kUnlock, kCreateBuffer };
enum CodecSlot { kRotate = 4 };
enum RotatorSlot { kRotateRight = 4, kRotateLeft = 5 };
enum ArchiveSlot { kInit = 4, kPack = 5, kUnpack = 6 };

// The build knows the DLL by its path on the build host. Under Wine that is
// a Unix path, which drive Z: reaches; on Windows it already has a drive.
std::string LibraryPath() {
  std::string path = ROTPACK_LIBRARY_PATH;
  // Must come before the slashes are turned, as it looks for a leading '/'. So
  // "/build/rotpack.dll" becomes "Z:\build\rotpack.dll", while "C:/out/rotpack.dll" just gets its
  // slashes turned.
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Reads the count without changing it: AddRef raises it by one, and Release returns what is left,
// the count from before. The caller must hold a reference, so the count cannot reach zero here.
int32_t CountOf(void* face) {
  Call<int32_t>(face, kAddRef);
  return Call<int32_t>(face, kRelease);
}

class ForeignWindowsHost : public ::testing::Test {
 protected:
  void SetUp() override {
    library = LoadLibraryA(LibraryPath().c_str());
    ASSERT_NE(library, nullptr) << LibraryPath() << " error " << GetLastError();
    // GetProcAddress returns a general function pointer type. The step through void (*)() keeps
    // compilers such as GCC from warning about a cast between unlike function types.
    createInstance = reinterpret_cast<CreateInstanceFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "CreateInstance")));
    ASSERT_NE(createInstance, nullptr);
  }
  void TearDown() override {
    // Also reached when LoadLibraryA failed, as TearDown follows a failed SetUp. Objects from the
    // DLL must be released before this, since their code may be unmapped here.
    if (library != nullptr) FreeLibrary(library);
  }

  void* Create(uint32_t classId, uint32_t interfaceId) {
    void* out = nullptr;
    // A failure here does not end the test, as ASSERT cannot be used in a function that returns a
    // value; callers test the result for null.
    EXPECT_EQ(createInstance(classId, interfaceId, &out), 1);
    return out;
  }

  HMODULE library = nullptr;
  CreateInstanceFn createInstance = nullptr;
};

TEST_F(ForeignWindowsHost, ExportsOnlyCreateInstanceUndecorated) {
  // An HMODULE is the address the image is mapped at, so the DLL's own headers can be read from
  // it. The offsets in them are relative to this base, which is why it is added each time.
  const auto* base = reinterpret_cast<const uint8_t*>(library);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ASSERT_NE(entry.VirtualAddress, 0u);
  const auto* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  // NumberOfFunctions also counts exports that have an ordinal but no name, so one function and
  // one name together rule out a nameless extra.
  EXPECT_EQ(exports->NumberOfFunctions, 1u);
  // ASSERT, because names[0] is read next and would not exist with no names.
  ASSERT_EQ(exports->NumberOfNames, 1u);
  const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  // The whole string is compared, so a decorated name would fail.
  EXPECT_STREQ(reinterpret_cast<const char*>(base + names[0]), "CreateInstance");
  EXPECT_EQ(GetProcAddress(library, "DllMain"), nullptr);
}

TEST_F(ForeignWindowsHost, RefusesWhatNoClassAnswers) {
  // The pointer starts as a value that is not null, so finding null afterwards shows that the
  // refusal wrote it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(createInstance(2, 0, &out), 0);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(1);
  // Class 1 exists, as the buffer tests create it, but it has no face 2; the call before asked for
  // a class that does not exist.
  EXPECT_EQ(createInstance(1, 2, &out), 0);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ForeignWindowsHost, DrivesAByteBufferBySlot) {
  void* buffer = Create(1, 1);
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

  // With the first flag set instead of the second, it is appending that is refused while the token
  // is out. Unlock takes the same token back.
  const uint32_t token = Call<uint32_t, uint8_t, uint8_t>(buffer, kLock, 1, 0);
  EXPECT_EQ(token, 0x40000001u);
  EXPECT_EQ((Call<uint8_t, const uint8_t*, uint32_t, uint8_t>(buffer, kAppend, bytes, 1, 0)), 0);
  EXPECT_EQ((Call<uint8_t, uint32_t>(buffer, kUnlock, token)), 1);

  void* fresh = nullptr;
  // The new buffer starts empty although this one still holds three bytes, and it has a count of
  // its own, so its single Release returns 0.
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

TEST_F(ForeignWindowsHost, DrivesTheCodecFacesBySlot) {
  void* primary = Create(0, 1);
  ASSERT_NE(primary, nullptr);
  uint8_t abc[] = {0x61, 0x62, 0x63};
  EXPECT_EQ((Call<uint8_t, uint8_t*, int32_t, int32_t>(primary, kRotate, abc, 3, 1)), 1);
  EXPECT_EQ(abc[0], 0x30);
  EXPECT_EQ(abc[1], 0xB1);
  EXPECT_EQ(abc[2], 0xB1);

  void* base = nullptr;
  // Face 0 is the same pointer as face 1 here, yet asking for it still adds a reference, which the
  // Release below gives back.
  ASSERT_EQ((Call<uint8_t, uint32_t, void**>(primary, kQueryInterface, 0, &base)), 1);
  EXPECT_EQ(base, primary);
  EXPECT_EQ(Call<int32_t>(base, kRelease), 1);

  void* rotator = nullptr;
  ASSERT_EQ((Call<uint8_t, uint32_t, void**>(primary, kQueryInterface, 2, &rotator)), 1);
  // The rotator face has its own address because it has its own table: slot 4 is kRotateRight
  // there and kRotate on the primary. The count is still shared, so the primary now reads 2.
  EXPECT_NE(rotator, primary);
  EXPECT_EQ(CountOf(primary), 2);
  EXPECT_EQ(Call<int32_t>(rotator, kProbe), 1);
  // Undoes the rotation above: each byte shifts up and takes the top bit of the byte before it,
  // the first taking that of the last. 0x30 becomes 0x60, plus the 1 from 0xB1, giving 0x61.
  EXPECT_EQ((Call<uint8_t, uint8_t*, int32_t, int32_t>(rotator, kRotateLeft, abc, 3, 1)), 1);
  EXPECT_EQ(abc[0], 0x61);
  EXPECT_EQ(abc[1], 0x62);
  EXPECT_EQ(abc[2], 0x63);
  EXPECT_EQ((Call<uint8_t, uint8_t*, int32_t, int32_t>(rotator, kRotateRight, abc, 3, 1)), 1);
  EXPECT_EQ(abc[0], 0x30);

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
  // Primary, rotator, archive and back made four references, so 3 remain. Had the refused request
  // added one, this would be 4.
  EXPECT_EQ(Call<int32_t>(back, kRelease), 3);

  EXPECT_EQ(Call<int32_t>(archive, kRelease), 2);
  EXPECT_EQ(Call<int32_t>(rotator, kRelease), 1);
  EXPECT_EQ(Call<int32_t>(primary, kRelease), 0);
}

// The whole way through the DLL: bind, pack a small tree, unpack it, and
// drop the binding to the Codec's own rotator before the last Release.
TEST_F(ForeignWindowsHost, PacksAndUnpacksBySlot) {
  ScratchDirectory dir;
  const std::string source = dir / "source";
  ASSERT_TRUE(CreateDirectoryA(source.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((source + "\\sub").c_str(), nullptr));
  ASSERT_TRUE(WriteWholeFile(source + "\\top.txt", "top level"));
  // The length is given because the first byte is zero, and a plain C string would end there,
  // leaving an empty file.
  ASSERT_TRUE(WriteWholeFile(source + "\\sub\\inner.bin", std::string("\0\1\2\3", 4)));
  const std::string archivePath = dir / "tree.qv";
  const std::string target = dir / "target";

  // The Codec is created directly by its archive face, so the test holds one reference to it and
  // no other face.
  void* archive = Create(0, 3);
  ASSERT_NE(archive, nullptr);
  void* buffer = Create(1, 1);
  ASSERT_NE(buffer, nullptr);
  // The archive face is passed as the rotator as well: Init accepts another face of the object
  // that has the rotator, and here that object is the Codec itself.
  EXPECT_EQ((Call<uint8_t, void*, void*>(archive, kInit, buffer, archive)), 1);
  EXPECT_EQ((Call<uint8_t, const char*, const char*, const char*>(archive, kPack, source.c_str(),
                                                                  archivePath.c_str(), "secret")),
            1);
  // The target folder was not created above, so Unpack has to make it before the files can be read
  // back.
  EXPECT_EQ((Call<uint8_t, const char*, const char*, const char*>(
                archive, kUnpack, archivePath.c_str(), target.c_str(), "secret")),
            1);
  EXPECT_EQ(ReadWholeFile(target + "\\top.txt"), "top level");
  EXPECT_EQ(ReadWholeFile(target + "\\sub\\inner.bin"), std::string("\0\1\2\3", 4));
  EXPECT_EQ((Call<uint8_t, void*, void*>(archive, kInit, nullptr, nullptr)), 1);
  EXPECT_EQ(Call<int32_t>(buffer, kRelease), 0);
  // Returns 0 only if the binding to itself holds no reference any more; one left over would keep
  // the Codec alive.
  EXPECT_EQ(Call<int32_t>(archive, kRelease), 0);
}

}  // namespace
