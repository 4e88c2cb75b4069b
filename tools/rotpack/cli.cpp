#include "cli.h"

#ifndef ROTPACK_TOOL_VERSION
#define ROTPACK_TOOL_VERSION "unknown"
#endif

namespace rotpack::tool {

namespace {

struct CommandInfo {
  Command command;
  const char* name;
  const char* first;
  const char* second;
};

constexpr CommandInfo kCommands[] = {
    {Command::Pack, "pack", "SOURCE", "ARCHIVE"},
    {Command::Unpack, "unpack", "ARCHIVE", "TARGET"},
    {Command::Verify, "verify", "ARCHIVE", "SOURCE"},
};

const CommandInfo* Find(Command command) {
  for (const CommandInfo& info : kCommands) {
    if (info.command == command) return &info;
  }
  return nullptr;
}

std::string CommandUsage(const CommandInfo& info) {
  std::string usage =
      std::string("rotpack ") + info.name + " [OPTIONS] " + info.first + " " + info.second;
  return usage;
}

const char kPasswordText[] =
    "Password:\n"
    "  Taken from --password-file FILE (its first line), --password-stdin (the first\n"
    "  line of standard input) or the environment variable ROTPACK_PASSWORD, in that\n"
    "  order; otherwise asked on the terminal without echo (twice for pack). It is\n"
    "  never taken as a command-line argument, which every user of the machine can\n"
    "  see. An empty password is refused.\n";

const char kExitText[] =
    "Exit status:\n"
    "  0  success\n"
    "  1  verify: the archive does not match the source\n"
    "  2  usage error: bad command line, unusable password, or unpack into a\n"
    "     folder that holds files without --force\n"
    "  3  wrong password or damaged archive\n"
    "  4  a source that is missing or cannot be read, or a target that cannot be\n"
    "     written\n"
    "  5  pack: archive written, but some files were left out (listed on standard\n"
    "     error)\n"
    "  6  any other failure\n"
    "  130  interrupted; what the command had begun is removed\n";

const char kCommonOptions[] =
    "  -q, --quiet             no progress bar, no summary; errors and warnings\n"
    "                          still show\n"
    "  -v, --verbose           pack, unpack: list the names as they are packed or\n"
    "                          unpacked\n"
    "      --password-file FILE  read the password from the first line of FILE\n"
    "      --password-stdin    read the password from the first line of standard\n"
    "                          input\n"
    "  -h, --help              show this help\n";

}  // namespace

std::string VersionText() { return std::string("rotpack ") + ROTPACK_TOOL_VERSION + "\n"; }

std::string UsageHint(Command command) {
  const CommandInfo* info = Find(command);
  if (info == nullptr) return "usage: rotpack pack|unpack|verify ... (see 'rotpack --help')";
  return "usage: " + CommandUsage(*info) + " (see 'rotpack " + info->name + " --help')";
}

std::string HelpText(Command command) {
  std::string text;
  switch (command) {
    case Command::None:
      text =
          "Usage: rotpack [OPTIONS] COMMAND ARGUMENTS\n"
          "\n"
          "Packs a file or a directory tree into one archive scrambled under a\n"
          "password, unpacks it again, and checks an archive against its source.\n"
          "\n"
          "Commands:\n"
          "  pack SOURCE ARCHIVE     pack the file or directory tree SOURCE into ARCHIVE\n"
          "  unpack ARCHIVE TARGET   unpack ARCHIVE below the folder TARGET\n"
          "  verify ARCHIVE SOURCE   check that ARCHIVE holds exactly what SOURCE holds\n"
          "\n"
          "Options (before or after the command):\n" +
          std::string(kCommonOptions) +
          "  -f, --force             unpack: write into a folder that already holds files\n"
          "      --version           show the version\n"
          "\n"
          "'rotpack COMMAND --help' tells more about one command.\n"
          "\n" +
          kPasswordText +
          "\n"
          "Progress:\n"
          "  On a terminal, a bar on standard error shows the bytes done, the rate and\n"
          "  the time left; none when standard error is not a terminal, or with --quiet.\n"
          "\n" +
          kExitText;
      break;
    case Command::Pack:
      text = "Usage: " + CommandUsage(kCommands[0]) +
             "\n"
             "\n"
             "Packs the file or the directory tree SOURCE, with every folder (empty ones\n"
             "too) and file in it, into the archive ARCHIVE, which is replaced if it\n"
             "exists. A single file is stored under its own name; a tree is stored\n"
             "without the name of SOURCE itself.\n"
             "\n"
             "Some files cannot go into an archive: files that cannot be read or are held\n"
             "open by another program, files of 4 GiB or more, paths longer than 259\n"
             "bytes, and names the archive cannot hold. pack finds them before it starts,\n"
             "lists them when it is done, and exits with status 5. At most 65535 folders\n"
             "fit into one archive.\n"
             "\n"
             "A failed or interrupted pack leaves no archive behind.\n"
             "\n"
             "Options:\n" +
             std::string(kCommonOptions) + "\n" + kPasswordText + "\n" + kExitText;
      break;
    case Command::Unpack:
      text = "Usage: " + CommandUsage(kCommands[1]) +
             "\n"
             "\n"
             "Unpacks every folder and file of ARCHIVE below the folder TARGET, which is\n"
             "made if it does not exist (its parent must exist). Files of the same names\n"
             "are replaced, so a TARGET that already holds anything needs --force.\n"
             "\n"
             "On a wrong password or a damaged archive the library reports the archive\n"
             "as invalid and unpack exits with status 3. What was unpacked before the\n"
             "damaged part stays, and the message says how much; a TARGET that unpack\n"
             "made and that received no file is removed again.\n"
             "\n"
             "Options:\n" +
             std::string(kCommonOptions) +
             "  -f, --force             unpack into a TARGET that already holds files\n" + "\n" +
             kPasswordText + "\n" + kExitText;
      break;
    case Command::Verify:
      text = "Usage: " + CommandUsage(kCommands[2]) +
             "\n"
             "\n"
             "Unpacks ARCHIVE into a private temporary folder and compares every folder\n"
             "and file in it with SOURCE: names, sizes and bytes. Each difference is\n"
             "printed on standard output as one line:\n"
             "  missing PATH    in SOURCE, not in the archive\n"
             "  extra PATH      in the archive, not in SOURCE\n"
             "  changed PATH    in both, with other sizes or bytes\n"
             "  kind PATH       a folder in one, a file in the other\n"
             "  unreadable PATH in SOURCE, but it cannot be read\n"
             "The temporary folder is removed in every case. Run it before deleting the\n"
             "originals: status 0 means the archive holds exactly SOURCE.\n"
             "\n"
             "Options:\n" +
             std::string(kCommonOptions) + "\n" + kPasswordText + "\n" + kExitText;
      break;
  }
  return text;
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  Options& options = parsed.options;
  auto fail = [&parsed](std::string message) {
    if (parsed.error.empty()) parsed.error = std::move(message);
  };
  bool optionsEnded = false;
  for (size_t i = 0; i < arguments.size() && parsed.error.empty(); ++i) {
    const std::string& argument = arguments[i];
    const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
    if (!isOption) {
      if (options.command == Command::None) {
        for (const CommandInfo& info : kCommands) {
          if (argument == info.name) options.command = info.command;
        }
        if (options.command == Command::None) fail("unknown command '" + argument + "'");
      } else {
        options.operands.push_back(argument);
      }
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "-h" || argument == "--help") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (argument == "-q" || argument == "--quiet") {
      options.quiet = true;
    } else if (argument == "-v" || argument == "--verbose") {
      options.verbose = true;
    } else if (argument == "-f" || argument == "--force") {
      options.force = true;
    } else if (argument == "--password-stdin") {
      options.passwordStdin = true;
    } else if (argument == "--password-file" || argument.rfind("--password-file=", 0) == 0) {
      std::string file;
      if (argument.size() > sizeof "--password-file" - 1) {
        file = argument.substr(sizeof "--password-file=" - 1);
      } else if (i + 1 < arguments.size()) {
        file = arguments[++i];
      } else {
        fail("--password-file needs a FILE");
        break;
      }
      if (file.empty()) fail("--password-file needs a FILE");
      if (options.passwordFile) fail("--password-file is given twice");
      options.passwordFile = file;
    } else if (argument == "-p" || argument == "--password" ||
               argument.rfind("--password=", 0) == 0) {
      fail(
          "a password is never taken on the command line, which every user of the machine "
          "can see; use --password-file FILE, --password-stdin or ROTPACK_PASSWORD, or type "
          "it at the prompt");
    } else {
      fail("unknown option '" + argument + "'");
    }
  }
  if (!parsed.error.empty() || options.help || options.version) return parsed;

  if (options.command == Command::None) {
    fail("no command given");
  } else if (options.operands.size() != 2) {
    fail(options.operands.size() < 2 ? "too few arguments" : "too many arguments");
  } else if (options.quiet && options.verbose) {
    fail("--quiet and --verbose exclude each other");
  } else if (options.force && options.command != Command::Unpack) {
    fail("--force belongs to unpack");
  } else if (options.passwordFile && options.passwordStdin) {
    fail("--password-file and --password-stdin exclude each other");
  } else {
    for (const std::string& operand : options.operands) {
      if (operand.empty()) fail("an empty path is given");
    }
  }
  return parsed;
}

}  // namespace rotpack::tool
