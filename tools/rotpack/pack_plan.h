// What the library will pack, worked out before it starts: the folders and
// files in the order the library takes them, their total size for the
// progress bar, and what it will leave out and why.
//
// The library walks the tree the same way (following links to folders, in
// the file system's own order), skips silently what it cannot take, and
// reports nothing; the plan is how the tool can tell the user.
#ifndef ROTPACK_TOOL_PACK_PLAN_H
#define ROTPACK_TOOL_PACK_PLAN_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace rotpack::tool {

// The library's limits.
inline constexpr size_t kMaxPathBytes = 259;  // 260-byte buffers with the terminator
inline constexpr size_t kMaxNameBytes = 259;
inline constexpr uint64_t kMaxFileBytes = 0xFFFFFFFFu;  // sizes are stored in 32 bits
inline constexpr size_t kMaxFolders = 65535;

struct PlannedFile {
  std::string name;  // relative to the source, '/' between folders
  uint64_t size;
};

struct Omission {
  std::filesystem::path path;
  std::string reason;
};

struct PackPlan {
  // Relative names of the folders, in the archive's order.
  std::vector<std::string> folders;
  // The files, in the order the library packs them.
  std::vector<PlannedFile> files;
  uint64_t totalBytes = 0;
  std::vector<Omission> omissions;
  // The source folder itself cannot be listed.
  bool sourceUnreadable = false;
  // More folders than an archive can hold; the list stops there.
  bool tooManyFolders = false;
};

struct PlanRequest {
  std::filesystem::path source;
  bool sourceIsDirectory = false;
  // Bytes of the source path as the library is given it (with the library
  // run inside the source folder: 1, for ".").
  size_t libraryPathBytes = 0;
  // Files the library will not pack because it holds them itself (the
  // archive being written); they are no omission.
  std::vector<std::filesystem::path> excluded;
};

PackPlan PlanPack(const PlanRequest& request);

// Bytes of a path the library builds by joining a name to a folder's path
// with one separator.
inline size_t JoinedBytes(size_t folderBytes, size_t nameBytes) {
  return folderBytes + 1 + nameBytes;
}
// A folder can be listed when its path, a separator and "*" fit.
inline bool FolderFits(size_t folderBytes) { return JoinedBytes(folderBytes, 1) <= kMaxPathBytes; }

}  // namespace rotpack::tool

#endif
