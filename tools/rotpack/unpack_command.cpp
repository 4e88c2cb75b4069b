// rotpack unpack ARCHIVE TARGET [MEMBER...]
#include <system_error>

#include "cleanup.h"
#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "engine.h"
#include "exit_codes.h"
#include "member_support.h"
#include "os/files.h"
#include "os/os.h"
#include "report.h"
#include "std_streams.h"

namespace rotpack::tool {

namespace fs = std::filesystem;

int RunUnpack(const Options& options) {
  if (options.toStdout) return RunCat(options);
  Console& console = Console::Get();
  const bool fromStdin = options.operands[0] == kStandardStream;
  const fs::path archive = os::PathFromArgument(options.operands[0]);
  const std::string archiveShown = fromStdin ? "standard input" : os::Display(archive);
  const fs::path target = Trimmed(os::PathFromArgument(options.operands[1]));

  uint64_t archiveBytes = 0;
  if (fromStdin) {
    if (int code = CheckStdinArchive(options)) return code;
  } else if (int code = CheckArchiveToRead(archive, &archiveBytes)) {
    return code;
  }

  const files::Look targetLook = files::LookAt(target);
  if (targetLook.kind == files::Kind::Unknown) {
    console.Error(About(target, "it cannot be looked at: " + targetLook.error));
    return kExitPath;
  }
  const bool targetExisted = targetLook.kind != files::Kind::Missing;
  if (targetExisted && targetLook.kind != files::Kind::Folder) {
    console.Error(About(target, "exists and is not a folder"));
    return kExitPath;
  }
  std::vector<fs::path> held;
  std::string listError;
  if (targetExisted && !files::ListFolder(target, &held, &listError)) {
    console.Error(About(target, "the folder cannot be read: " + listError));
    return kExitPath;
  }
  const bool targetEmpty = targetExisted && held.empty();
  if (targetExisted && !targetEmpty && !options.force) {
    console.Error(About(target,
                        "the folder already holds files, and files of the same names "
                        "would be replaced; add --force to unpack into it anyway"));
    return kExitUsage;
  }
  if (!targetExisted) {
    const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    if (files::LookAt(parent).kind != files::Kind::Folder) {
      console.Error(
          About(target, "the folder above it, " + os::Display(parent) + ", does not exist"));
      return kExitPath;
    }
  }
  const fs::path absoluteTarget = fs::absolute(target);
  std::optional<std::string> libraryArchive;
  if (!fromStdin) {
    libraryArchive = LibraryPathFrom(archive, absoluteTarget);
    if (!libraryArchive) return kExitPath;
  }
  Members members(options.operands, 2);

  Secret password;
  if (int code = ObtainPassword(PasswordSourceOf(options), false, &password)) return code;

  // Made here rather than by the engine, so that a folder that cannot be
  // made is reported as such. Until it holds a file, a failure removes it.
  std::string makeError;
  if (!targetExisted && !files::MakeFolder(target, &makeError)) {
    console.Error(About(target, "the folder cannot be made: " + makeError));
    return kExitPath;
  }
  Report report(target);
  // Absolute: an interrupt may come while the engine runs inside it. Only
  // what this command made is removed, and only while it holds no file.
  auto removeIfNoFiles = [absoluteTarget, targetExisted, &report] {
    if (!targetExisted && report.Files() == 0 && !files::HoldsFiles(absoluteTarget)) {
      files::RemoveTree(absoluteTarget);
    }
  };
  std::optional<ScopedCleanup> cleanup(std::in_place, removeIfNoFiles);

  std::unique_ptr<Engine> engine = Engine::Open(JobCount(options));
  if (!engine) {
    removeIfNoFiles();
    console.Error("out of memory");
    return kExitFailure;
  }
  if (options.noSync) engine->SkipSyncs();
  ProgressMeter meter("unpacking", archiveBytes, [&report] { return report.Bytes(); });
  WorkingFolder working;
  if (!working.Enter(absoluteTarget)) {
    removeIfNoFiles();
    return kExitPath;
  }
  StdinSource stdinSource;
  UnpackOutcome outcome;
  RunWithProgress(meter, [&] {
    outcome = engine->Unpack(fromStdin ? std::string() : *libraryArchive,
                             fromStdin ? &stdinSource : nullptr, kLibraryHere, password.Text(),
                             report, members.Filter());
    return outcome.read == ReadOutcome::Done;
  });
  working.Leave();
  cleanup.reset();
  if (os::Interrupted()) {
    removeIfNoFiles();
    return os::InterruptStatus();
  }

  if (outcome.cannotOpen || outcome.archiveMissing) {
    removeIfNoFiles();
    const std::string why = fromStdin ? std::string() : files::WhyUnreadable(archive);
    console.Error(About(archive, "the archive cannot be opened" + (why.empty() ? "" : ": " + why)));
    return kExitPath;
  }
  if (outcome.read != ReadOutcome::Done) {
    std::string outcomeText;
    if (report.Files() == 0 && report.Incomplete().empty()) {
      removeIfNoFiles();
      outcomeText = targetExisted
                        ? "nothing was unpacked into " + os::Display(target)
                        : "nothing was unpacked, and " + os::Display(target) + " is removed again";
    } else {
      outcomeText = "the " + Count(report.Files(), "file", "files") +
                    " unpacked before the damaged part stay in " + os::Display(target);
      if (!report.Incomplete().empty()) {
        outcomeText += ", and " + report.Incomplete() + " stays incomplete";
      }
    }
    if (outcome.read == ReadOutcome::Refused) {
      for (const Report::Problem& problem : report.Problems()) {
        console.Error(About(problem.path, "cannot be unpacked: " + problem.reason));
      }
      console.Error("unpacking stopped there; " + outcomeText);
      return kExitPath;
    }
    if (outcome.read == ReadOutcome::NoMemory) {
      console.Error("out of memory; " + outcomeText);
      return kExitFailure;
    }
    if (stdinSource.Failed()) {
      console.Error("standard input cannot be read; " + outcomeText);
      return kExitPath;
    }
    console.Error(archiveShown + ": wrong password or damaged archive (" +
                  DescribeInvalid(report.InvalidWhy()) + ", at byte " +
                  std::to_string(report.InvalidAt()) + " of its contents); " + outcomeText);
    return kExitInvalidArchive;
  }
  if (outcome.notSynced) {
    console.Error(os::Display(target) +
                  ": the system could not confirm that the unpacked files are on the disk");
    return kExitPath;
  }
  for (const Report::Problem& problem : report.Problems()) {
    console.Warning(About(problem.path, "not unpacked: " + problem.reason));
  }
  const bool allFound = members.ReportMissing(archiveShown);
  console.Info("unpacked " + Count(report.Files(), "file", "files") + " (" +
               FormatBytes(report.FileBytes()) + ") and " +
               Count(report.Folders(), "folder", "folders") + " into " + os::Display(target));
  if (!allFound || !report.Problems().empty()) return kExitPath;
  return kExitSuccess;
}

}  // namespace rotpack::tool
