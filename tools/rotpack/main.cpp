// rotpack: the command-line host of the rotpack library.
#include <exception>
#include <string>
#include <vector>

#include "cleanup.h"
#include "cli.h"
#include "commands.h"
#include "console.h"
#include "exit_codes.h"
#include "os/os.h"
#include "platform/platform.h"

using namespace rotpack::tool;

namespace {

// The order of the checks decides mixed command lines: a parse error wins over help, and help over
// version. None of the three reaches console.Configure or a command.
int Run(const std::vector<std::string>& arguments) {
  Console& console = Console::Get();
  const ParsedCommandLine parsed = ParseCommandLine(arguments);
  const Options& options = parsed.options;
  if (!parsed.error.empty()) {
    console.Error(parsed.error);
    console.Error(UsageHint(options.command));
    return kExitUsage;
  }
  if (options.help) {
    os::WriteStdout(HelpText(options.command));
    return kExitSuccess;
  }
  if (options.version) {
    os::WriteStdout(VersionText());
    return kExitSuccess;
  }
  // What these show on standard output while they run would be drawn over.
  const bool stdoutShown = options.command == Command::List || options.command == Command::Cat ||
                           (options.command == Command::Unpack && options.toStdout);
  console.Configure(options.quiet, options.verbose, stdoutShown);
  // Each command's own exit code is returned from here. Only None leaves the switch, and it ends
  // as a usage error.
  switch (options.command) {
    case Command::Pack:
      return RunPack(options);
    case Command::Unpack:
      return RunUnpack(options);
    case Command::Verify:
      return RunVerify(options);
    case Command::List:
      return RunList(options);
    case Command::Cat:
      return RunCat(options);
    case Command::Test:
      return RunTest(options);
    case Command::None:
      break;
  }
  return kExitUsage;
}

// Called for an interrupt outside a cancellable stretch. The process exits once this returns, so
// the cleanup has to finish in here.
void OnInterrupt() {
  RunInterruptCleanup();
  Console::Get().InterruptNotice();
}

}  // namespace

int main(int argc, char** argv) {
  // The tool's paths are UTF-8 on every system (the library's own faces stay
  // in the ANSI code page).
  rotpack::platform::UseUtf8Paths();
  os::Initialize(&OnInterrupt);
  try {
    const int code = Run(os::Arguments(argc, argv));
    // An interrupt inside a cancellable stretch does not call OnInterrupt: Run returns as usual.
    // So the notice is given here, and the command's code gives way to the interrupt's, 128 + 2 =
    // 130 for Ctrl-C.
    if (os::Interrupted()) {
      Console::Get().InterruptNotice();
      return os::InterruptStatus();
    }
    return code;
  } catch (const std::exception& failure) {
    Console::Get().Error(std::string("unexpected failure: ") + failure.what());
  } catch (...) {
    Console::Get().Error("unexpected failure");
  }
  return kExitFailure;
}
