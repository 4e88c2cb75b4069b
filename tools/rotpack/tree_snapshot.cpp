/*
 * Records the entries below a folder by relative name, and finds what an unpack added or rewrote
 * by comparing a record taken before with one taken after. A file counts as rewritten when its
 * size or modification time differs; contents are not read.
 */
#include "tree_snapshot.h"

#include <system_error>

#include "os.h"

namespace rotpack::tool {

namespace fs = std::filesystem;

TreeSnapshot TakeSnapshot(const fs::path& root) {
  TreeSnapshot snapshot;
  std::error_code error;
  fs::recursive_directory_iterator it(root, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code entryError;
    SnapshotEntry entry;
    entry.isFolder = it->is_directory(entryError);
    if (!entry.isFolder) entry.size = it->file_size(entryError);
    entry.modified = it->last_write_time(entryError);
    snapshot.emplace(os::Display(it->path().lexically_relative(root)), entry);
  }
  return snapshot;
}

// Walks the later snapshot only, so names that have disappeared are not reported.
TreeChanges ChangesBetween(const TreeSnapshot& before, const TreeSnapshot& after) {
  TreeChanges changes;
  for (const auto& [name, entry] : after) {
    const auto old = before.find(name);
    // A name that changed between file and folder counts as new.
    const bool isNew = old == before.end() || old->second.isFolder != entry.isFolder;
    if (entry.isFolder) {
      if (isNew) changes.folders.push_back(name);
    } else if (isNew || old->second.size != entry.size || old->second.modified != entry.modified) {
      changes.files.push_back(name);
      changes.bytes += entry.size;
    }
  }
  return changes;
}

bool HoldsFiles(const fs::path& root) {
  std::error_code error;
  fs::recursive_directory_iterator it(root, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code entryError;
    // Stops at the first entry that is not a folder; empty folders, however nested, give false.
    if (!it->is_directory(entryError)) return true;
  }
  return false;
}

}  // namespace rotpack::tool
