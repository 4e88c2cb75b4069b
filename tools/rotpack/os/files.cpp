#include "os/files.h"

namespace rotpack::tool::files {

namespace fs = std::filesystem;

namespace {

// Deeper than any tree the library writes or the tool makes.
constexpr int kMaxDepth = 256;

// Calls onFile with the look of every file below folder, until it says to
// stop; links are not followed.
template <typename OnFile>
bool EachFile(const fs::path& folder, int depth, OnFile& onFile) {
  if (depth > kMaxDepth) return true;
  std::vector<fs::path> names;
  std::string error;
  if (!ListFolder(folder, &names, &error)) return true;
  for (const fs::path& name : names) {
    const fs::path path = folder / name;
    const Look look = LookAt(path, false);
    if (look.kind == Kind::Folder) {
      if (!EachFile(path, depth + 1, onFile)) return false;
    } else if (!onFile(look)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string WhyUnreadable(const fs::path& path) {
  InputFile file;
  std::string why;
  if (file.Open(path, &why)) return std::string();
  return why.empty() ? "it cannot be opened" : why;
}

bool HoldsFiles(const fs::path& root) {
  bool found = false;
  auto onFile = [&found](const Look&) {
    found = true;
    return false;
  };
  EachFile(root, 0, onFile);
  return found;
}

uint64_t TotalFileBytes(const fs::path& root) {
  uint64_t total = 0;
  auto onFile = [&total](const Look& look) {
    if (look.kind == Kind::File) total += look.size;
    return true;
  };
  EachFile(root, 0, onFile);
  return total;
}

}  // namespace rotpack::tool::files
