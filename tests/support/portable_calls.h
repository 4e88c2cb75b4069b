// Pack and Unpack the way the tool calls them (going on past what cannot be
// done, no message), with names portable or as the file system gives them;
// what they tell of what they left out or did not create; and the names
// outside ASCII that the tests of portable names carry between systems.
#ifndef ROTPACK_TESTS_SUPPORT_PORTABLE_CALLS_H
#define ROTPACK_TESTS_SUPPORT_PORTABLE_CALLS_H

#include <string>
#include <utility>
#include <vector>

#include "archive/events/archive_observer.h"
#include "archive/pack/pack.h"
#include "archive/unpack/unpack.h"
#include "buffer/byte_buffer.h"

namespace rotpack::testing {

// UTF-8 names, and the Windows-1252 bytes of those the code page holds.
inline constexpr char kCafe[] = "caf\xC3\xA9";
inline constexpr char kCafeAnsi[] = "caf\xE9";
inline constexpr char kEuro[] =
    "\xE2\x82\xAC"
    "uro";
inline constexpr char kEuroAnsi[] =
    "\x80"
    "uro";
inline constexpr char kJapaneseDir[] =
    "\xE6\x97\xA5\xE6\x9C\xAC"
    "dir";
inline constexpr char kJapaneseFile[] = "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB";
// Two characters that are what a Windows-1252 reader makes of kCafe's last.
inline constexpr char kLatinLookalike[] = "\xC3\x83\xC2\xA9";

// What Pack and Unpack told, in order.
struct Told final : ArchiveObserver {
  std::vector<std::pair<std::string, LeftOutReason>> leftOut;
  std::vector<std::pair<std::string, CreateFailure>> notCreated;
  void LeftOut(const char* path, bool, LeftOutReason reason) override {
    leftOut.emplace_back(path, reason);
  }
  void NotCreated(const char* path, bool, CreateFailure failure, int) override {
    notCreated.emplace_back(path, failure);
  }
};

// Library paths (backslashes on Windows, as given on POSIX).
inline PackOutcome PackAsTool(const std::string& source, const std::string& archive,
                              const char* password, bool portable,
                              ArchiveObserver* observer = nullptr) {
  PackRequest request;
  request.sourcePath = source.c_str();
  request.archivePath = archive.c_str();
  request.password = password;
  request.observer = observer;
  request.keepGoing = true;
  request.portableNames = portable;
  PackOutcome outcome = PackOutcome::NoMemory;
  ByteBuffer* staging = ByteBuffer::Create();
  PackArchive(staging, nullptr, request, &outcome);
  if (staging != nullptr) staging->Release();
  return outcome;
}

inline ReadOutcome UnpackAsTool(const std::string& archive, const std::string& target,
                                const char* password, bool portable,
                                ArchiveObserver* observer = nullptr) {
  UnpackRequest request;
  request.archivePath = archive.c_str();
  request.targetDirectory = target.c_str();
  request.password = password;
  request.observer = observer;
  request.showMessage = false;
  request.keepGoing = true;
  request.portableNames = portable;
  rotpack::UnpackOutcome outcome;
  ByteBuffer* staging = ByteBuffer::Create();
  UnpackArchive(staging, nullptr, request, &outcome);
  if (staging != nullptr) staging->Release();
  return outcome.read;
}

}  // namespace rotpack::testing

#endif
