/*
 * Walks an unpacked archive and its source side by side, collecting differences and counting what
 * matched. Each pair of folders is listed into two maps keyed by bare name, which are merged in
 * one pass: a name on one side only is reported, and a name on both is compared by kind, then by
 * recursion for folders or by size and bytes for files. Links are followed on the source side and
 * not on the unpacked side. The walk keeps the chain of source folders it is inside, so that a
 * link back into one can be told from a real folder.
 */
#include "tree_compare.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "os/files.h"

namespace rotpack::tool {

namespace fs = std::filesystem;

namespace {

// Deeper than any tree the library can pack: a source that goes on further
// loops through its own links.
constexpr int kMaxDepth = 256;

// Broken is an entry that is missing or cannot be looked at; Other is one that exists but is
// neither a folder nor a regular file.
enum class Kind { Folder, File, Other, Broken };

struct Entry {
  fs::path path;
  Kind kind;
  std::string problem;  // for Other and Broken
};

// Writes problem for Broken and Other alone; for a folder or a file it keeps what it held before.
Kind KindOf(const fs::path& path, bool followLinks, std::string* problem) {
  const files::Look look = files::LookAt(path, followLinks);
  switch (look.kind) {
    case files::Kind::Folder:
      return Kind::Folder;
    case files::Kind::File:
      return Kind::File;
    case files::Kind::Missing:
      *problem = "no such file or folder";
      return Kind::Broken;
    case files::Kind::Unknown:
      *problem = look.error;
      return Kind::Broken;
    case files::Kind::Other:
      break;
  }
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
      // Made absolute and resolved first, so that each parent_path() step climbs a real folder.
      // For /a/b the loop adds /a and then /, where no relative part is left and it ends.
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
      // The unpacked side is a folder even for a single file, so it is listed and the file looked
      // up in it by name.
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
        // Whatever is still in the map after this has no counterpart and is reported as extra.
        unpacked.erase(found);
      }
      for (const auto& [extraName, entry] : unpacked) {
        ReportExtra(entry, request_.source.parent_path() / extraName);
      }
    }
    // A member is not moved by a plain return, hence the explicit move. It empties the result, so
    // a Comparer is good for one Run.
    return std::move(result_);
  }

 private:
  void Report(const char* kind, const fs::path& path, std::string detail) {
    result_.differences.push_back({kind, path, std::move(detail)});
  }

  // Name and identity must both match. The name test comes first and spares the file system a
  // question for nearly every entry.
  bool IsExcluded(const fs::path& path) const {
    for (const fs::path& excluded : request_.excluded) {
      if (path.filename() == excluded.filename() && files::SameFile(path, excluded)) return true;
    }
    return false;
  }

  // Fails only when the folder itself cannot be listed. An entry that cannot be looked at still
  // goes into the map, as Broken, so that its name takes part in the comparison.
  bool List(const fs::path& folder, bool isSource, std::map<fs::path, Entry>* entries,
            std::string* problem) {
    std::vector<fs::path> names;
    if (!files::ListFolder(folder, &names, problem)) return false;
    for (const fs::path& name : names) {
      const fs::path path = folder / name;
      if (isSource && IsExcluded(path)) continue;
      Entry entry{path, Kind::File, ""};
      // The library follows links in the source; what it unpacks holds none.
      entry.kind = KindOf(path, isSource, &entry.problem);
      entries->emplace(name, std::move(entry));
    }
    return true;
  }

  // Whether a source folder is one on the path being walked, reached again
  // through a link: pack leaves such a loop out, and so does the walk here.
  bool IsLoop(const fs::path& folder, const std::vector<fs::path>& ancestors) const {
    for (const fs::path& ancestor : ancestors) {
      if (files::SameFile(folder, ancestor)) return true;
    }
    return false;
  }

  // Counts the files below a folder, for a one-line report of it.
  uint64_t CountFiles(const fs::path& folder, bool followLinks, int depth,
                      std::vector<fs::path> ancestors = {}) {
    if (depth > kMaxDepth) return 0;
    if (followLinks) {
      // Two chains are checked: the folders entered by this count, and those the comparison was
      // already inside when it began. The first is passed by value, so sibling folders do not see
      // each other's entries.
      if (IsLoop(folder, ancestors) || IsLoop(folder, ancestors_)) return 0;
      ancestors.push_back(folder);
    }
    uint64_t count = 0;
    std::vector<fs::path> names;
    std::string problem;
    if (!files::ListFolder(folder, &names, &problem)) return 0;
    for (const fs::path& name : names) {
      const fs::path path = folder / name;
      const Kind kind = KindOf(path, followLinks, &problem);
      // Anything that is not a folder counts as one, broken entries included. Two files beside a
      // folder holding one more give 3.
      count += kind == Kind::Folder ? CountFiles(path, followLinks, depth + 1, ancestors) : 1;
    }
    return count;
  }

  static std::string FolderNote(uint64_t files) {
    return "a folder with " + std::to_string(files) + (files == 1 ? " file" : " files");
  }

  // The loop test comes before the count, which would give 0 files for such a folder and hide the
  // reason.
  void ReportMissing(const Entry& source, int depth) {
    if (source.kind == Kind::Folder && IsLoop(source.path, ancestors_)) {
      Report("missing", source.path, "link loop: a link back into a folder above it");
    } else if (source.kind == Kind::Folder) {
      Report("missing", source.path, FolderNote(CountFiles(source.path, true, depth)));
    } else if (source.kind == Kind::File) {
      // One that cannot be read is called so, as a folder that cannot be.
      const std::string why = files::WhyUnreadable(source.path);
      Report(why.empty() ? "missing" : "unreadable", source.path, why);
    } else {
      Report("missing", source.path, source.problem);
    }
  }

  // The path reported is where the entry would be in the source, while the files are counted in
  // the unpacked copy.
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
      // With a and c unpacked and a and b in the source, a is compared as a pair, b is reported
      // missing because it sorts before c, and c is then extra.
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
    // Must precede the kind test, whose two messages assume that the source is a folder or a file.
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
      // Pushed for the length of the recursion only, so the chain holds just the folders above the
      // entry at hand.
      ancestors_.push_back(source.path);
      CompareFolders(unpacked.path, source.path, depth);
      ancestors_.pop_back();
      return;
    }
    CompareFiles(unpacked.path, source.path);
  }

  // Looks at both files afresh for their sizes. Differing sizes settle the matter without opening
  // either one.
  void CompareFiles(const fs::path& unpacked, const fs::path& source) {
    const files::Look sourceLook = files::LookAt(source);
    if (sourceLook.kind != files::Kind::File) {
      Report("unreadable", source,
             sourceLook.kind == files::Kind::Unknown ? sourceLook.error : "no such file");
      return;
    }
    const files::Look unpackedLook = files::LookAt(unpacked, false);
    if (unpackedLook.kind != files::Kind::File) {
      Report("unreadable", source,
             "its unpacked copy cannot be read" +
                 (unpackedLook.kind == files::Kind::Unknown ? ": " + unpackedLook.error : ""));
      return;
    }
    const uint64_t sourceSize = sourceLook.size;
    const uint64_t unpackedSize = unpackedLook.size;
    if (sourceSize != unpackedSize) {
      Report("changed", source,
             std::to_string(sourceSize) + " bytes in the source, " + std::to_string(unpackedSize) +
                 " in the archive");
      // Nothing was read, but the progress still moves on by the size of the unpacked file.
      if (request_.bytesCompared) request_.bytesCompared->fetch_add(unpackedSize);
      return;
    }
    files::InputFile a;
    files::InputFile b;
    if (!a.Open(source)) {
      Report("unreadable", source, "it cannot be opened");
      return;
    }
    if (!b.Open(unpacked)) {
      Report("unreadable", source, "its unpacked copy cannot be opened");
      return;
    }
    constexpr size_t kChunk = 64 * 1024;
    std::vector<char> left(kChunk);
    std::vector<char> right(kChunk);
    uint64_t offset = 0;
    while (offset < sourceSize) {
      // A file of 150000 bytes is read as 65536, 65536 and 18928. The last request is cut to what
      // remains, since ReadFully treats a short read as failure.
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, sourceSize - offset));
      if (!ReadFully(a, left.data(), want) || !ReadFully(b, right.data(), want)) {
        // The offset is that of the chunk's start, not of the exact byte where reading failed.
        Report("unreadable", source, "reading stopped at byte " + std::to_string(offset));
        return;
      }
      const auto differ = std::mismatch(left.begin(), left.begin() + want, right.begin());
      if (differ.first != left.begin() + want) {
        Report("changed", source,
               "the bytes differ from byte " +
                   std::to_string(offset + static_cast<uint64_t>(differ.first - left.begin())) +
                   " on");
        // Adds the unread rest along with this chunk. If 200000 bytes differ in the second chunk,
        // 65536 were added before and 134464 are added here, which makes the full size.
        if (request_.bytesCompared) request_.bytesCompared->fetch_add(sourceSize - offset);
        return;
      }
      offset += want;
      if (request_.bytesCompared) request_.bytesCompared->fetch_add(want);
    }
    // Reached only when all bytes matched. An empty file skips the loop and counts as a match once
    // both sides have opened.
    ++result_.files;
    result_.bytes += sourceSize;
  }

  // Exactly count bytes, however the system hands them over.
  static bool ReadFully(files::InputFile& file, char* buffer, size_t count) {
    while (count > 0) {
      const int64_t got = file.Read(buffer, count);
      // The end of the file fails just as an error does: the caller asks for no more than the size
      // measured, so an early end means the file became shorter.
      if (got <= 0) return false;
      buffer += got;
      count -= static_cast<size_t>(got);
    }
    return true;
  }

  // Held by reference, so the request must outlive the Comparer.
  const CompareRequest& request_;
  CompareResult result_;
  // The source folders on the path being compared, for finding link loops.
  std::vector<fs::path> ancestors_;
};

}  // namespace

CompareResult CompareTrees(const CompareRequest& request) { return Comparer(request).Run(); }

}  // namespace rotpack::tool
