// A host that knows nothing of the library's C++ declarations: it loads the
// shared library with dlopen, finds CreateInstance with dlsym and calls every
// operation by its slot in the face's table. This is the outside interface.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/slot_host.h"

namespace {

using namespace rotpack::testing::slots;

class ForeignHost : public ::testing::Test {
 protected:
  void SetUp() override {
    library = dlopen(ROTPACK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    createInstance = reinterpret_cast<CreateInstanceFn>(dlsym(library, "CreateInstance"));
    ASSERT_NE(createInstance, nullptr);
  }
  void TearDown() override {
    if (library != nullptr) dlclose(library);
  }

  void* library = nullptr;
  CreateInstanceFn createInstance = nullptr;
};

TEST_F(ForeignHost, RefusesWhatNoClassAnswers) { ExpectRefusals(createInstance); }

TEST_F(ForeignHost, DrivesAByteBufferBySlot) { ExpectByteBufferBySlot(createInstance); }

TEST_F(ForeignHost, DrivesTheCodecFacesBySlot) { ExpectCodecFacesBySlot(createInstance); }

TEST_F(ForeignHost, ExportsOnlyCreateInstance) {
  // Internal names stay hidden from hosts.
  EXPECT_EQ(dlsym(library, "_ZN7rotpack10RotateBitsEPhii"), nullptr);
  char command[4096];
  ASSERT_LT(snprintf(command, sizeof command, "nm -D --defined-only '%s'", ROTPACK_LIBRARY_PATH),
            static_cast<int>(sizeof command));
  FILE* pipe = popen(command, "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[256];
  while (fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
  ASSERT_EQ(pclose(pipe), 0) << output;
  // One line: "<address> T CreateInstance".
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
  EXPECT_NE(output.find(" T CreateInstance\n"), std::string::npos) << output;
}

}  // namespace
