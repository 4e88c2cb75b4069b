#include "tree_compare.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <system_error>

namespace rotpack::tool {

namespace fs = std::filesystem;

namespace {

// Deeper than any tree the library can pack: a source that goes on further
// loops through its own links.
constexpr int kMaxDepth = 256;

enum class Kind { Folder, File, Other, Broken };

struct Entry {
  fs::path path;
  Kind kind;
  std::string problem;  // for Other and Broken
};

Kind KindOf(const fs::path& path, bool followLinks, std::string* problem) {
  std::error_code error;
  const fs::file_status status =
      followLinks ? fs::status(path, error) : fs::symlink_status(path, error);
  if (error) {
    *problem = error.message();
    return Kind::Broken;
  }
  if (fs::is_directory(status)) return Kind::Folder;
  if (fs::is_regular_file(status)) return Kind::File;
  *problem = "not a regular file";
  return Kind::Other;
}

class Comparer {
 public:
  explicit Comparer(const CompareRequest& request) : request_(request) {}

  CompareResult Run() {
    if (request_.sourceIsDirectory) {
      // The folders above the source count too: a link to "/" leads back.
      std::error_code error;
      fs::path above = fs::weakly_canonical(fs::absolute(request_.source), error);
      while (!error && above.has_relative_path()) {
        above = above.parent_path();
        ancestors_.push_back(above);
      }
      ancestors_.push_back(request_.source);
      CompareFolders(request_.unpacked, request_.source, 0);
    } else {
      // A single file is unpacked under its own name, alone.
      std::map<fs::path, Entry> unpacked;
      std::string problem;
      if (!List(request_.unpacked, false, &unpacked, &problem)) {
        Report("unreadable", request_.unpacked, "the unpacked archive cannot be read: " + problem);
        return std::move(result_);
      }
      const fs::path name = request_.source.filename();
      auto found = unpacked.find(name);
      std::string sourceProblem;
      const Entry source{request_.source, KindOf(request_.source, true, &sourceProblem),
                         sourceProblem};
      if (found == unpacked.end()) {
        Report("missing", request_.source, "");
      } else {
        CompareEntries(found->second, source, 0);
        unpacked.erase(found);
      }
      for (const auto& [extraName, entry] : unpacked) {
        ReportExtra(entry, request_.source.parent_path() / extraName);
      }
    }
    return std::move(result_);
  }

 private:
  void Report(const char* kind, const fs::path& path, std::string detail) {
    result_.differences.push_back({kind, path, std::move(detail)});
  }

  bool IsExcluded(const fs::path& path) const {
    for (const fs::path& excluded : request_.excluded) {
      std::error_code error;
      if (path.filename() == excluded.filename() && fs::equivalent(path, excluded, error)) {
        return true;
      }
    }
    return false;
  }

  bool List(const fs::path& folder, bool isSource, std::map<fs::path, Entry>* entries,
            std::string* problem) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      const fs::path path = it->path();
      if (isSource && IsExcluded(path)) continue;
      Entry entry{path, Kind::File, ""};
      // The library follows links in the source; what it unpacks holds none.
      entry.kind = KindOf(path, isSource, &entry.problem);
      entries->emplace(path.filename(), std::move(entry));
    }
    if (error) *problem = error.message();
    return !error;
  }

  // Whether a source folder is one on the path being walked, reached again
  // through a link: pack leaves such a loop out, and so does the walk here.
  bool IsLoop(const fs::path& folder, const std::vector<fs::path>& ancestors) const {
    for (const fs::path& ancestor : ancestors) {
      std::error_code error;
      if (fs::equivalent(folder, ancestor, error)) return true;
    }
    return false;
  }

