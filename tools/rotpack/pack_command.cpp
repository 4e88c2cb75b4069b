// rotpack pack SOURCE ARCHIVE
#include <fstream>
#include <system_error>

#include "cleanup.h"
#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "exit_codes.h"
#include "library.h"
#include "os.h"
#include "pack_plan.h"

namespace rotpack::tool {

namespace fs = std::filesystem;

namespace {

struct PackPaths {
  fs::path source;
  fs::path archive;
  bool sourceIsDirectory = false;
  // Where the library runs: the source folder, or the folder of the file.
  fs::path workingFolder;
  std::string librarySource;
  std::string libraryArchive;
};

// Everything that can be checked before the password is asked.
int CheckPaths(const Options& options, PackPaths* paths) {
  Console& console = Console::Get();
  paths->source = Trimmed(os::PathFromArgument(options.operands[0]));
  paths->archive = os::PathFromArgument(options.operands[1]);

  std::error_code error;
  const fs::file_status source = fs::status(paths->source, error);
  if (!fs::exists(source)) {
    console.Error(About(paths->source, error && error != std::errc::no_such_file_or_directory
                                           ? error.message()
                                           : "no such file or folder"));
    return kExitPath;
  }
  paths->sourceIsDirectory = fs::is_directory(source);
  if (!paths->sourceIsDirectory && !fs::is_regular_file(source)) {
    console.Error(About(paths->source, "not a regular file or a folder"));
    return kExitPath;
  }
  const fs::path absoluteSource = fs::absolute(paths->source);
  if (paths->sourceIsDirectory) {
    paths->workingFolder = absoluteSource;
    paths->librarySource = kLibraryHere;
  } else {
    // A single file is named by its own name, from its folder.
    paths->workingFolder = absoluteSource.parent_path();
    std::string why;
    if (!os::CheckLibraryName(absoluteSource.filename(), &paths->librarySource, &why)) {
      console.Error(About(paths->source, "the library cannot take this name: " + why));
      return kExitPath;
    }
  }

  const fs::file_status archive = fs::status(paths->archive, error);
  if (fs::is_directory(archive)) {
    console.Error(About(paths->archive, "is a folder; name the archive file to write"));
    return kExitPath;
  }
  const fs::path folder =
      paths->archive.parent_path().empty() ? fs::path(".") : paths->archive.parent_path();
  if (!fs::is_directory(folder, error)) {
    console.Error(About(paths->archive, "the folder " + os::Display(folder) + " does not exist"));
    return kExitPath;
  }
  if (fs::exists(archive) && fs::equivalent(paths->archive, paths->source, error)) {
    console.Error(About(paths->archive, "is the source itself; packing would destroy it"));
    return kExitUsage;
  }
  std::optional<std::string> libraryArchive = LibraryPathFrom(paths->archive, paths->workingFolder);
  if (!libraryArchive) return kExitPath;
  paths->libraryArchive = *libraryArchive;
  return kExitSuccess;
}

std::vector<ProgressMeter::Mark> NameMarks(const PackPlan& plan) {
  std::vector<ProgressMeter::Mark> marks;
  // The folder table goes first, before any file's bytes.
  for (const std::string& folder : plan.folders) marks.push_back({0, folder + "/"});
  uint64_t offset = 0;
  for (const PlannedFile& file : plan.files) {
    marks.push_back({offset, file.name});
    offset += file.size;
  }
  return marks;
}

}  // namespace

int RunPack(const Options& options) {
  Console& console = Console::Get();
  PackPaths paths;
  if (int code = CheckPaths(options, &paths)) return code;

  Secret password;
  if (int code = ObtainPassword(PasswordSourceOf(options), true, &password)) return code;

  std::error_code error;
  PlanRequest request;
  request.source = paths.source;
  request.sourceIsDirectory = paths.sourceIsDirectory;
  request.libraryPathBytes = paths.librarySource.size();
  // The library holds the archive open while it walks the tree, and so never
  // packs it into itself.
  if (fs::exists(paths.archive, error)) request.excluded.push_back(paths.archive);
  const PackPlan plan = PlanPack(request);

  if (!paths.sourceIsDirectory && plan.files.empty() && !plan.omissions.empty()) {
    console.Error(About(paths.source, "cannot be packed: " + plan.omissions.front().reason));
    return kExitPath;
  }
  if (plan.sourceUnreadable) {
    console.Error(About(paths.source, "the folder cannot be read"));
    return kExitPath;
  }
  if (plan.tooManyFolders) {
    console.Error(About(paths.source, "holds more than " + std::to_string(kMaxFolders) +
                                          " folders, more than one archive can hold"));
    return kExitPath;
  }

  // The archive is made here, so that a target that cannot be written is
  // reported as such; from now on a failure removes it.
  const bool existed = fs::exists(paths.archive, error);
  {
    std::ofstream probe(paths.archive, std::ios::binary | std::ios::app);
    if (!probe) {
      console.Error(About(paths.archive, existed ? "the archive cannot be replaced"
                                                 : "the archive cannot be created"));
      return kExitPath;
    }
  }
  const fs::path archive = fs::absolute(paths.archive);
  std::optional<ScopedCleanup> removeArchive(std::in_place, [archive] {
    std::error_code ignored;
    fs::remove(archive, ignored);
  });

  std::unique_ptr<Library> library = Library::Open();
  if (!library) {
    fs::remove(archive, error);
    console.Error("the rotpack library cannot be set up");
    return kExitFailure;
  }
  ProgressMeter meter("packing", plan.totalBytes, ProcessReadSampler(), NameMarks(plan));
  WorkingFolder working;
  if (!working.Enter(paths.workingFolder)) {
    fs::remove(archive, error);
    return kExitPath;
  }
  const bool packed = RunWithProgress(meter, [&] {
    return library->Pack(paths.librarySource, paths.libraryArchive, password.Text());
  });
  working.Leave();
  if (!packed) {
    fs::remove(archive, error);
    console.Error(About(paths.archive,
                        "the library could not write the archive; nothing is left "
                        "of it"));
    return kExitPath;
  }
  removeArchive.reset();

  for (const Omission& omission : plan.omissions) {
    console.Warning(About(omission.path, "left out: " + omission.reason));
  }
  const uint64_t archiveBytes = fs::file_size(paths.archive, error);
  console.Info("packed " + Count(plan.files.size(), "file", "files") + " (" +
               FormatBytes(plan.totalBytes) + ")" +
               (paths.sourceIsDirectory ? " and " + Count(plan.folders.size(), "folder", "folders")
                                        : std::string()) +
               " into " + os::Display(paths.archive) + " (" + FormatBytes(archiveBytes) + ")");
  if (!plan.omissions.empty()) {
    console.Warning(Count(plan.omissions.size(), "entry was", "entries were") + " left out of " +
                    os::Display(paths.archive) + "; see above");
    return kExitOmissions;
  }
  return kExitSuccess;
}

}  // namespace rotpack::tool
