// The command line: what it asks for, and the help texts.
#ifndef ROTPACK_TOOL_CLI_H
#define ROTPACK_TOOL_CLI_H

#include <optional>
#include <string>
#include <vector>

namespace rotpack::tool {

enum class Command { None, Pack, Unpack, Verify, List, Cat, Test };

struct Options {
  Command command = Command::None;
  bool help = false;
  bool version = false;
  bool quiet = false;
  bool verbose = false;
  bool force = false;
  bool passwordStdin = false;
  std::optional<std::string> passwordFile;
  bool passwordAnsi = false;  // the password in the code page Windows hosts use
  bool dryRun = false;        // pack: say what would be packed, write nothing
  bool toStdout = false;      // unpack: the members' bytes to standard output
  bool json = false;          // list: one JSON object per entry
  bool nullEnded = false;     // list: paths ended by NUL
  bool longList = false;      // list: sizes too (-v)
  bool noSync = false;        // pack, unpack: leave the syncs to the system
  // pack, unpack, verify: threads to use, when given; 0 is every usable
  // core (see JobCount).
  std::optional<unsigned> jobs;
  // The command's paths: the archive, the source or target, members.
  std::vector<std::string> operands;
};

struct ParsedCommandLine {
  Options options;
  // Empty when the command line can be used; otherwise what is wrong.
  std::string error;
};

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The most threads --jobs takes.
inline constexpr unsigned kMaxJobs = 64;
// The threads a command uses: --jobs, or the machine's cores, at most 8.
unsigned JobCount(const Options& options);

// The whole tool's help (the shared blocks: password, exit status), or one
// command's (its usage, what it does, its own options).
std::string HelpText(Command command);
std::string VersionText();
// One line that points to --help, for usage errors.
std::string UsageHint(Command command);

}  // namespace rotpack::tool

#endif
