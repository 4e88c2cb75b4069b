#include "read_command.h"

#include <optional>
#include <system_error>

#include "command_support.h"
#include "console.h"
#include "engine.h"
#include "exit_codes.h"
#include "os/files.h"
#include "os/os.h"
#include "report.h"
#include "std_streams.h"

namespace rotpack::tool {

namespace fs = std::filesystem;

std::string InvalidText(const std::string& shownName, InvalidReason why, uint64_t where) {
  return shownName + ": wrong password or damaged archive (" + DescribeInvalid(why) + ", at byte " +
         std::to_string(where) + " of its contents)";
}

std::string CutText(const std::string& shownName, uint64_t where, uint32_t bytes) {
  return shownName + ": damaged archive: it ends inside a file entry's header (" +
         Count(bytes, "byte", "bytes") + " of it at byte " + std::to_string(where) +
         " of its contents): an archive cut short";
}

std::string ArchiveShownName(const Options& options) {
  return options.operands[0] == kStandardStream
             ? "standard input"
             : os::Display(os::PathFromArgument(options.operands[0]));
}

ArchiveRead ReadArchiveThrough(const Options& options, const char* label, DecodeEvents& consumer) {
  Console& console = Console::Get();
  ArchiveRead read;
  const bool fromStdin = options.operands[0] == kStandardStream;
  const fs::path archive = os::PathFromArgument(options.operands[0]);
  read.shownName = ArchiveShownName(options);
  uint64_t archiveBytes = 0;
  if (fromStdin) {
    read.code = CheckStdinArchive(options);
  } else {
    read.code = CheckArchiveToRead(archive, &archiveBytes);
  }
  if (read.code != kExitSuccess) return read;
  std::optional<std::string> libraryArchive;
  if (!fromStdin) {
    std::error_code error;
    libraryArchive = LibraryPathFrom(archive, fs::current_path(error));
    if (!libraryArchive) {
      read.code = kExitPath;
      return read;
    }
  }
  Secret password;
  const char* verb = options.command == Command::List   ? "list"
                     : options.command == Command::Test ? "test"
                                                        : "read";
  read.code = ObtainPassword(PasswordSourceOf(options),
                             PasswordPrompt::ForReading(verb, read.shownName), &password);
  if (read.code != kExitSuccess) return read;
  std::unique_ptr<Engine> engine = Engine::Open();
  if (!engine) {
    console.Error("out of memory");
    read.code = kExitFailure;
    return read;
  }
  Report progress(fs::path{});
  ProgressMeter meter(label, archiveBytes, [&progress] { return progress.Bytes(); });
  StdinSource stdinSource;
  bool cannotOpen = false;
  ReadOutcome outcome = ReadOutcome::Done;
  RunWithProgress(meter, [&] {
    outcome = engine->Read(fromStdin ? std::string() : *libraryArchive,
                           fromStdin ? &stdinSource : nullptr, password.Text(), consumer, &progress,
                           &cannotOpen);
    return outcome == ReadOutcome::Done;
  });
  read.cutEntryBytes = progress.CutEntryBytes();
  read.cutEntryOffset = progress.CutEntryOffset();
  if (os::Interrupted()) {
    read.code = os::InterruptStatus();
  } else if (cannotOpen) {
    const std::string why = files::WhyUnreadable(archive);
    console.Error(read.shownName + ": the archive cannot be opened" +
                  (why.empty() ? "" : ": " + why));
    read.code = kExitPath;
  } else if (stdinSource.Failed()) {
    console.Error("standard input cannot be read");
    read.code = kExitPath;
  } else if (outcome == ReadOutcome::NoMemory) {
    console.Error("out of memory");
    read.code = kExitFailure;
  } else if (outcome == ReadOutcome::Refused) {
    read.refused = true;
  } else if (outcome != ReadOutcome::Done) {
    read.invalid = true;
    read.code = kExitInvalidArchive;
  }
  return read;
}

}  // namespace rotpack::tool
