// Unpacking through the engine with a chosen number of threads, and an
// observer that writes down what it hears (but the progress), checks that it
// hears it on the caller's thread, and can ask to stop.
#ifndef ROTPACK_TESTS_SUPPORT_UNPACK_RECORDER_H
#define ROTPACK_TESTS_SUPPORT_UNPACK_RECORDER_H

#include <stdint.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "archive/events/archive_observer.h"
#include "archive/unpack/unpack.h"

namespace rotpack::testing {

class UnpackRecorder final : public ArchiveObserver {
 public:
  void FolderUnpacked(const char* path) override;
  void FileUnpacked(const char* path, uint64_t size) override;
  void FileIncomplete(const char* path, uint64_t written, uint64_t size) override;
  void NotCreated(const char* path, bool isFolder, CreateFailure failure, int systemError) override;
  void Invalid(InvalidReason reason, uint64_t offset) override;
  void BytesDone(uint64_t bytes) override;
  bool Cancelled() override;

  // What was heard, one event a line.
  std::vector<std::string> events;
  // The paths told as unpacked, and as incomplete.
  std::vector<std::string> unpacked;
  std::vector<std::string> incomplete;
  // Stop once this many files were told as unpacked (0: never) ...
  size_t cancelAfterFiles = 0;
  // ... or once progress reached this many archive bytes (0: never).
  uint64_t cancelAfterBytes = 0;
  // Whether anything was heard on another thread than the one that made it.
  bool elsewhere = false;

 private:
  void Here();
  const std::thread::id owner = std::this_thread::get_id();
  bool cancelling = false;
};

// Hears the files unpacked and those not created, each failure with its
// reason and the system's code: "file PATH", "not created PATH FAILURE CODE".
class ReasonRecorder final : public ArchiveObserver {
 public:
  void FileUnpacked(const char* path, uint64_t size) override;
  void NotCreated(const char* path, bool isFolder, CreateFailure failure, int systemError) override;
  std::vector<std::string> events;
};

struct JobsRun {
  uint8_t result = 0;
  rotpack::UnpackOutcome outcome;
};

// Unpacks archive (or way.source, when given) into target with the library's
// own rotation and the rest of the request as way has it (its paths and
// password are set here).
JobsRun UnpackWithRequest(const std::filesystem::path& archive, const std::filesystem::path& target,
                          const std::string& password, UnpackRequest way);

// Unpacks archive (or source, when given) into target with the library's own
// rotation and jobs threads, no message; keepGoing as the tool has it.
JobsRun UnpackWithJobs(const std::filesystem::path& archive, const std::filesystem::path& target,
                       const std::string& password, unsigned jobs, ArchiveObserver* observer,
                       bool keepGoing = false, ByteSource* source = nullptr,
                       bool showMessage = false);

}  // namespace rotpack::testing

#endif
