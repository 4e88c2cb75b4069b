// rotpack unpack ARCHIVE TARGET
#include <fstream>
#include <system_error>

#include "cleanup.h"
#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "exit_codes.h"
#include "library.h"
#include "os.h"
#include "tree_snapshot.h"

namespace rotpack::tool {

namespace fs = std::filesystem;

namespace {

// Whether files can be made in folder, by making and removing one.
bool CanWriteIn(const fs::path& folder) {
  const fs::path probe = folder / ".rotpack-write-test";
  {
    std::ofstream out(probe, std::ios::binary);
    if (!out) return false;
  }
  std::error_code error;
  fs::remove(probe, error);
  return true;
}

}  // namespace

int RunUnpack(const Options& options) {
  Console& console = Console::Get();
  const fs::path archive = os::PathFromArgument(options.operands[0]);
  const fs::path target = Trimmed(os::PathFromArgument(options.operands[1]));

  uint64_t archiveBytes = 0;
  if (int code = CheckArchiveToRead(archive, &archiveBytes)) return code;

  std::error_code error;
  const fs::file_status targetStatus = fs::status(target, error);
  const bool targetExisted = fs::exists(targetStatus);
  if (targetExisted && !fs::is_directory(targetStatus)) {
    console.Error(About(target, "exists and is not a folder"));
    return kExitPath;
  }
  const bool targetEmpty = targetExisted && fs::is_empty(target, error);
  if (targetExisted && error) {
    console.Error(About(target, "the folder cannot be read: " + error.message()));
    return kExitPath;
  }
  if (targetExisted && !targetEmpty && !options.force) {
    console.Error(About(target,
                        "the folder already holds files, and files of the same names "
                        "would be replaced; add --force to unpack into it anyway"));
    return kExitUsage;
  }
  if (!targetExisted) {
    const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    if (!fs::is_directory(parent, error)) {
      console.Error(
          About(target, "the folder above it, " + os::Display(parent) + ", does not exist"));
      return kExitPath;
    }
  }
  const fs::path absoluteTarget = fs::absolute(target);
  const std::optional<std::string> libraryArchive = LibraryPathFrom(archive, absoluteTarget);
  if (!libraryArchive) return kExitPath;

  Secret password;
  if (int code = ObtainPassword(PasswordSourceOf(options), false, &password)) return code;

  // Made here rather than by the library, so that a folder that cannot be
  // made is reported as such. Until it holds a file, a failure removes it.
  if (!targetExisted && !fs::create_directory(target, error)) {
    console.Error(About(target, "the folder cannot be made: " + error.message()));
    return kExitPath;
  }
  // Absolute: an interrupt may come while the library runs inside it.
  auto removeIfNoFiles = [absoluteTarget, targetExisted] {
    std::error_code ignored;
    if (!targetExisted && !HoldsFiles(absoluteTarget)) fs::remove_all(absoluteTarget, ignored);
  };
  if (!CanWriteIn(target)) {
    removeIfNoFiles();
    console.Error(About(target, "no files can be written in this folder"));
    return kExitPath;
  }
  std::optional<ScopedCleanup> cleanup(std::in_place, removeIfNoFiles);

  const TreeSnapshot before = targetExisted ? TakeSnapshot(target) : TreeSnapshot();
  std::unique_ptr<Library> library = Library::Open();
  if (!library) {
    removeIfNoFiles();
    console.Error("the rotpack library cannot be set up");
    return kExitFailure;
  }
  ProgressMeter meter("unpacking", archiveBytes, ProcessReadSampler());
  WorkingFolder working;
  if (!working.Enter(absoluteTarget)) {
    removeIfNoFiles();
    return kExitPath;
  }
  const bool unpacked = RunWithProgress(
      meter, [&] { return library->Unpack(*libraryArchive, kLibraryHere, password.Text()); });
  working.Leave();
  cleanup.reset();

  // Nothing to say about a quiet success: the tree need not be looked at
  // again, which for a large tree costs as much as unpacking it.
  if (unpacked && console.Quiet() && !console.Verbose()) return kExitSuccess;
  const TreeChanges changes = ChangesBetween(before, TakeSnapshot(target));
  for (const std::string& folder : changes.folders) console.Detail(folder + "/");
  for (const std::string& file : changes.files) console.Detail(file);

  if (!unpacked) {
    std::string outcome;
    if (changes.files.empty()) {
      removeIfNoFiles();
      outcome = targetExisted
                    ? "nothing was unpacked into " + os::Display(target)
                    : "nothing was unpacked, and " + os::Display(target) + " is removed again";
    } else {
      outcome = "the " + Count(changes.files.size(), "file", "files") +
                " unpacked before the damaged part stay in " + os::Display(target) +
                " (the last one may be incomplete)";
    }
    console.Error(About(archive, "wrong password or damaged archive; " + outcome));
    return kExitInvalidArchive;
  }
  console.Info("unpacked " + Count(changes.files.size(), "file", "files") + " (" +
               FormatBytes(changes.bytes) + ") and " +
               Count(changes.folders.size(), "folder", "folders") + " into " + os::Display(target));
  return kExitSuccess;
}

}  // namespace rotpack::tool
