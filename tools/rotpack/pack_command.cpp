// rotpack pack SOURCE ARCHIVE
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
#include "std_streams.h"

namespace rotpack::tool {

namespace fs = std::filesystem;

namespace {

// CheckPaths fills this from top to bottom and leaves it half filled when it returns an error
// code, so RunPack reads it only after a zero code.
struct PackPaths {
  fs::path source;
  fs::path archive;
  bool sourceIsDirectory = false;
  uint64_t sourceBytes = 0;  // of a single file
  bool toStdout = false;
  bool dryRun = false;
  // Where the library runs: the source folder, or the folder of the file.
  fs::path workingFolder;
  // Both library paths are meant to be read from workingFolder, not from the folder the user
  // started in. libraryArchive stays empty for standard output, where a sink takes the bytes
  // instead.
  std::string librarySource;
  std::string libraryArchive;
};

// The folder the archive is written in.
fs::path ArchiveFolder(const fs::path& archive) {
  // A bare name such as "a.bin" has an empty parent path, which names no folder that could be
  // looked at, so "." stands in for it.
  return archive.parent_path().empty() ? fs::path(".") : archive.parent_path();
}

// Everything that can be checked before the password is asked.
int CheckPaths(const Options& options, PackPaths* paths) {
  Console& console = Console::Get();
  // Precondition: options.operands holds at least two entries, as both are indexed here without a
  // look at the size.
  paths->source = Trimmed(os::PathFromArgument(options.operands[0]));
  paths->archive = os::PathFromArgument(options.operands[1]);
  // The raw argument is compared, not the path made from it, so a spelling with a folder in front
  // still means a file of that name.
  paths->toStdout = options.operands[1] == kStandardStream;
  paths->dryRun = options.dryRun;

  const files::Look source = files::LookAt(paths->source);
  if (source.kind == files::Kind::Missing || source.kind == files::Kind::Unknown) {
    console.Error(About(paths->source, source.kind == files::Kind::Unknown
                                           ? source.error
                                           : "no such file or folder"));
    return kExitPath;
  }
  paths->sourceIsDirectory = source.kind == files::Kind::Folder;
  paths->sourceBytes = source.size;
  // Devices, FIFOs and the like are refused only as a source; as the archive they are let through
  // below.
  if (!paths->sourceIsDirectory && source.kind != files::Kind::File) {
    console.Error(About(paths->source, "not a regular file or a folder"));
    return kExitPath;
  }
  // Made absolute first, so that a bare name has a parent: "notes.txt" typed in /home/u gives the
  // working folder /home/u and the library source "notes.txt".
  const fs::path absoluteSource = fs::absolute(paths->source);
  if (paths->sourceIsDirectory) {
    paths->workingFolder = absoluteSource;
    // Appended, not assigned: GCC 12 warns falsely about the copy at -O3.
    paths->librarySource.append(kLibraryHere);
  } else {
    // A single file is named by its own name, from its folder.
    paths->workingFolder = absoluteSource.parent_path();
    std::string why;
    std::optional<std::string> name = os::LibraryPath(absoluteSource.filename(), &why);
    if (!name) {
      console.Error(About(paths->source, "the library cannot take this name: " + why));
      return kExitPath;
    }
    paths->librarySource = *name;
  }

  // Standard output has no path to check, so this branch returns before the archive checks. The
  // terminal test holds for a dry run too.
  if (paths->toStdout) {
    if (os::StdoutIsTerminal()) {
      console.Error("standard output is a terminal; an archive is no text to show there");
      return kExitUsage;
    }
    return kExitSuccess;
  }
  const files::Look archive = files::LookAt(paths->archive);
  if (archive.kind == files::Kind::Folder) {
    console.Error(About(paths->archive, "is a folder; name the archive file to write"));
    return kExitPath;
  }
  const fs::path folder = ArchiveFolder(paths->archive);
  if (files::LookAt(folder).kind != files::Kind::Folder) {
    console.Error(About(paths->archive, "the folder " + os::Display(folder) + " does not exist"));
    return kExitPath;
  }
  // Only something that exists can be the source itself. Folders at the archive path were turned
  // away above, so this can match only a single-file source.
  if (archive.kind != files::Kind::Missing && files::SameFile(paths->archive, paths->source)) {
    console.Error(About(paths->archive, "is the source itself; packing would destroy it"));
    return kExitUsage;
  }
  std::optional<std::string> libraryArchive = LibraryPathFrom(paths->archive, paths->workingFolder);
  if (!libraryArchive) return kExitPath;
  paths->libraryArchive = *libraryArchive;
  return kExitSuccess;
}

// Each text is written to follow a path, and some take that path as their subject, so a new one
// must suit the path RunPack picks: the source for NoSource and TooManyFolders, the archive for
// the rest. With no default case, a compiler can warn when an outcome is added and not handled.
std::string OutcomeText(PackOutcome outcome) {
  switch (outcome) {
    case PackOutcome::NoSource:
      return "the source cannot be read";
    case PackOutcome::SourceIsArchive:
      return "is the source itself; packing would destroy it";
    case PackOutcome::TooManyFolders:
      return "holds more than 65535 folders, more than one archive can hold";
    case PackOutcome::CannotCreateArchive:
      return "the archive cannot be created";
    case PackOutcome::WriteFailed:
      return "writing the archive failed (is the disk full?)";
    case PackOutcome::ReadFailed:
      return "reading a source file failed";
    case PackOutcome::CannotReplace:
      return "the new archive could not be put in its place (does another program hold the "
             "old one?)";
    case PackOutcome::NoMemory:
      return "out of memory";
    case PackOutcome::Cancelled:
      return "interrupted";
    case PackOutcome::NotSynced:
      return "the new archive is in place, but the system could not confirm it is on the disk";
    case PackOutcome::Packed:
      break;
  }
  return "the archive could not be written";
}

}  // namespace

int RunPack(const Options& options) {
  Console& console = Console::Get();
  PackPaths paths;
  // This form relies on kExitSuccess being zero: any other value is an exit code to pass on.
  if (int code = CheckPaths(options, &paths)) return code;

  Secret password;
  if (paths.dryRun) {
    // Nothing is written, so no password plays a part: none is asked.
    std::string placeholder = "dry run";
    password.Assign(placeholder);
  } else if (int code = ObtainPassword(
                 PasswordSourceOf(options),
                 PasswordPrompt::ForPack(paths.toStdout ? "-" : os::Display(paths.archive)),
                 &password)) {
    return code;
  }

  std::unique_ptr<Engine> engine = Engine::Open(JobCount(options));
  if (!engine) {
    console.Error("out of memory");
    return kExitFailure;
  }
  if (options.noSync) engine->SkipSyncs();
  // For a single file the base comes from the path as given: "docs/a.txt" gives "docs", and a bare
  // "a.txt" gives an empty path. The meter's samplers hold references to this report, so it must
  // be declared before the meter and outlive it.
  Report report(paths.sourceIsDirectory ? paths.source : paths.source.parent_path());
  // The engine holds the archive while it walks the tree, and so never packs
  // it into itself; it is no omission.
  report.Ignore(paths.archive);
  // Has to come before anything is printed: the summary at the end goes through console.Info and
  // must not land among the archive's bytes.
  if (paths.toStdout) console.KeepStdoutForData();
  // A tree's total is known once the engine's scan has found everything:
  // until then the files and bytes done so far.
  ProgressMeter meter(
      "packing", paths.sourceIsDirectory ? 0 : paths.sourceBytes,
      [&report] { return report.Bytes(); },
      paths.sourceIsDirectory ? ProgressMeter::Sampler([&report]() -> std::optional<uint64_t> {
        return report.Files();
      })
                              : nullptr);
  // A dry run reads no file: its bytes would never move.
  if (paths.sourceIsDirectory && !paths.dryRun && console.StatusEnabled()) {
    report.AskTotals();
    meter.TotalLater([&report] { return report.TotalBytes(); });
  }
  WorkingFolder working;
  if (!working.Enter(paths.workingFolder)) return kExitPath;
  // Starts as a failure, so that a run which never gets to assign it cannot pass for a packed
  // archive.
  PackOutcome outcome = PackOutcome::NoMemory;
  StdoutSink stdoutSink;
  NullSink nullSink;
  // A null sink means the engine writes to libraryArchive itself. The dry run is tested first, so
  // a dry run to standard output sends no archive bytes there.
  ByteSink* sink = paths.dryRun     ? static_cast<ByteSink*>(&nullSink)
                   : paths.toStdout ? static_cast<ByteSink*>(&stdoutSink)
                                    : nullptr;
  if (!paths.sourceIsDirectory && !paths.dryRun) {
    // A single file that cannot go in would leave an empty archive where an
    // old one stood: the engine looks at it first.
    Report look(paths.source.parent_path());
    // The last argument makes this a dry run, whatever the options say. It gets a report of its
    // own, because sharing the main one would count the file twice.
    const PackOutcome looked = engine->Pack(paths.librarySource, paths.libraryArchive, &nullSink,
                                            password.Text(), look, true);
    // Only a run that succeeds with no file stops here. Other outcomes are passed over, since the
    // real run below meets them again and has the messages for them.
    if (looked == PackOutcome::Packed && look.Files() == 0) {
      working.Leave();
      const std::string why =
          look.Problems().empty() ? std::string() : ": " + look.Problems().front().reason;
      console.Error(About(paths.source, "cannot be packed" + why));
      return kExitPath;
    }
  }
  RunWithProgress(meter, [&] {
    outcome = engine->Pack(paths.librarySource, paths.libraryArchive, sink, password.Text(), report,
                           paths.dryRun);
    return outcome == PackOutcome::Packed;
  });
  // The folder must be left before paths.archive is used again below: it may be relative, and is
  // meant from the folder the user started in.
  working.Leave();
  // Tested before the outcome, so an interrupted run ends with the interrupt's status and without
  // an error line, even if the engine had just finished.
  if (os::Interrupted()) return os::InterruptStatus();
  // A reader that went away ends the tool quietly, as it ends tar.
  if (paths.toStdout && outcome == PackOutcome::WriteFailed && os::StdoutGone()) {
    // On Windows StdoutGone is set only by the errors of a closed pipe, so a full disk behind a
    // redirect still gets its message below.
    return kExitBrokenPipe;
  }
  if (outcome != PackOutcome::Packed) {
    const bool aboutSource =
        outcome == PackOutcome::NoSource || outcome == PackOutcome::TooManyFolders;
    // Marks the outcomes for which the message promises that the old archive is untouched.
    // NotSynced must stay out, because there the new archive is already in place.
    const bool began = outcome == PackOutcome::WriteFailed || outcome == PackOutcome::NoMemory ||
                       outcome == PackOutcome::ReadFailed || outcome == PackOutcome::CannotReplace;
    std::string why = OutcomeText(outcome);
    if (outcome == PackOutcome::CannotCreateArchive || outcome == PackOutcome::WriteFailed) {
      // The system's own words, where they can be had.
      const std::string system =
          paths.toStdout ? os::StdoutFailure() : os::WhyNotWritable(ArchiveFolder(paths.archive));
      // An empty text means the system gave no reason, and the general wording stays. Otherwise a
      // failed write drops its guess about a full disk: "Access is denied" gives "writing the
      // archive failed: Access is denied".
      if (!system.empty())
        why = (outcome == PackOutcome::WriteFailed ? std::string("writing the archive failed")
                                                   : why) +
              ": " + system;
    }
    // No such promise for standard output: bytes already sent cannot be taken back.
    const bool toFile = !paths.toStdout;
    console.Error(About(aboutSource ? paths.source : paths.archive,
                        why + (began && toFile ? "; nothing of the new archive is left, and what "
                                                 "stood at the path before is as it was"
                                               : "")));
    return outcome == PackOutcome::NoMemory ? kExitFailure : kExitPath;
  }

  // A folder without files is a valid archive, so only a single file is held to this. It also
  // covers dry runs, which skip the first look, and a file that became unreadable after it.
  if (!paths.sourceIsDirectory && report.Files() == 0) {
    // The one file could not go in: the archive holds nothing.
    const std::string why =
        report.Problems().empty() ? std::string() : ": " + report.Problems().front().reason;
    console.Error(About(paths.source, "cannot be packed" + why));
    return kExitPath;
  }
  size_t leftOut = 0;
  size_t changed = 0;
  // The changed flag is tested first, so a problem counts in one tally only. A keptEmpty entry is
  // in the archive but counts as left out, which is why the closing warning says "or packed
  // without what it holds".
  for (const Report::Problem& problem : report.Problems()) {
    if (problem.changed) {
      console.Warning(About(problem.path, problem.reason + "; its entry holds what was read"));
      ++changed;
    } else if (problem.keptEmpty) {
      console.Warning(About(problem.path, problem.reason));
      ++leftOut;
    } else {
      console.Warning(About(problem.path, "left out: " + problem.reason));
      ++leftOut;
    }
  }
  const std::string into = paths.toStdout ? "to standard output" : "into ";
  std::string archiveText;
  // A dry run does not look at the path, since an older archive there would lend its size to the
  // message.
  if (!paths.toStdout) {
    // A device (NUL) or a FIFO has no size to show.
    const files::Look written = paths.dryRun ? files::Look() : files::LookAt(paths.archive);
    archiveText = os::Display(paths.archive) + (written.kind == files::Kind::File
                                                    ? " (" + FormatBytes(written.size) + ")"
                                                    : std::string());
  }
  console.Info(std::string(paths.dryRun ? "would pack " : "packed ") +
               Count(report.Files(), "file", "files") + " (" + FormatBytes(report.FileBytes()) +
               ")" +
               (paths.sourceIsDirectory ? " and " + Count(report.Folders(), "folder", "folders")
                                        : std::string()) +
               " " + into + archiveText);
  if (leftOut > 0) {
    console.Warning(Count(leftOut, "entry was", "entries were") + " left out of " +
                    (paths.toStdout ? std::string("the archive") : os::Display(paths.archive)) +
                    ", or packed without what it holds; see above");
  }
  if (changed > 0) {
    console.Warning(Count(changed, "file", "files") + " changed while " +
                    (changed == 1 ? "it was" : "they were") + " packed; see above");
  }
  // The archive stands even so; the separate code lets a script tell it from a complete one. Dry
  // runs return it as well.
  if (leftOut > 0 || changed > 0) return kExitOmissions;
  return kExitSuccess;
}

}  // namespace rotpack::tool