  // Counts the files below a folder, for a one-line report of it.
  uint64_t CountFiles(const fs::path& folder, bool followLinks, int depth,
                      std::vector<fs::path> ancestors = {}) {
    if (depth > kMaxDepth) return 0;
    if (followLinks) {
      if (IsLoop(folder, ancestors) || IsLoop(folder, ancestors_)) return 0;
      ancestors.push_back(folder);
    }
    uint64_t count = 0;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      std::string problem;
      const Kind kind = KindOf(it->path(), followLinks, &problem);
      count += kind == Kind::Folder ? CountFiles(it->path(), followLinks, depth + 1, ancestors) : 1;
    }
    return count;
  }

  static std::string FolderNote(uint64_t files) {
    return "a folder with " + std::to_string(files) + (files == 1 ? " file" : " files");
  }

  void ReportMissing(const Entry& source, int depth) {
    if (source.kind == Kind::Folder && IsLoop(source.path, ancestors_)) {
      Report("missing", source.path, "link loop: a link back into a folder above it");
    } else if (source.kind == Kind::Folder) {
      Report("missing", source.path, FolderNote(CountFiles(source.path, true, depth)));
    } else if (source.kind == Kind::File) {
      Report("missing", source.path, "");
    } else {
      Report("missing", source.path, source.problem);
    }
  }

  void ReportExtra(const Entry& unpacked, const fs::path& where) {
    Report("extra", where,
           unpacked.kind == Kind::Folder ? FolderNote(CountFiles(unpacked.path, false, 0)) : "");
  }

  void CompareFolders(const fs::path& unpackedFolder, const fs::path& sourceFolder, int depth) {
    if (depth > kMaxDepth) {
      Report("unreadable", sourceFolder, "nested too deep; the links in it may form a cycle");
      return;
    }
    std::map<fs::path, Entry> unpacked;
    std::map<fs::path, Entry> source;
    std::string problem;
    if (!List(sourceFolder, true, &source, &problem)) {
      Report("unreadable", sourceFolder, "the folder cannot be read: " + problem);
      return;
    }
    if (!List(unpackedFolder, false, &unpacked, &problem)) {
      Report("unreadable", sourceFolder, "its unpacked copy cannot be read: " + problem);
      return;
    }
    auto u = unpacked.begin();
    auto s = source.begin();
    // Both maps are ordered by name: one pass over the union.
    while (u != unpacked.end() || s != source.end()) {
      if (s == source.end() || (u != unpacked.end() && u->first < s->first)) {
        ReportExtra(u->second, sourceFolder / u->first);
        ++u;
      } else if (u == unpacked.end() || s->first < u->first) {
        ReportMissing(s->second, depth + 1);
        ++s;
      } else {
        CompareEntries(u->second, s->second, depth + 1);
        ++u;
        ++s;
      }
    }
  }

  void CompareEntries(const Entry& unpacked, const Entry& source, int depth) {
    if (source.kind == Kind::Broken || source.kind == Kind::Other) {
      Report("unreadable", source.path, source.problem);
      return;
    }
    if (unpacked.kind != source.kind) {
      Report("kind", source.path,
             source.kind == Kind::Folder ? "a folder in the source, a file in the archive"
                                         : "a file in the source, a folder in the archive");
      return;
    }
    if (source.kind == Kind::Folder) {
      ++result_.folders;
      ancestors_.push_back(source.path);
      CompareFolders(unpacked.path, source.path, depth);
      ancestors_.pop_back();
      return;
    }
    CompareFiles(unpacked.path, source.path);
  }

  void CompareFiles(const fs::path& unpacked, const fs::path& source) {
    std::error_code error;
    const uint64_t sourceSize = fs::file_size(source, error);
    if (error) {
      Report("unreadable", source, error.message());
      return;
    }
    const uint64_t unpackedSize = fs::file_size(unpacked, error);
    if (error) {
      Report("unreadable", source, "its unpacked copy cannot be read: " + error.message());
      return;
    }
    if (sourceSize != unpackedSize) {
      Report("changed", source,
             std::to_string(sourceSize) + " bytes in the source, " + std::to_string(unpackedSize) +
                 " in the archive");
      if (request_.bytesCompared) request_.bytesCompared->fetch_add(unpackedSize);
      return;
    }
    std::ifstream a(source, std::ios::binary);
    std::ifstream b(unpacked, std::ios::binary);
    if (!a) {
      Report("unreadable", source, "it cannot be opened");
      return;
    }
    if (!b) {
      Report("unreadable", source, "its unpacked copy cannot be opened");
      return;
    }
    constexpr size_t kChunk = 64 * 1024;
    std::vector<char> left(kChunk);
    std::vector<char> right(kChunk);
    uint64_t offset = 0;
    while (offset < sourceSize) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, sourceSize - offset));
      a.read(left.data(), static_cast<std::streamsize>(want));
      b.read(right.data(), static_cast<std::streamsize>(want));
      if (static_cast<size_t>(a.gcount()) != want || static_cast<size_t>(b.gcount()) != want) {
        Report("unreadable", source, "reading stopped at byte " + std::to_string(offset));
        return;
      }
      const auto differ = std::mismatch(left.begin(), left.begin() + want, right.begin());
      if (differ.first != left.begin() + want) {
        Report("changed", source,
               "the bytes differ from byte " +
                   std::to_string(offset + static_cast<uint64_t>(differ.first - left.begin())) +
                   " on");
        if (request_.bytesCompared) request_.bytesCompared->fetch_add(sourceSize - offset);
        return;
      }
      offset += want;
      if (request_.bytesCompared) request_.bytesCompared->fetch_add(want);
    }
    ++result_.files;
    result_.bytes += sourceSize;
  }

  const CompareRequest& request_;
  CompareResult result_;
  // The source folders on the path being compared, for finding link loops.
  std::vector<fs::path> ancestors_;
};

}  // namespace

CompareResult CompareTrees(const CompareRequest& request) { return Comparer(request).Run(); }

uint64_t TotalFileBytes(const fs::path& root) {
  uint64_t total = 0;
  std::error_code error;
  fs::recursive_directory_iterator it(root, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) {
      const uint64_t size = it->file_size(sizeError);
      if (!sizeError) total += size;
    }
  }
  return total;
}

}  // namespace rotpack::tool
