// A Windows host that knows nothing of the library's C++ declarations: it
// loads rotpack.dll with LoadLibraryA, finds CreateInstance with
// GetProcAddress and calls every operation by its slot in the face's table.
// This is the outside interface as a host on Windows sees it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/slot_host.h"
#include "support/win_scratch.h"

using rotpack::testing::win32::ReadFile;
using rotpack::testing::win32::ScratchDir;
using rotpack::testing::win32::WriteFile;

namespace {

using namespace rotpack::testing::slots;

// The build knows the DLL by its path on the build host. Under Wine that is
// a Unix path, which drive Z: reaches; on Windows it already has a drive.
std::string LibraryPath() {
  std::string path = ROTPACK_LIBRARY_PATH;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

class ForeignWindowsHost : public ::testing::Test {
 protected:
  void SetUp() override {
    library = LoadLibraryA(LibraryPath().c_str());
    ASSERT_NE(library, nullptr) << LibraryPath() << " error " << GetLastError();
    createInstance = reinterpret_cast<CreateInstanceFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "CreateInstance")));
    ASSERT_NE(createInstance, nullptr);
  }
  void TearDown() override {
    if (library != nullptr) FreeLibrary(library);
  }

  void* Create(uint32_t classId, uint32_t interfaceId) {
    return rotpack::testing::slots::Create(createInstance, classId, interfaceId);
  }

  HMODULE library = nullptr;
  CreateInstanceFn createInstance = nullptr;
};

TEST_F(ForeignWindowsHost, ExportsOnlyCreateInstanceUndecorated) {
  const auto* base = reinterpret_cast<const uint8_t*>(library);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ASSERT_NE(entry.VirtualAddress, 0u);
  const auto* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  EXPECT_EQ(exports->NumberOfFunctions, 1u);
  ASSERT_EQ(exports->NumberOfNames, 1u);
  const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  EXPECT_STREQ(reinterpret_cast<const char*>(base + names[0]), "CreateInstance");
  EXPECT_EQ(GetProcAddress(library, "DllMain"), nullptr);
}

// The DLL loaded is built for this process's machine, and the line printed
// tells scripts/test-windows which kind of process actually ran: a Wine
// that cannot start 32-bit programs may still exit 0.
TEST_F(ForeignWindowsHost, DllMatchesTheProcessArchitecture) {
  const auto* base = reinterpret_cast<const uint8_t*>(library);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const bool is32 = sizeof(void*) == 4;
  EXPECT_EQ(nt->FileHeader.Machine, is32 ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_AMD64);
  std::printf("foreign host: %s process\n", is32 ? "32-bit x86" : "64-bit x64");
}

TEST_F(ForeignWindowsHost, RefusesWhatNoClassAnswers) { ExpectRefusals(createInstance); }

TEST_F(ForeignWindowsHost, DrivesAByteBufferBySlot) { ExpectByteBufferBySlot(createInstance); }

TEST_F(ForeignWindowsHost, DrivesTheCodecFacesBySlot) { ExpectCodecFacesBySlot(createInstance); }

// The whole way through the DLL: bind, pack a small tree, unpack it, and
// drop the binding to the Codec's own rotator before the last Release.
TEST_F(ForeignWindowsHost, PacksAndUnpacksBySlot) {
  ScratchDir dir;
  const std::string source = dir / "source";
  ASSERT_TRUE(CreateDirectoryA(source.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((source + "\\sub").c_str(), nullptr));
  ASSERT_TRUE(WriteFile(source + "\\top.txt", "top level"));
  ASSERT_TRUE(WriteFile(source + "\\sub\\inner.bin", std::string("\0\1\2\3", 4)));
  const std::string archivePath = dir / "tree.qv";
  const std::string target = dir / "target";

  void* archive = Create(0, 3);
  ASSERT_NE(archive, nullptr);
  void* buffer = Create(1, 1);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ((Call<uint8_t, void*, void*>(archive, kInit, buffer, archive)), 1);
  EXPECT_EQ((Call<uint8_t, const char*, const char*, const char*>(archive, kPack, source.c_str(),
                                                                  archivePath.c_str(), "secret")),
            1);
  EXPECT_EQ((Call<uint8_t, const char*, const char*, const char*>(
                archive, kUnpack, archivePath.c_str(), target.c_str(), "secret")),
            1);
  EXPECT_EQ(ReadFile(target + "\\top.txt"), "top level");
  EXPECT_EQ(ReadFile(target + "\\sub\\inner.bin"), std::string("\0\1\2\3", 4));
  EXPECT_EQ((Call<uint8_t, void*, void*>(archive, kInit, nullptr, nullptr)), 1);
  EXPECT_EQ(Call<int32_t>(buffer, kRelease), 0);
  EXPECT_EQ(Call<int32_t>(archive, kRelease), 0);
}

}  // namespace
