#include "cli.h"

#include <charconv>

#include "os/os.h"

#ifndef ROTPACK_TOOL_VERSION
#define ROTPACK_TOOL_VERSION "unknown"
#endif

namespace rotpack::tool {

namespace {

struct CommandInfo {
  Command command;
  const char* name;
  const char* operands;
  size_t fewest;  // operands
  size_t most;
};

constexpr size_t kAny = static_cast<size_t>(-1);

constexpr CommandInfo kCommands[] = {
    {Command::Pack, "pack", "SOURCE ARCHIVE", 2, 2},
    {Command::Unpack, "unpack", "ARCHIVE TARGET [MEMBER...]", 2, kAny},
    {Command::Verify, "verify", "ARCHIVE SOURCE", 2, 2},
    {Command::List, "list", "ARCHIVE", 1, 1},
    {Command::Cat, "cat", "ARCHIVE MEMBER...", 2, kAny},
    {Command::Test, "test", "ARCHIVE", 1, 1},
};

const CommandInfo* Find(Command command) {
  for (const CommandInfo& info : kCommands) {
    if (info.command == command) return &info;
  }
  return nullptr;
}

std::string CommandUsage(const CommandInfo& info) {
  return std::string("rotpack ") + info.name + " [OPTIONS] " + info.operands;
}

const char kPasswordText[] =
    "Password:\n"
    "  Taken from --password-file FILE (its first line), --password-stdin (the first\n"
    "  line of standard input) or the environment variable ROTPACK_PASSWORD, in that\n"
    "  order; otherwise asked on the terminal without echo (twice for pack, asked\n"
    "  again when the two differ). Typed and environment passwords are UTF-8 on\n"
    "  every system; a password file is taken byte for byte, or as text when it\n"
    "  begins with a byte-order mark (UTF-8, or UTF-16 as PowerShell writes it).\n"
    "  --password-ansi hands the password over in the single-byte code page that\n"
    "  Windows programs using the library give it (Windows-1252 outside Windows),\n"
    "  for their archives. It is never taken as a command-line argument,\n"
    "  which every user of the machine can see. An empty password, or one that\n"
    "  holds a NUL byte, is refused. When the archive is read from standard input\n"
    "  (-), the password cannot come from there too.\n";

const char kExitText[] =
    "Exit status:\n"
    "  0  success\n"
    "  1  verify: the archive does not match the source\n"
    "  2  usage error: bad command line, unusable password, or unpack into a\n"
    "     folder that holds files without --force\n"
    "  3  wrong password or damaged archive\n"
    "  4  a source that is missing or cannot be read, a target that cannot be\n"
    "     written, or a member the archive does not hold\n"
    "  5  pack: archive written, but some files were left out or changed while\n"
    "     they were read (listed on standard error)\n"
    "  6  any other failure\n"
    "  130  interrupted (128 + the signal's number for others); what the command\n"
    "     had begun is removed\n";

const char kFormatText[] =
    "What an archive keeps:\n"
    "  Folders (empty ones too), file names and file contents; no times, no\n"
    "  permissions or owners, and no links as links: a link is followed and what\n"
    "  it leads to is packed, while a link that leads back into a folder above it\n"
    "  (a loop) is left out with the reason \"link loop\". Files of 4 GiB or more,\n"
    "  paths over 259 bytes and more than 65535 folders do not fit. The archive\n"
    "  carries no checksum, and its scrambling is no encryption: it keeps out a\n"
    "  casual reader, not a determined one.\n";

const char kCommonOptions[] =
    "  -q, --quiet             no progress bar, no summary; errors and warnings\n"
    "                          still show\n"
    "  -v, --verbose           list the names as they are done\n"
    "      --password-file FILE  read the password from the first line of FILE\n"
    "      --password-stdin    read the password from the first line of standard\n"
    "                          input\n"
    "      --password-ansi     the password in the code page Windows hosts use\n"
    "  -h, --help              show this help\n";

const char kNoSyncOption[] =
    "      --no-sync           do not wait until what was written is on the disk:\n"
    "                          faster, but a power cut may then damage it\n";

const char kJobsOption[] =
    "  -j, --jobs N            use N threads (default: the number of cores, at\n"
    "                          most 8); -j 1 does everything on one thread\n";

std::string CommandHelp(const CommandInfo& info, const std::string& body,
                        const std::string& ownOptions) {
  return "Usage: " + CommandUsage(info) + "\n\n" + body + "\nOptions:\n" + ownOptions +
         kCommonOptions + "\n" + kPasswordText + "\n" + kExitText;
}

}  // namespace

std::string VersionText() { return std::string("rotpack ") + ROTPACK_TOOL_VERSION + "\n"; }

std::string UsageHint(Command command) {
  const CommandInfo* info = Find(command);
  if (info == nullptr) {
    return "usage: rotpack pack|unpack|list|cat|test|verify ... (see 'rotpack --help')";
  }
  return "usage: " + CommandUsage(*info) + " (see 'rotpack " + info->name + " --help')";
}

std::string HelpText(Command command) {
  switch (command) {
    case Command::None:
      return std::string(
                 "Usage: rotpack [OPTIONS] COMMAND ARGUMENTS\n"
                 "\n"
                 "Packs a file or a directory tree into one archive scrambled under a\n"
                 "password, and lists, tests and unpacks such archives.\n"
                 "\n"
                 "Commands:\n"
                 "  pack SOURCE ARCHIVE     pack the file or directory tree SOURCE into ARCHIVE\n"
                 "  unpack ARCHIVE TARGET [MEMBER...]\n"
                 "                          unpack ARCHIVE (or only the MEMBERs named) below\n"
                 "                          the folder TARGET\n"
                 "  list ARCHIVE            list the folders and files ARCHIVE holds\n"
                 "  cat ARCHIVE MEMBER...   write the named files' bytes to standard output\n"
                 "  test ARCHIVE            read all of ARCHIVE and say whether it holds\n"
                 "  verify ARCHIVE SOURCE   check that ARCHIVE holds exactly what SOURCE holds\n"
                 "\n"
                 "ARCHIVE may be - for standard input (standard output for pack).\n"
                 "MEMBERs are paths as list shows them; a folder names everything below it.\n"
                 "\n"
                 "Options (before or after the command; short ones may be bundled, -qv):\n") +
             kCommonOptions +
             "  -f, --force             unpack: write into a folder that already holds files\n"
             "  -n, --dry-run           pack: say what would be packed, write nothing\n"
             "      --no-sync           pack, unpack: do not wait for the disk (scratch space)\n"
             "  -O, --to-stdout         unpack: the members' bytes to standard output\n"
             "  -j, --jobs N            pack, unpack, verify: use N threads (default: the\n"
             "                          number of cores, at most 8)\n"
             "  -l, --long              list: sizes too (as -v)\n"
             "      --json              list: one JSON object per line\n"
             "  -0, --null              list: paths ended by a NUL byte\n"
             "      --version           show the version\n"
             "  --                      what follows are paths, not options\n"
             "\n"
             "'rotpack COMMAND --help' tells more about one command.\n"
             "\n" +
             kFormatText + "\n" + kPasswordText +
             "\n"
             "Progress:\n"
             "  On a terminal, a bar on standard error shows the bytes done and the rate;\n"
             "  none when standard error is not a terminal, or with --quiet.\n"
             "\n" +
             kExitText;
    case Command::Pack:
      return CommandHelp(
          kCommands[0],
          "Packs the file or the directory tree SOURCE, with every folder (empty ones\n"
          "too) and file in it, into the archive ARCHIVE, which is replaced if it\n"
          "exists, or to standard output with -. A single file is stored under its own\n"
          "name; a tree is stored without the name of SOURCE itself.\n"
          "\n"
          "Some files cannot go into an archive: files that cannot be read or are held\n"
          "open by another program, devices and FIFOs, files of 4 GiB or more, paths\n"
          "longer than 257 bytes below SOURCE (255 for folders), names unpacking would\n"
          "refuse, names that are not UTF-8, and links that lead back into a folder\n"
          "above them. pack names each with its reason and exits with status 5; a\n"
          "file that changed while it was read is named too. At most 65535 folders\n"
          "fit into one archive.\n"
          "\n"
          "The archive is written beside ARCHIVE, unnamed (or under a temporary name\n"
          "that names ARCHIVE), and put in its place only once it is whole and on\n"
          "the disk: a failed, interrupted or killed pack leaves the old ARCHIVE as\n"
          "it was.\n"
          "\n" +
              std::string(kFormatText),
          std::string("  -n, --dry-run           say what would be packed and left out; write\n"
                      "                          nothing\n") +
              kNoSyncOption + kJobsOption);
    case Command::Unpack:
      return CommandHelp(
          kCommands[1],
          "Unpacks every folder and file of ARCHIVE (- for standard input) below the\n"
          "folder TARGET, which is made if it does not exist (its parent must exist),\n"
          "or only the MEMBERs named: a file, or a folder with everything below it,\n"
          "by the paths list shows. A MEMBER the archive does not hold is named, and\n"
          "unpack exits with status 4 after the others are unpacked.\n"
          "\n"
          "A file of the same name in TARGET is replaced, so a TARGET that already\n"
          "holds anything needs --force. A replaced file is written beside the old one\n"
          "and put in its place only once it is whole, so a damaged archive never\n"
          "destroys an existing file. unpack never writes through a link it finds in\n"
          "TARGET: a link where a file goes is replaced by the file (the link's target\n"
          "stays untouched), and a link where a folder goes is refused with its reason.\n"
          "\n"
          "On a wrong password or a damaged archive unpack says what was wrong and\n"
          "exits with status 3. What was unpacked before the damaged part stays; a\n"
          "TARGET that unpack made and that received no file is removed again.\n",
          std::string(
              "  -f, --force             unpack into a TARGET that already holds files\n"
              "  -O, --to-stdout         ARCHIVE MEMBER...: the members' bytes to standard\n"
              "                          output (as cat)\n") +
              kNoSyncOption + kJobsOption);
    case Command::Verify:
      return CommandHelp(
          kCommands[2],
          "Unpacks ARCHIVE into a private temporary folder and compares every folder\n"
          "and file in it with SOURCE: names, sizes and bytes. Each difference is\n"
          "printed on standard output as one line:\n"
          "  missing PATH    in SOURCE, not in the archive\n"
          "  extra PATH      in the archive, not in SOURCE\n"
          "  changed PATH    in both, with other sizes or bytes\n"
          "  kind PATH       a folder in one, a file in the other\n"
          "  unreadable PATH in SOURCE, but it cannot be read\n"
          "The temporary folder is removed in every case. Run it before deleting the\n"
          "originals: status 0 means the archive holds exactly SOURCE.\n",
          kJobsOption);
    case Command::List:
      return CommandHelp(
          kCommands[3],
          "Lists every folder and file ARCHIVE (- for standard input) holds, in the\n"
          "archive's order, by paths relative to its root; folders end in /. A\n"
          "summary line follows (files, folders, bytes), unless --quiet. Nothing is\n"
          "written to the disk. On a wrong password or a damaged archive, what was\n"
          "listed before the damage stays listed and list exits with status 3.\n",
          "  -l, --long              sizes too (as -v)\n"
          "      --json              one JSON object per line: {\"kind\", \"path\",\n"
          "                          \"size\"}; bytes that are not UTF-8 as \\u00XX\n"
          "  -0, --null              paths ended by a NUL byte, nothing else\n");
    case Command::Cat:
      return CommandHelp(
          kCommands[4],
          "Writes the bytes of the files named (or of every file below a folder\n"
          "named), in the archive's order, to standard output. Nothing is written to\n"
          "the disk. A MEMBER the archive does not hold is named, with status 4.\n",
          "");
    case Command::Test:
      return CommandHelp(
          kCommands[5],
          "Reads all of ARCHIVE (- for standard input) and says whether the password\n"
          "opens it and its structure holds, with the counts of folders, files and\n"
          "bytes. The format carries no checksum, so damage inside a file's bytes\n"
          "cannot be seen; verify compares an archive with its source.\n",
          "");
  }
  return "";
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  Options& options = parsed.options;
  auto fail = [&parsed](std::string message) {
    if (parsed.error.empty()) parsed.error = std::move(message);
  };
  // Short flags, alone or bundled (-qv).
  auto shortFlag = [&options](char flag) {
    switch (flag) {
      case 'h':
        options.help = true;
        return true;
      case 'q':
        options.quiet = true;
        return true;
      case 'v':
        options.verbose = true;
        return true;
      case 'f':
        options.force = true;
        return true;
      case 'n':
        options.dryRun = true;
        return true;
      case 'O':
        options.toStdout = true;
        return true;
      case 'l':
        options.longList = true;
        return true;
      case '0':
        options.nullEnded = true;
        return true;
      default:
        return false;
    }
  };
  // --jobs N, --jobs=N, -j N, -jN.
  auto takeJobs = [&options, &fail](const std::string& text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || value == 0 || value > kMaxJobs) {
      fail("--jobs needs a number from 1 to " + std::to_string(kMaxJobs));
    } else {
      options.jobs = value;
    }
  };
  bool optionsEnded = false;
  for (size_t i = 0; i < arguments.size() && parsed.error.empty(); ++i) {
    const std::string& argument = arguments[i];
    // "-" alone is standard input or output.
    const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
#if defined(_WIN32)
    if (!optionsEnded && argument == "/?") {
      options.help = true;
      continue;
    }
#endif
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
    } else if (argument == "--help") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (argument == "--quiet") {
      options.quiet = true;
    } else if (argument == "--verbose") {
      options.verbose = true;
    } else if (argument == "--force") {
      options.force = true;
    } else if (argument == "--dry-run") {
      options.dryRun = true;
    } else if (argument == "--no-sync") {
      options.noSync = true;
    } else if (argument == "--to-stdout") {
      options.toStdout = true;
    } else if (argument == "--long") {
      options.longList = true;
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument == "--null") {
      options.nullEnded = true;
    } else if (argument == "--jobs" || argument == "-j") {
      if (i + 1 < arguments.size()) {
        takeJobs(arguments[++i]);
      } else {
        fail("--jobs needs a number from 1 to " + std::to_string(kMaxJobs));
      }
    } else if (argument.rfind("--jobs=", 0) == 0) {
      takeJobs(argument.substr(sizeof "--jobs=" - 1));
    } else if (argument.rfind("-j", 0) == 0) {
      takeJobs(argument.substr(2));
    } else if (argument == "--password-stdin") {
      options.passwordStdin = true;
    } else if (argument == "--password-ansi") {
      options.passwordAnsi = true;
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
    } else if (argument[1] != '-') {
      for (size_t at = 1; at < argument.size(); ++at) {
        if (!shortFlag(argument[at])) {
          fail(argument.size() == 2 ? "unknown option '" + argument + "'"
                                    : "unknown option '-" + std::string(1, argument[at]) +
                                          "' in '" + argument + "'");
          break;
        }
      }
    } else {
      fail("unknown option '" + argument + "'");
    }
  }
  if (!parsed.error.empty() || options.help || options.version) return parsed;

  const CommandInfo* info = Find(options.command);
  if (options.command == Command::List && options.verbose) options.longList = true;
  if (info == nullptr) {
    fail("no command given");
  } else if (options.operands.size() < info->fewest) {
    fail("too few arguments");
  } else if (options.operands.size() > info->most) {
    fail("too many arguments");
  } else if (options.quiet && options.verbose && options.command != Command::List) {
    fail("--quiet and --verbose exclude each other");
  } else if (options.force && options.command != Command::Unpack) {
    fail("--force belongs to unpack");
  } else if (options.dryRun && options.command != Command::Pack) {
    fail("--dry-run belongs to pack");
  } else if (options.noSync && options.command != Command::Pack &&
             options.command != Command::Unpack) {
    fail("--no-sync belongs to pack and unpack");
  } else if (options.jobs != 0 && options.command != Command::Pack &&
             options.command != Command::Unpack && options.command != Command::Verify) {
    fail("--jobs belongs to pack, unpack and verify");
  } else if (options.toStdout && options.command != Command::Unpack) {
    fail("--to-stdout belongs to unpack");
  } else if ((options.json || options.nullEnded || options.longList) &&
             options.command != Command::List) {
    fail("--json, --null and --long belong to list");
  } else if (options.json && options.nullEnded) {
    fail("--json and --null exclude each other");
  } else if (options.passwordFile && options.passwordStdin) {
    fail("--password-file and --password-stdin exclude each other");
  } else {
    for (const std::string& operand : options.operands) {
      if (operand.empty()) fail("an empty path is given");
    }
    // The paths among the operands: members of an archive are no paths.
    const size_t paths = options.command == Command::Pack || options.command == Command::Unpack ||
                                 options.command == Command::Verify
                             ? 2
                             : 1;
    for (size_t i = 0; i < paths && i < options.operands.size(); ++i) {
      if (auto why = os::ArgumentPathProblem(options.operands[i])) {
        fail(options.operands[i] + ": " + *why);
      }
    }
    if (options.passwordFile) {
      if (auto why = os::ArgumentPathProblem(*options.passwordFile)) {
        fail(*options.passwordFile + ": " + *why);
      }
    }
  }
  return parsed;
}

unsigned JobCount(const Options& options) {
  if (options.jobs != 0) return options.jobs;
  const unsigned cores = os::UsableCores();
  return cores < 8 ? cores : 8;
}

}  // namespace rotpack::tool
