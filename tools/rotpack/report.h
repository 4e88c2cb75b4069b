// What the tool hears from the engine while it works, and how it says it:
// names as they are done (with --verbose), the reasons for what is left out
// or not created, the bytes done for the progress bar, and Ctrl-C.
#ifndef ROTPACK_TOOL_REPORT_H
#define ROTPACK_TOOL_REPORT_H

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/events/archive_observer.h"

namespace rotpack::tool {

// An engine path (relative, backslashes) as a path below root.
std::filesystem::path BelowRoot(const std::filesystem::path& root, const char* enginePath);
// Why something was left out of an archive, as the user reads it.
// name: what was left out, for the detail of a refused name.
std::string LeftOutText(LeftOutReason reason, const std::string& name = std::string());
// Why something was not created, as the user reads it.
// systemError: the system's code for why, 0 when none is known.
std::string NotCreatedText(CreateFailure failure, int systemError = 0);

class Report : public ArchiveObserver {
 public:
  // root: what engine paths are relative to, as the user named it.
  explicit Report(std::filesystem::path root);

  struct Problem {
    std::filesystem::path path;
    std::string reason;
    bool changed = false;    // packed, but it changed while it was read
    bool keptEmpty = false;  // a folder packed without what it holds
    bool stopped = false;    // unpacking: it ended the work there
  };

  // Packing.
  bool WantsTotals() override { return wantsTotals_; }
  void TotalsFound(uint64_t /*files*/, uint64_t bytes) override {
    totalBytes_.store(bytes, std::memory_order_relaxed);
    totalsFound_.store(true, std::memory_order_release);
  }
  void FolderPacked(const char* path) override;
  void FilePacked(const char* path, uint64_t size) override;
  void LeftOut(const char* path, bool isFolder, LeftOutReason reason) override;
  // Unpacking.
  void FolderUnpacked(const char* path) override;
  void FileUnpacked(const char* path, uint64_t size) override;
  void NotCreated(const char* path, bool isFolder, CreateFailure failure, int systemError) override;
  void FileIncomplete(const char* path, uint64_t written, uint64_t size) override;
  void Invalid(InvalidReason reason, uint64_t offset) override;
  void EntryCutAtEnd(uint64_t offset, uint32_t bytes) override {
    cutEntryOffset_ = offset;
    cutEntryBytes_ = bytes;
  }
  // Both.
  void BytesDone(uint64_t bytes) override { bytes_.store(bytes, std::memory_order_relaxed); }
  bool Cancelled() override;

  // Asks the engine for what a tree holds before it is packed (it looks at
  // every file for that): for a progress bar that is drawn.
  void AskTotals() { wantsTotals_ = true; }
  // The bytes the tree held when it was scanned, once the engine told them.
  std::optional<uint64_t> TotalBytes() const {
    if (!totalsFound_.load(std::memory_order_acquire)) return std::nullopt;
    return totalBytes_.load(std::memory_order_relaxed);
  }
  uint64_t Bytes() const { return bytes_.load(std::memory_order_relaxed); }
  uint64_t Files() const { return files_.load(std::memory_order_relaxed); }
  uint64_t Folders() const { return folders_; }
  uint64_t FileBytes() const { return fileBytes_; }
  const std::vector<Problem>& Problems() const { return problems_; }
  // The file an archive's end or a stop cut short, if any: "PATH (X of Y)".
  const std::string& Incomplete() const { return incomplete_; }
  bool WasInvalid() const { return invalid_; }
  InvalidReason InvalidWhy() const { return invalidReason_; }
  uint64_t InvalidAt() const { return invalidOffset_; }
  uint32_t CutEntryBytes() const { return cutEntryBytes_; }
  uint64_t CutEntryOffset() const { return cutEntryOffset_; }
  // A path the engine names but that is no omission (the archive itself).
  void Ignore(const std::filesystem::path& path);

 private:
  bool Ignored(const std::filesystem::path& path) const;

  const std::filesystem::path root_;
  // Taken before the engine runs inside another folder.
  std::filesystem::path absoluteRoot_;
  std::string incomplete_;
  std::atomic<uint64_t> bytes_{0};
  std::atomic<uint64_t> files_{0};
  bool wantsTotals_ = false;
  std::atomic<bool> totalsFound_{false};
  std::atomic<uint64_t> totalBytes_{0};
  uint64_t folders_ = 0;
  uint64_t fileBytes_ = 0;
  std::vector<Problem> problems_;
  std::vector<std::filesystem::path> ignored_;
  bool invalid_ = false;
  InvalidReason invalidReason_ = InvalidReason::BadHeader;
  uint64_t invalidOffset_ = 0;
  uint32_t cutEntryBytes_ = 0;
  uint64_t cutEntryOffset_ = 0;
};

}  // namespace rotpack::tool

#endif
