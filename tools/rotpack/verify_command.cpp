// rotpack verify ARCHIVE SOURCE
#include <atomic>
#include <system_error>

#include "cleanup.h"
#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "engine.h"
#include "exit_codes.h"
#include "os/files.h"
#include "os/os.h"
#include "report.h"
#include "tree_compare.h"

namespace rotpack::tool {

namespace fs = std::filesystem;

namespace {

// The private folder the archive is unpacked into; gone with this object,
// or when the tool is interrupted.
class TemporaryFolder {
 public:
  // Call before Path() is used. On false no cleanup is registered and the caller gets the reason
  // in error.
  bool Make(std::string* error) {
    if (!os::MakePrivateTempDir(&path_, error)) return false;
    // Absolute: the library runs inside it, and an interrupt may come then.
    path_ = fs::absolute(path_);
    // The handler captures its own copy, so it does not depend on path_, which Remove() clears.
    const fs::path path = path_;
    cleanup_.emplace([path] { files::RemoveTree(path); });
    return true;
  }
  // Covers the early returns in RunVerify. After an explicit Remove() the path is empty and this
  // does nothing.
  ~TemporaryFolder() { Remove(); }
  // False when something of it stays behind.
  bool Remove() {
    if (path_.empty()) return true;
    const bool removed = files::RemoveTree(path_);
    // Dropped only after the removal attempt, so an interrupt in the middle of it still finds the
    // cleanup registered.
    cleanup_.reset();
    if (!removed) Console::Get().Warning(About(path_, "this temporary folder cannot be removed"));
    // Cleared even when removal failed, so the destructor neither tries again nor repeats the
    // warning.
    path_.clear();
    return removed;
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
  std::optional<ScopedCleanup> cleanup_;
};

// One line per difference: kind, path, then the detail in parentheses if there is one.
void PrintDifference(const Difference& difference) {
  std::string line = difference.kind + " " + os::Display(difference.path);
  if (!difference.detail.empty()) line += " (" + difference.detail + ")";
  Console::Get().Result(line);
}

}  // namespace

// Expects two operands, archive then source, and reads them without checking the count. Both paths
// are checked before the password is obtained, so a mistyped path fails without a prompt.
int RunVerify(const Options& options) {
  Console& console = Console::Get();
  const fs::path archive = os::PathFromArgument(options.operands[0]);
  const fs::path source = Trimmed(os::PathFromArgument(options.operands[1]));

  uint64_t archiveBytes = 0;
  // Nonzero is already the exit code to return. On zero, archiveBytes serves as the total for the
  // unpacking meter.
  if (int code = CheckArchiveToRead(archive, &archiveBytes)) return code;
  const files::Look sourceLook = files::LookAt(source);
  if (sourceLook.kind == files::Kind::Missing || sourceLook.kind == files::Kind::Unknown) {
    console.Error(About(source, sourceLook.kind == files::Kind::Missing ? "no such file or folder"
                                                                        : sourceLook.error));
    return kExitPath;
  }

  Secret password;
  if (int code =
          ObtainPassword(PasswordSourceOf(options),
                         PasswordPrompt::ForReading("verify", os::Display(archive)), &password)) {
    return code;
  }

  // Declared ahead of the engine and the report, so it is destroyed after them on every return
  // below.
  TemporaryFolder folder;
  std::string why;
  if (!folder.Make(&why)) {
    console.Error("no temporary folder can be made: " + why);
    return kExitPath;
  }
  // Unpacking runs with the temporary folder as working directory, where a relative archive path
  // as typed would no longer resolve.
  const std::optional<std::string> libraryArchive = LibraryPathFrom(archive, folder.Path());
  if (!libraryArchive) return kExitPath;

  std::unique_ptr<Engine> engine = Engine::Open(JobCount(options));
  if (!engine) {
    console.Error("out of memory");
    return kExitFailure;
  }
  // The unpacked copy is only compared and removed again: nothing to sync.
  engine->SkipSyncs();
  {
    // Declared before the meter, whose callback reads it by reference.
    Report report(folder.Path());
    ProgressMeter meter("unpacking", archiveBytes, [&report] { return report.Bytes(); });
    WorkingFolder working;
    if (!working.Enter(folder.Path())) return kExitPath;
    UnpackOutcome outcome;
    const bool unpacked = RunWithProgress(meter, [&] {
      outcome =
          engine->Unpack(*libraryArchive, nullptr, kLibraryHere, password.Text(), report, nullptr);
      return outcome.read == ReadOutcome::Done;
    });
    // The source path may be relative, so the original working directory must be back before the
    // comparison.
    working.Leave();
    // Tested before the unpack result, so that an interrupted run is not reported as a damaged
    // archive.
    if (os::Interrupted()) return os::InterruptStatus();
    if (!unpacked) {
      // Either the report or the engine's outcome can mark the archive invalid. Other failures
      // list their individual problems and return kExitPath.
      if (report.WasInvalid() || outcome.read == ReadOutcome::Invalid) {
        console.Error(About(archive, "wrong password or damaged archive (" +
                                         std::string(DescribeInvalid(report.InvalidWhy())) +
                                         "); it was not compared"));
        return kExitInvalidArchive;
      }
      for (const Report::Problem& problem : report.Problems()) {
        console.Error(
            About(problem.path, "cannot be unpacked for the comparison: " + problem.reason));
      }
      console.Error(About(archive, "it could not be unpacked for the comparison"));
      return kExitPath;
    }
  }

  CompareRequest request;
  request.unpacked = folder.Path();
  request.source = source;
  // The source may also be a single file, which leaves this false.
  request.sourceIsDirectory = sourceLook.kind == files::Kind::Folder;
  // An archive inside its own source cannot hold itself; nor can the
  // unpacked copy hold the folder it lies in.
  request.excluded = {archive, folder.Path()};
  // Shared by reference between the comparison and the meter's callback, so it has to outlive
  // both.
  std::atomic<uint64_t> compared{0};
  request.bytesCompared = &compared;
  // The total is the size of the unpacked copy, not of the source.
  ProgressMeter meter("comparing", files::TotalFileBytes(folder.Path()),
                      [&compared]() -> std::optional<uint64_t> { return compared.load(); });
  meter.Start();
  const CompareResult result = CompareTrees(request);
  meter.Finish(true);
  // The result is ignored: a leftover folder gives a warning but does not change the exit code.
  folder.Remove();

  for (const Difference& difference : result.differences) PrintDifference(difference);
  // With three differences, three result lines are printed, then one summary counting them, and
  // the exit code is kExitDifferences.
  if (!result.differences.empty()) {
    console.Info(About(archive, Count(result.differences.size(), "difference", "differences") +
                                    " from " + os::Display(source)));
    return kExitDifferences;
  }
  console.Info(About(archive, "matches " + os::Display(source) + ": " +
                                  Count(result.files, "file", "files") + " (" +
                                  FormatBytes(result.bytes) + ") and " +
                                  Count(result.folders, "folder", "folders")));
  return kExitSuccess;
}

}  // namespace rotpack::tool
