// verify's comparison: an unpacked archive against its source, folder by
// folder and file by file (names, sizes, bytes).
#ifndef ROTPACK_TOOL_TREE_COMPARE_H
#define ROTPACK_TOOL_TREE_COMPARE_H

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace rotpack::tool {

struct Difference {
  // "missing", "extra", "changed", "kind" or "unreadable".
  std::string kind;
  // Where the entry is or would be in the source.
  std::filesystem::path path;
  std::string detail;
};

struct CompareRequest {
  std::filesystem::path unpacked;
  std::filesystem::path source;
  bool sourceIsDirectory = false;
  // Entries of the source that no archive of it can hold (the archive
  // itself): left out of the comparison.
  std::vector<std::filesystem::path> excluded;
  // Grows by every byte compared, for a progress bar; may be null.
  std::atomic<uint64_t>* bytesCompared = nullptr;
};

struct CompareResult {
  std::vector<Difference> differences;
  // What matched.
  uint64_t folders = 0;
  uint64_t files = 0;
  uint64_t bytes = 0;
};

CompareResult CompareTrees(const CompareRequest& request);

}  // namespace rotpack::tool

#endif
