// The engine's events as the additional face hands them to a host: its C
// callbacks, one at a time, and the counts and the reason of a failure that
// make up the call's outcome.
#ifndef ROTPACK_COMPONENT_HOST_OBSERVER_H
#define ROTPACK_COMPONENT_HOST_OBSERVER_H

#include <rotpack/rotpack.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "archive/events/archive_observer.h"
#include "archive/read/lister.h"
#include "base/limits.h"

namespace rotpack {

// The host's codes for the engine's reasons. A reason this face does not
// know yet (a newer engine's) is OTHER, never a wrong one.
uint32_t ReasonCode(LeftOutReason reason);
uint32_t ReasonCode(CreateFailure failure);
uint32_t InvalidCode(InvalidReason reason);

class HostObserver final : public ArchiveObserver, public ListObserver {
 public:
  // callbacks and cancel may be null.
  HostObserver(const RotpackObserver* callbacks, const volatile int32_t* cancel);
  HostObserver(const HostObserver&) = delete;
  HostObserver& operator=(const HostObserver&) = delete;

  // Packing.
  void FolderPacked(const char* path) override { Folder(path); }
  void FilePacked(const char* path, uint64_t size) override { File(path, size); }
  void LeftOut(const char* path, bool isFolder, LeftOutReason reason) override;
  // Unpacking.
  void FolderUnpacked(const char* path) override { Folder(path); }
  void FileUnpacked(const char* path, uint64_t size) override { File(path, size); }
  void FileIncomplete(const char* path, uint64_t written, uint64_t size) override;
  void NotCreated(const char* path, bool isFolder, CreateFailure failure, int systemError) override;
  // Both, and reading.
  void Invalid(InvalidReason reason, uint64_t offset) override;
  void BytesDone(uint64_t bytes) override;
  bool Cancelled() override;
  // Listing.
  bool Listed(bool isFolder, const char* path, uint32_t size, bool resolved) override;

  // Something the call itself found missing (a member the archive lacks).
  void Missing(const char* path, uint32_t reason);
  // Whether each Listed entry goes to the host (List) or is only counted
  // (Test).
  void TellEntries(bool tell) { tellEntries = tell; }
  // Copy: the data handed on, counted once the call ends.
  void AddCopied(uint64_t bytes);

  uint64_t Files() const { return outcome.files; }
  uint64_t LeftOutCount() const { return outcome.leftOut; }
  bool WasInvalid() const { return outcome.invalidReason != ROTPACK_INVALID_NONE; }
  bool CancelAsked() const;
  // Copy: whether the host takes data, and hands it bytes; false when it
  // answered 0.
  bool TakesData() const { return callbacks.Data != nullptr; }
  bool Data(const uint8_t* bytes, uint32_t count);

  // Tells Done how the call ended and returns the call's result: 1 for DONE.
  uint8_t Finish(uint32_t status);

 private:
  void Folder(const char* path);
  void File(const char* path, uint64_t size);
  void Stopped(const char* path);
  // A folder or file done, to RunDone: kept in the run, which goes to the
  // host when full. Flush hands on what the run holds.
  void AddToRun(uint8_t kind, const char* path, uint64_t size);
  void Flush();

  static constexpr uint32_t kRunCount = 256;
  static constexpr uint32_t kRunBytes = kRunCount * (kPathCapacity + 1);

  RotpackObserver callbacks;  // the host's, missing ones null
  const volatile int32_t* cancel;
  std::mutex calls;  // one callback at a time, whichever thread the engine is on
  RotpackOutcome outcome;
  char stoppedAt[kPathCapacity] = "";
  bool tellEntries = true;
  // The run for RunDone: null without RunDone, or without memory for it
  // (then each folder and file is a run of its own).
  std::unique_ptr<char[]> runNames;
  uint64_t runSizes[kRunCount] = {};
  uint32_t runLength = 0;
  uint32_t runCount = 0;
};

}  // namespace rotpack

#endif
