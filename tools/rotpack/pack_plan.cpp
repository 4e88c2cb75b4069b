#include "pack_plan.h"

#include <system_error>

#include "os.h"

namespace rotpack::tool {

namespace fs = std::filesystem;

namespace {

class Planner {
 public:
  explicit Planner(const PlanRequest& request) : request_(request) {}

  PackPlan Run() {
    if (request_.sourceIsDirectory) {
      filesByFolder_.emplace_back();
      Walk(request_.source, "", request_.libraryPathBytes, request_.libraryPathEndsInSeparator, 0);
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
      Omit(path, "its path is " + std::to_string(libraryBytes) + " bytes long, more than the " +
                     std::to_string(kMaxPathBytes) + " the library can take");
      return false;
    }
    std::string why;
    if (!os::ProbeReadable(path, &why)) {
      Omit(path, "it cannot be read: " + why);
      return false;
    }
    std::error_code error;
    *size = fs::file_size(path, error);
    if (error) {
      Omit(path, "its size cannot be had: " + error.message());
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
    uint64_t size = 0;
    if (Admit(request_.source, request_.libraryPathBytes, &size)) {
      plan_.files.push_back({os::Display(request_.source.filename()), size});
    }
  }

  // Pre-order, as the library numbers the folders: a folder comes right
  // before everything below it. The path limit also ends any cycle of links.
  void Walk(const fs::path& folder, const std::string& relative, size_t libraryBytes,
            bool endsInSeparator, size_t folderIndex) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
      Omit(folder, "the folder cannot be read (" + error.message() + "); it is packed empty");
      return;
    }
    while (entries != fs::directory_iterator() && !plan_.tooManyFolders) {
      Visit(*entries, relative, libraryBytes, endsInSeparator, folderIndex);
      entries.increment(error);
      if (error) {
        Omit(folder, "the folder cannot be read to its end (" + error.message() +
                         "); some of its entries may be missing");
        return;
      }
    }
  }

  void Visit(const fs::directory_entry& entry, const std::string& relative, size_t libraryBytes,
             bool endsInSeparator, size_t folderIndex) {
    const fs::path name = entry.path().filename();
    const std::string shown =
        relative.empty() ? os::Display(name) : relative + "/" + os::Display(name);
    std::error_code statusError;
    // Links are followed; a broken one is a file the library cannot open.
    const bool isFolder = fs::is_directory(entry.path(), statusError);
    std::string why;
    const std::optional<std::string> nameBytes = os::LibraryName(name, &why);
    if (!nameBytes || nameBytes->size() > kMaxNameBytes) {
      if (nameBytes) {
        why = "the name is " + std::to_string(nameBytes->size()) + " bytes long, more than the " +
              std::to_string(kMaxNameBytes) + " an archive can hold";
      }
      Omit(entry.path(), "the name cannot go into an archive: " + why +
                             (isFolder ? "; nothing in the folder is packed" : ""));
      return;
    }
    const size_t entryBytes = JoinedBytes(libraryBytes, endsInSeparator, nameBytes->size());
    if (isFolder) {
      if (!FolderFits(entryBytes, false)) {
        Omit(entry.path(), "its path is " + std::to_string(entryBytes) +
                               " bytes long, too long for the library to list it (" +
                               std::to_string(kMaxPathBytes - 2) +
                               " at most); the folder and everything in it are left out");
        return;
      }
      if (plan_.folders.size() == kMaxFolders) {
        plan_.tooManyFolders = true;
        return;
      }
      plan_.folders.push_back(shown);
      filesByFolder_.emplace_back();
      Walk(entry.path(), shown, entryBytes, false, filesByFolder_.size() - 1);
      return;
    }
    if (IsExcluded(entry.path())) return;
    uint64_t size = 0;
    if (Admit(entry.path(), entryBytes, &size)) {
      filesByFolder_[folderIndex].push_back({shown, size});
    }
  }

  const PlanRequest& request_;
  PackPlan plan_;
  // The library packs the files folder by folder, in folder order.
  std::vector<std::vector<PlannedFile>> filesByFolder_;
};

}  // namespace

PackPlan PlanPack(const PlanRequest& request) { return Planner(request).Run(); }

}  // namespace rotpack::tool
