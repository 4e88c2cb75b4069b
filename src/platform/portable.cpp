// The operations that are the same on every system, written once over the
// backend's own (backend.h).
#include <string.h>

#include <atomic>
#include <chrono>

#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/temporary_names.h"

namespace rotpack::platform {

namespace {

// Read on every path operation of the Win32 backend, from any thread; set
// once before any file is touched.
std::atomic<bool> utf8Paths{false};

}  // namespace

void UseUtf8Paths(bool on) { utf8Paths.store(on, std::memory_order_relaxed); }
bool Utf8Paths() { return utf8Paths.load(std::memory_order_relaxed); }

bool NextFind(Finder* finder, FindData* entry) {
  return NextEntry(finder, entry) == FindStep::Entry;
}

File* OpenForReading(const char* path, bool* noMemory) {
  OpenFailure why = OpenFailure::None;
  File* file = OpenForReading(path, &why);
  if (noMemory != nullptr) *noMemory = why == OpenFailure::NoMemory;
  return file;
}

namespace {

using backend::kTemporaryAttempts;

// A name part that differs between processes, calls and attempts.
uint32_t TemporaryStamp(uint32_t attempt) {
  // Stepped from any thread: files are made on several at once.
  static std::atomic<uint32_t> calls{0};
  const uint64_t clock =
      static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
  uint64_t mix = (backend::ProcessNumber() << 32) ^ clock ^ (clock >> 32 << 20) ^
                 (static_cast<uint64_t>(++calls) << 8) ^ attempt;
  mix ^= mix >> 33;
  mix *= 0xff51afd7ed558ccdULL;
  mix ^= mix >> 33;
  return static_cast<uint32_t>(mix);
}

}  // namespace

size_t backend::FolderPartLength(const char* path) {
  size_t folder = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (backend::EndsFolderPart(path[i])) folder = i + 1;
  }
  return folder;
}

using backend::FolderPartLength;

namespace {

// Opens a new file through openNew under a temporary name beside the file
// at path (whose folder part is folder bytes, with before bytes of the
// system's path ahead of it), put into candidate, until one is free.
template <typename OpenNew>
File* CreateTemporary(const char* path, size_t folder, char (&candidate)[kPathCapacity],
                      OpenNew openNew, size_t before = 0) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    if (!backend::TemporaryCandidate(path, folder, static_cast<uint32_t>(attempt), candidate,
                                     before)) {
      break;
    }
    bool exists = false;
    File* file = openNew(candidate, &exists);
    if (file != nullptr || !exists) return file;
  }
  candidate[0] = '\0';
  return nullptr;
}

}  // namespace

bool backend::TemporaryCandidate(const char* path, size_t folder, uint32_t attempt,
                                 char (&candidate)[kPathCapacity], size_t before) {
  if (TemporaryPath(path, folder, TemporaryStamp(attempt), candidate, before)) return true;
  backend::NameTooLong();
  return false;
}

File* CreateBeside(const char* path, char (&tempPath)[kPathCapacity]) {
  tempPath[0] = '\0';
  if (path == nullptr || strnlen(path, kPathCapacity) >= kPathCapacity) return nullptr;
  char candidate[kPathCapacity];
  File* file = CreateTemporary(path, FolderPartLength(path), candidate, backend::OpenNewFile);
  if (file == nullptr) return nullptr;
  // The library's form: a folder part given with '/' comes back with the
  // backslash.
  for (size_t i = 0; i < kPathCapacity; ++i) {
    tempPath[i] = candidate[i] == '/' ? '\\' : candidate[i];
    if (candidate[i] == '\0') break;
  }
  return file;
}

File* CreateBesideIn(Folder* folder, const char* name, char (&tempName)[kPathCapacity]) {
  tempName[0] = '\0';
  if (folder == nullptr || name == nullptr) return nullptr;
  return CreateTemporary(
      name, 0, tempName,
      [folder](const char* candidate, bool* exists) {
        return backend::OpenBesideFileIn(folder, candidate, exists);
      },
      backend::PathBytesAheadOfNames(folder));
}

void backend::RemoveStaleTemporaries(const char* path) {
  const size_t folder = FolderPartLength(path);
  char pattern[kPathCapacity];
  if (folder + 2 > kPathCapacity) return;
  memcpy(pattern, path, folder);
  pattern[folder] = '*';
  pattern[folder + 1] = '\0';
  FindData entry;
  Finder* finder = StartFind(pattern, &entry);
  if (finder == nullptr) return;
  do {
    if (entry.isDirectory || !IsTemporaryNameOf(path + folder, entry.name)) continue;
    const size_t nameLength = strlen(entry.name);
    if (folder + nameLength >= kPathCapacity) continue;
    char stale[kPathCapacity];
    memcpy(stale, path, folder);
    memcpy(stale + folder, entry.name, nameLength + 1);
    backend::RemoveUnheld(stale);
  } while (NextFind(finder, &entry));
  EndFind(finder);
}

}  // namespace rotpack::platform
