// rotpack cat ARCHIVE MEMBER..., rotpack unpack --to-stdout ARCHIVE MEMBER...
#include "archive/member_copier.h"
#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "engine.h"
#include "exit_codes.h"
#include "member_support.h"
#include "os.h"
#include "report.h"
#include "std_streams.h"

namespace rotpack::tool {

namespace fs = std::filesystem;

int RunCat(const Options& options) {
  Console& console = Console::Get();
  const bool fromStdin = options.operands[0] == kStandardStream;
  const fs::path archive = os::PathFromArgument(options.operands[0]);
  const std::string shown = fromStdin ? "standard input" : os::Display(archive);
  uint64_t archiveBytes = 0;
  if (fromStdin) {
    if (int code = CheckStdinArchive(options)) return code;
  } else if (int code = CheckArchiveToRead(archive, &archiveBytes)) {
    return code;
  }
  std::optional<std::string> libraryArchive;
  if (!fromStdin) {
    std::error_code error;
    libraryArchive = LibraryPathFrom(archive, fs::current_path(error));
    if (!libraryArchive) return kExitPath;
  }
  Members members(options.operands, 1);
  Secret password;
  if (int code = ObtainPassword(PasswordSourceOf(options), false, &password)) return code;
  std::unique_ptr<Engine> engine = Engine::Open();
  if (!engine) {
    console.Error("out of memory");
    return kExitFailure;
  }
  Report progress(fs::path{});
  ProgressMeter meter("reading", archiveBytes, [&progress] { return progress.Bytes(); });
  StdinSource stdinSource;
  StdoutSink out;
  MemberCopier copier(*members.Filter(), out);
  bool cannotOpen = false;
  ReadOutcome outcome = ReadOutcome::Done;
  RunWithProgress(meter, [&] {
    outcome = engine->Read(fromStdin ? std::string() : *libraryArchive,
                           fromStdin ? &stdinSource : nullptr, password.Text(), copier, &progress,
                           &cannotOpen);
    return outcome == ReadOutcome::Done;
  });
  if (os::Interrupted()) return os::InterruptStatus();
  if (cannotOpen) {
    console.Error(shown + ": the archive cannot be opened");
    return kExitPath;
  }
  if (copier.SinkFailed()) {
    console.Error("standard output cannot be written");
    return kExitPath;
  }
  if (stdinSource.Failed()) {
    console.Error("standard input cannot be read");
    return kExitPath;
  }
  if (outcome == ReadOutcome::NoMemory) {
    console.Error("out of memory");
    return kExitFailure;
  }
  if (outcome != ReadOutcome::Done) {
    console.Error(shown + ": wrong password or damaged archive (" + DescribeInvalid(copier.Why()) +
                  ", at byte " + std::to_string(copier.Where()) + " of its contents)");
    return kExitInvalidArchive;
  }
  return members.ReportMissing(shown) ? kExitSuccess : kExitPath;
}

}  // namespace rotpack::tool
