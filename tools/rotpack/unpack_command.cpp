// rotpack unpack ARCHIVE TARGET [MEMBER...]
#include <system_error>

#include "archive/read/lister.h"
#include "cleanup.h"
#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "engine.h"
#include "exit_codes.h"
#include "member_support.h"
#include "os/files.h"
#include "os/os.h"
#include "read_command.h"
#include "report.h"
#include "std_streams.h"

namespace rotpack::tool {

namespace fs = std::filesystem;

namespace {

// Without a TARGET: a new folder in the current one, named after the
// archive without its extension (a for a.rp), as archive tools on desktops
// do. Reports and gives nothing when there is no such name.
std::optional<fs::path> DefaultTarget(const fs::path& archive, bool fromStdin) {
  Console& console = Console::Get();
  if (fromStdin) {
    console.Error("an archive from standard input has no name to make a folder of; name a TARGET");
    return std::nullopt;
  }
  const fs::path stem = Trimmed(archive).filename().stem();
  if (stem.empty() || stem == Trimmed(archive).filename() || stem == "." || stem == "..") {
    console.Error(About(archive,
                        "the name has no extension to drop for a folder of its own; "
                        "name a TARGET"));
    return std::nullopt;
  }
  if (files::LookAt(stem, false).kind != files::Kind::Missing) {
    console.Error(
        About(stem, "exists already; name a TARGET to unpack " + os::Display(archive) + " into"));
    return std::nullopt;
  }
  return stem;
}

class Finder final : public ListObserver {
 public:
  bool Listed(bool, const char*, uint32_t, bool) override { return !os::Interrupted(); }
};

// Whether every member named is in the archive, read once without writing
// anything; each one that is not is reported. Read from a file only (a pipe
// is read once): true when the archive cannot be read, whose failure the
// unpack itself then reports.
bool AllMembersFound(const Options& options, const std::string& libraryArchive,
                     const std::string& archiveShown, const std::string& password) {
  Members members(options.operands, 2);
  if (members.Filter() == nullptr) return true;
  std::unique_ptr<Engine> engine = Engine::Open();
  if (!engine) return true;
  Finder finder;
  Lister lister(finder, members.Filter());
  bool cannotOpen = false;
  const ReadOutcome read =
      engine->Read(libraryArchive, nullptr, password, lister, nullptr, &cannotOpen);
  if (read != ReadOutcome::Done) return true;
  return members.ReportMissing(archiveShown);
}

}  // namespace

int RunUnpack(const Options& options) {
  if (options.toStdout) return RunCat(options);
  Console& console = Console::Get();
  const bool fromStdin = options.operands[0] == kStandardStream;
  const fs::path archive = os::PathFromArgument(options.operands[0]);
  const std::string archiveShown = fromStdin ? "standard input" : os::Display(archive);

  uint64_t archiveBytes = 0;
  if (fromStdin) {
    if (int code = CheckStdinArchive(options)) return code;
  } else if (int code = CheckArchiveToRead(archive, &archiveBytes)) {
    return code;
  }
  fs::path target;
  if (options.operands.size() > 1) {
    target = Trimmed(os::PathFromArgument(options.operands[1]));
  } else if (std::optional<fs::path> named = DefaultTarget(archive, fromStdin)) {
    target = *named;
  } else {
    return kExitUsage;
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
  } else if (const std::string why = os::WhyNotWritable(target); !why.empty()) {
    // Said once, not once for every folder and file that cannot be made.
    console.Error(About(target, "nothing can be made in this folder: " + why));
    return kExitPath;
  }
  const fs::path absoluteTarget = fs::absolute(target);
  std::optional<std::string> libraryArchive;
  if (!fromStdin) {
    libraryArchive = LibraryPathFrom(archive, absoluteTarget);
    if (!libraryArchive) return kExitPath;
  }
  Members members(options.operands, 2);

  Secret password;
  if (int code = ObtainPassword(PasswordSourceOf(options),
                                PasswordPrompt::ForReading("unpack", archiveShown), &password)) {
    return code;
  }
  // A member the archive does not hold is an error before anything is made.
  if (!fromStdin) {
    // Read from here: the unpack itself reads it from inside the target.
    std::error_code error;
    const std::optional<std::string> fromHere = LibraryPathFrom(archive, fs::current_path(error));
    if (fromHere && !AllMembersFound(options, *fromHere, archiveShown, password.Text())) {
      return kExitPath;
    }
  }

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
  const std::string into = os::Display(target);
  // What is in the target now, for the messages that end a failed unpack.
  // before: what the files came before ("the damaged part").
  auto whatStays = [&](const std::string& before) -> std::string {
    if (report.Files() == 0 && report.Incomplete().empty()) {
      removeIfNoFiles();
      return targetExisted ? "nothing was unpacked into " + into
                           : "nothing was unpacked, and " + into + " is removed again";
    }
    std::string text = "the " + Count(report.Files(), "file", "files") + " unpacked before " +
                       before + (report.Files() == 1 ? " stays" : " stay") + " in " + into;
    if (!report.Incomplete().empty()) text += ", and " + report.Incomplete() + " stays incomplete";
    return text;
  };
  const bool failures = outcome.read == ReadOutcome::Refused;
  if (outcome.read != ReadOutcome::Done && !failures) {
    if (outcome.read == ReadOutcome::NoMemory) {
      console.Error("out of memory; unpacking stopped there; " + whatStays("that"));
      return kExitFailure;
    }
    if (stdinSource.Failed()) {
      console.Error("standard input cannot be read; " + whatStays("that"));
      return kExitPath;
    }
    console.Error(archiveShown + ": wrong password or damaged archive (" +
                  DescribeInvalid(report.InvalidWhy()) + ", at byte " +
                  std::to_string(report.InvalidAt()) + " of its contents); " +
                  whatStays("the damaged part"));
    return kExitInvalidArchive;
  }
  if (outcome.notSynced) {
    console.Error(os::Display(target) +
                  ": the system could not confirm that the unpacked files are on the disk");
    return kExitPath;
  }
  // A file that could not be made is named, and unpacking went on (unless
  // memory ran out, which ends it there).
  bool stopped = false;
  for (const Report::Problem& problem : report.Problems()) {
    console.Error(About(problem.path, "not unpacked: " + problem.reason));
    stopped = stopped || problem.stopped;
  }
  if (stopped) {
    console.Error("out of memory; unpacking stopped there; " + whatStays("that"));
    return kExitFailure;
  }
  if (report.CutEntryBytes() > 0) {
    console.Error(CutText(archiveShown, report.CutEntryOffset(), report.CutEntryBytes()) + "; " +
                  "the " + Count(report.Files(), "file", "files") + " before it " +
                  (report.Files() == 1 ? "is" : "are") + " unpacked in " + into);
    return kExitInvalidArchive;
  }
  const bool allFound = members.ReportMissing(archiveShown);
  std::string summary = "unpacked " + Count(report.Files(), "file", "files") + " (" +
                        FormatBytes(report.FileBytes()) + ") and " +
                        Count(report.Folders(), "folder", "folders") + " into " + into;
  if (!report.Problems().empty()) {
    summary += "; " + Count(report.Problems().size(), "entry was", "entries were") +
               " not unpacked (see above)";
  }
  if (!report.Problems().empty() || !allFound) {
    // The summary is the end of a failure: it shows whatever --quiet says.
    console.Error(summary);
    return kExitPath;
  }
  console.Info(summary);
  return kExitSuccess;
}

}  // namespace rotpack::tool
