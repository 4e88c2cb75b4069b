#include "pack_plan.h"

#include <system_error>

#include "os.h"

namespace rotpack::tool {

namespace fs = std::filesystem;

namespace {

class Planner {
 public:
  explicit Planner(const PlanRequest& request)
      : request_(request), prefix_(request.sourceIsDirectory ? request.libraryPathBytes + 1 : 0) {}

  PackPlan Run() {
    if (request_.sourceIsDirectory) {
      filesByFolder_.emplace_back();
      Walk(request_.source, "", request_.libraryPathBytes, 0);
      for (auto& files : filesByFolder_) {
        for (PlannedFile& file : files) plan_.files.push_back(std::move(file));
      }
    } else {
      PlanSingleFile();
    }
    for (const PlannedFile& file : plan_.files) plan_.totalBytes += file.size;
    return std::move(plan_);
  }

 private:
  void Omit(const fs::path& path, std::string reason) {
    plan_.omissions.push_back({path, std::move(reason)});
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

  // Whether the library can pack this file, noting why not. libraryBytes:
  // the length of the path the library opens it by.
  bool Admit(const fs::path& path, size_t libraryBytes, uint64_t* size) {
    if (libraryBytes > kMaxPathBytes) {
      Omit(path, "its path within the source is " + std::to_string(libraryBytes - prefix_) +
                     " bytes long, more than the " + std::to_string(kMaxPathBytes - prefix_) +
                     " the library can take");
      return false;
    }
    std::string why;
    if (!os::ProbeReadable(path, &why, size)) {
      Omit(path, "it cannot be read: " + why);
      return false;
    }
    if (*size > kMaxFileBytes) {
      Omit(path, "it is " + std::to_string(*size) +
                     " bytes large; an archive holds files under 4 GiB only");
      return false;
    }
    return true;
  }

  void PlanSingleFile() {
    std::string why;
    std::string nameBytes;
    if (!os::CheckLibraryName(request_.source.filename(), &nameBytes, &why)) {
      Omit(request_.source, "the name cannot go into an archive: " + why);
      return;
    }
    uint64_t size = 0;
    if (Admit(request_.source, request_.libraryPathBytes, &size)) {
      plan_.files.push_back({os::Display(request_.source.filename()), size});
    }
  }

  // Pre-order, as the library numbers the folders: a folder comes right
  // before everything below it. The path limit also ends any cycle of links.
  void Walk(const fs::path& folder, const std::string& relative, size_t libraryBytes,
            size_t folderIndex) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error && folderIndex == 0) plan_.sourceUnreadable = true;
    if (error) {
      Omit(folder, "the folder cannot be read (" + error.message() + "); it is packed empty");
      return;
    }
    while (entries != fs::directory_iterator() && !plan_.tooManyFolders) {
      Visit(*entries, relative, libraryBytes, folderIndex);
      entries.increment(error);
      if (error) {
        Omit(folder, "the folder cannot be read to its end (" + error.message() +
                         "); some of its entries may be missing");
        return;
      }
    }
  }

  void Visit(const fs::directory_entry& entry, const std::string& relative, size_t libraryBytes,
             size_t folderIndex) {
    const fs::path name = entry.path().filename();
    const std::string shown =
        relative.empty() ? os::Display(name) : relative + "/" + os::Display(name);
    std::error_code statusError;
    // Links are followed; a broken one is a file the library cannot open.
    // The entry knows its kind from the enumeration unless it is a link.
    const bool isFolder = entry.is_directory(statusError);
    std::string why;
    std::string nameBytes;
    const bool fits = os::CheckLibraryName(name, &nameBytes, &why);
    if (fits && nameBytes.size() > kMaxNameBytes) {
      why = "the name is " + std::to_string(nameBytes.size()) + " bytes long, more than the " +
            std::to_string(kMaxNameBytes) + " an archive can hold";
    }
    // The library leaves such a folder out with everything below it.
    if (!fits || nameBytes.size() > kMaxNameBytes) {
      Omit(entry.path(), "the name cannot go into an archive: " + why +
                             (isFolder ? "; nothing in the folder is packed" : ""));
      return;
    }
    const size_t entryBytes = JoinedBytes(libraryBytes, nameBytes.size());
    if (isFolder) {
      if (!FolderFits(entryBytes)) {
        Omit(entry.path(), "its path within the source is " + std::to_string(entryBytes - prefix_) +
                               " bytes long, too long for the library to list the folder (" +
                               std::to_string(kMaxPathBytes - 2 - prefix_) +
                               " at most); it is left out with everything in it");
        return;
      }
      if (plan_.folders.size() == kMaxFolders) {
        plan_.tooManyFolders = true;
        return;
      }
      plan_.folders.push_back(shown);
      filesByFolder_.emplace_back();
      Walk(entry.path(), shown, entryBytes, filesByFolder_.size() - 1);
      return;
    }
    if (IsExcluded(entry.path())) return;
    uint64_t size = 0;
    if (Admit(entry.path(), entryBytes, &size)) {
      filesByFolder_[folderIndex].push_back({shown, size});
    }
  }

  const PlanRequest& request_;
  // Bytes the library puts before a path within the source.
  const size_t prefix_;
  PackPlan plan_;
  // The library packs the files folder by folder, in folder order.
  std::vector<std::vector<PlannedFile>> filesByFolder_;
};

}  // namespace

PackPlan PlanPack(const PlanRequest& request) { return Planner(request).Run(); }

}  // namespace rotpack::tool
