// What a folder holds, before and after an unpack: the library does not say
// which names it wrote, so the tool finds them as the difference.
#ifndef ROTPACK_TOOL_TREE_SNAPSHOT_H
#define ROTPACK_TOOL_TREE_SNAPSHOT_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace rotpack::tool {

struct SnapshotEntry {
  bool isFolder = false;
  uint64_t size = 0;
  std::filesystem::file_time_type modified;
};

// Keyed by the path relative to the root, '/' between folders. Links are
// not followed: the library writes plain folders and files.
using TreeSnapshot = std::map<std::string, SnapshotEntry>;

TreeSnapshot TakeSnapshot(const std::filesystem::path& root);

struct TreeChanges {
  // New folders, and new or rewritten files, in name order.
  std::vector<std::string> folders;
  std::vector<std::string> files;
  uint64_t bytes = 0;
};

TreeChanges ChangesBetween(const TreeSnapshot& before, const TreeSnapshot& after);

// Whether any file lies below root.
bool HoldsFiles(const std::filesystem::path& root);

}  // namespace rotpack::tool

#endif
