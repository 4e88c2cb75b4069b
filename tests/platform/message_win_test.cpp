// The report to the user on Windows: a message box where the process's
// window station is visible, standard error (and the debugger output) where
// it is not, since there a box would wait for ever for a click.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "support/win_scratch.h"

namespace pf = rotpack::platform;
using rotpack::testing::win32::ReadFile;
using rotpack::testing::win32::ScratchDir;

namespace {

// The library's report: Windows-1252, with its u-umlaut as byte 0xFC.
const char kText[] = "Datei und/oder Passwort ung\xFCltig !!!";

// Runs ShowMessage with standard error sent into a file; gives what the
// file got.
std::string MessageOnStandardError(const char* text) {
  ScratchDir dir;
  const std::string path = dir / "stderr.txt";
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, file);
  pf::ShowMessage(text);
  SetStdHandle(STD_ERROR_HANDLE, saved);
  CloseHandle(file);
  return ReadFile(path);
}

bool StationIsVisible(HWINSTA station) {
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  return GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed) &&
         (flags.dwFlags & WSF_VISIBLE) != 0;
}

// Puts the process in a window station of its own, which no user sees (as a
// service's), for the fixture's lifetime.
class HiddenWindowStation : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = GetProcessWindowStation();
    const std::string name = "rotpack-hidden-" + std::to_string(GetCurrentProcessId());
    hidden = CreateWindowStationA(name.c_str(), 0, WINSTA_ALL_ACCESS, nullptr);
    ASSERT_NE(hidden, nullptr) << "error " << GetLastError();
    ASSERT_FALSE(StationIsVisible(hidden));
    ASSERT_TRUE(SetProcessWindowStation(hidden)) << "error " << GetLastError();
  }
  void TearDown() override {
    if (previous != nullptr) SetProcessWindowStation(previous);
    if (hidden != nullptr) CloseWindowStation(hidden);
  }

  HWINSTA previous = nullptr;
  HWINSTA hidden = nullptr;
};

TEST_F(HiddenWindowStation, MessageGoesToStandardErrorAsOneLine) {
  EXPECT_EQ(MessageOnStandardError(kText), std::string(kText) + "\r\n");
}

TEST_F(HiddenWindowStation, WithoutStandardErrorTheMessageStillReturns) {
  const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, nullptr);
  pf::ShowMessage(kText);
  SetStdHandle(STD_ERROR_HANDLE, saved);
}

TEST_F(HiddenWindowStation, OverlongTextIsCutNotOverrun) {
  const std::string longText(5000, 'x');
  const std::string got = MessageOnStandardError(longText.c_str());
  ASSERT_GE(got.size(), 2u);
  EXPECT_LT(got.size(), longText.size());
  EXPECT_EQ(got.substr(got.size() - 2), "\r\n");
  EXPECT_EQ(got.find_first_not_of('x'), got.size() - 2);
}

// Interactive behaviour stays: where the station is visible the text goes
// to the box, not to standard error. Only under Wine without a display does
// the box return by itself; on a desktop it would wait for a click.
TEST(VisibleWindowStation, MessageGoesToTheBoxNotStandardError) {
  const bool underWine =
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  if (!underWine || GetEnvironmentVariableA("DISPLAY", nullptr, 0) != 0) {
    GTEST_SKIP() << "a message box here would wait for a click";
  }
  if (!StationIsVisible(GetProcessWindowStation())) {
    GTEST_SKIP() << "this process's own window station is not visible";
  }
  EXPECT_EQ(MessageOnStandardError(kText), "");
}

}  // namespace
