/*
 * Turns the words of a command line into an Options value and writes the tool's help, usage and
 * version texts. Constant tables of commands, options, notes and exit statuses feed both sides, so
 * a row added there reaches the parser and the help together. Parsing goes in two passes: the
 * words are read left to right first, then the checks that need the command run, because options
 * may stand before it. Problems come back as one message in the result, not as exceptions or
 * output. JobCount is called later, on the parsed options, to settle the number of threads.
 */
#include "cli.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "exit_codes.h"
#include "os/os.h"

#ifndef ROTPACK_TOOL_VERSION
// Used when the build defines no version. A definition from the build has to be a string literal,
// quotes included, because VersionText joins it to a std::string.
#define ROTPACK_TOOL_VERSION "unknown"
#endif

namespace rotpack::tool {

namespace {

// Commands as bits, for the commands an option belongs to.
constexpr unsigned Bit(Command command) { return 1u << static_cast<unsigned>(command); }
constexpr unsigned kPack = Bit(Command::Pack);
constexpr unsigned kUnpack = Bit(Command::Unpack);
constexpr unsigned kVerify = Bit(Command::Verify);
constexpr unsigned kList = Bit(Command::List);
constexpr unsigned kCat = Bit(Command::Cat);
constexpr unsigned kTest = Bit(Command::Test);
// HelpText compares an option's commands with this exact value to tell shared options from a
// command's own. A new command needs its bit here, or the parser refuses --quiet and the password
// options for it.
constexpr unsigned kEvery = kPack | kUnpack | kVerify | kList | kCat | kTest;

// One command as the parser and the help see it. The summary is wrapped when printed, but the body
// is printed as it stands, so its line breaks are set by hand.
struct CommandInfo {
  Command command;
  const char* name;
  const char* operands;
  size_t fewest;  // operands
  size_t most;
  const char* summary;  // one line for 'rotpack --help'
  const char* body;     // what 'rotpack COMMAND --help' says it does
};

// The largest size_t, so the parser's test for too many operands can never be true for a command
// without an upper limit.
constexpr size_t kAny = static_cast<size_t>(-1);

// The order counts: the general help and CommandList show the commands in it, and Suggestion
// returns the first name that is close enough. Command::None has no row, which is how Find tells
// that no command was given.
constexpr CommandInfo kCommands[] = {
    {Command::Pack, "pack", "SOURCE ARCHIVE", 2, 2,
     "pack the file or directory tree SOURCE into ARCHIVE",
     "Packs the file or the directory tree SOURCE, with every folder (empty ones\n"
     "too) and file in it, into ARCHIVE (- for standard output). A single file is\n"
     "stored under its own name; a tree without the name of SOURCE itself. What\n"
     "cannot go into an archive is named with its reason (exit status 5). ARCHIVE\n"
     "is replaced only by a whole new archive.\n"},
    {Command::Unpack, "unpack", "ARCHIVE [TARGET [MEMBER...]]", 1, kAny,
     "unpack ARCHIVE (or only the MEMBERs named) below the folder TARGET",
     "Unpacks ARCHIVE (- for standard input) below the folder TARGET, made if it\n"
     "does not exist (its parent must exist); without TARGET into a new folder\n"
     "named after the archive (a/ for a.rp). With MEMBERs, only those: a file, or\n"
     "a folder with everything below it, by the paths list shows; a MEMBER the\n"
     "archive does not hold is an error before anything is made. A TARGET that\n"
     "holds files needs --force. A wrong password or a damaged archive gives\n"
     "exit status 3; what was unpacked before the damage stays.\n"},
    {Command::List, "list", "ARCHIVE", 1, 1, "list the folders and files ARCHIVE holds",
     "Lists every folder (ending in /) and file of ARCHIVE (- for standard input)\n"
     "in the archive's order, one path a line; the counts follow on standard\n"
     "error, unless --quiet. On a wrong password or a damaged archive, what came\n"
     "before the damage stays listed and the exit status is 3.\n"},
    {Command::Cat, "cat", "ARCHIVE MEMBER...", 2, kAny,
     "write the named files' bytes to standard output",
     "Writes the bytes of the files named (a folder: every file below it) to\n"
     "standard output, in the archive's order. A MEMBER the archive does not hold\n"
     "is named, with exit status 4.\n"},
    {Command::Test, "test", "ARCHIVE", 1, 1, "read all of ARCHIVE and say whether it holds",
     "Reads all of ARCHIVE (- for standard input) and says whether the password\n"
     "opens it and its structure holds, with the counts. The format carries no\n"
     "checksum: damage inside a file's bytes shows only to verify.\n"},
    {Command::Verify, "verify", "ARCHIVE SOURCE", 2, 2,
     "check that ARCHIVE holds exactly what SOURCE holds",
     "Unpacks ARCHIVE (a file) into a private temporary folder, compares it with\n"
     "SOURCE (names, sizes, bytes) and removes it again. Each difference is one\n"
     "line on standard output: missing PATH (in SOURCE only), extra PATH (in the\n"
     "archive only), changed PATH, kind PATH (a folder in one, a file in the\n"
     "other), unreadable PATH (in SOURCE, but it cannot be read). It exits with 0\n"
     "when the archive holds exactly SOURCE.\n"},
};

// A new value needs a row in kOptions, or no spelling leads to it, and a case in the switch of
// ParseCommandLine, or giving it has no effect.
enum class Option {
  Quiet,
  Verbose,
  Force,
  DryRun,
  NoSync,
  Jobs,
  ToStdout,
  Long,
  Json,
  Null,
  PasswordFile,
  PasswordStdin,
  PasswordAnsi,
  Help,
  Version,
};

// The one table of options: the parser takes what it holds, the help shows
// it, and the tool's tests hold the man page to the help.
struct OptionInfo {
  Option option;
  char shortName;        // 0: none
  const char* longName;  // without "--"
  const char* argument;  // null: a flag
  unsigned commands;     // those it belongs to; 0: given alone, before any
  const char* help;
};

// Rows appear in the help in this order. Long names and nonzero short names have to be unique,
// because the parser's searches run to the end and keep the last match.
constexpr OptionInfo kOptions[] = {
    {Option::Quiet, 'q', "quiet", nullptr, kEvery,
     "no progress bar and no summary; errors and warnings still show"},
    {Option::Verbose, 'v', "verbose", nullptr, kPack | kUnpack | kVerify | kList | kTest,
     "name each folder and file as it is done"},
    {Option::Force, 'f', "force", nullptr, kUnpack,
     "unpack into a TARGET that already holds files, replacing files of the same names"},
    {Option::DryRun, 'n', "dry-run", nullptr, kPack,
     "say what would be packed and left out; write nothing and ask no password"},
    {Option::NoSync, 0, "no-sync", nullptr, kPack | kUnpack,
     "do not wait until what was written is on the disk: faster, but a power cut may "
     "then damage it"},
    {Option::Jobs, 'j', "jobs", "N", kPack | kUnpack | kVerify,
     "use N threads, 1 to 64, or 0 for every core (default: the cores, at most 8)"},
    {Option::ToStdout, 'O', "to-stdout", nullptr, kUnpack,
     "the members' bytes (every file's, when none is named) to standard output, as cat"},
    {Option::Long, 'l', "long", nullptr, kList, "each file's size before its path"},
    {Option::Json, 0, "json", nullptr, kList,
     "one JSON object a line (kind, path, size), a summary object last"},
    {Option::Null, '0', "null", nullptr, kList, "the paths alone, each ended by a NUL byte"},
    {Option::PasswordFile, 0, "password-file", "FILE", kEvery,
     "read the password from the first line of FILE"},
    {Option::PasswordStdin, 0, "password-stdin", nullptr, kEvery,
     "read the password from the first line of standard input"},
    {Option::PasswordAnsi, 0, "password-ansi", nullptr, kEvery,
     "the password in the code page Windows programs give the library"},
    {Option::Help, 'h', "help", nullptr, kEvery, "show the help, of one command after it"},
    {Option::Version, 0, "version", nullptr, 0, "show the version"},
};

// Where an option means something else for one command.
struct OptionNote {
  // Replaces the help text of one option in the help of one command. It changes only what is
  // shown; the different meaning itself is carried out elsewhere, as for list --verbose at the end
  // of ParseCommandLine.
  Option option;
  Command command;
  const char* help;
};

// OptionLine looks here for an exact pair of option and command. The general help passes
// Command::None, which matches no row, so it shows the ordinary text.
constexpr OptionNote kOptionNotes[] = {
    {Option::Verbose, Command::List, "each file's size before its path, as --long"},
    {Option::Verbose, Command::Test, "name each entry as it is checked"},
};

struct ExitInfo {
  int code;
  const char* meaning;
};

// What each exit status means, as --help and the man page say it.
constexpr ExitInfo kExits[] = {
    {kExitSuccess, "success"},
    {kExitDifferences, "verify: the archive does not match the source"},
    {kExitUsage,
     "usage error: a bad command line, an unusable password (empty, holding a NUL byte, "
     "unreadable, or no source and no terminal), unpack into a folder that holds files "
     "without --force, or pack to a terminal"},
    {kExitInvalidArchive, "a wrong password or a damaged archive"},
    {kExitPath,
     "a source that is missing or cannot be read, a target or output that cannot be "
     "written, a file that cannot be unpacked, or a named member the archive does not "
     "hold"},
    {kExitOmissions,
     "pack: the archive was written, but some files were left out or changed while they "
     "were read (each named on standard error)"},
    {kExitFailure, "any other failure (out of memory)"},
    {kExitInterrupted,
     "interrupted (128 + the signal's number for other signals); nothing half-made is "
     "left"},
    {kExitBrokenPipe, "the reader of standard output went away (128 + SIGPIPE), as for cat"},
};

// Gives a pointer into the constant table, valid for the whole run, or null. Callers take null to
// mean that no command was named.
const CommandInfo* Find(Command command) {
  for (const CommandInfo& info : kCommands) {
    if (info.command == command) return &info;
  }
  return nullptr;
}

const OptionInfo& Info(Option option) {
  for (const OptionInfo& info : kOptions) {
    if (info.option == option) return info;
  }
  // A reference has to be returned, so an option without a row would get the first one. The parser
  // passes only options it has recorded from rows of kOptions, so its lookups end inside the loop.
  return kOptions[0];
}

std::string CommandUsage(const CommandInfo& info) {
  return std::string("rotpack ") + info.name + " [OPTIONS] " + info.operands;
}

// text wrapped to lines of at most 79 columns, each but the first indented
// by indent columns.
std::string Wrap(const std::string& text, size_t indent, size_t firstColumn) {
  // Columns are counted in bytes, which equals what is seen only for ASCII text. A word longer
  // than a line is not cut but runs past the width.
  constexpr size_t kWidth = 79;
  std::string out;
  size_t column = firstColumn;
  bool first = true;
  // The bound includes text.size() so that empty text or a trailing space gives one last empty
  // word, which is skipped. After the last word, at is size + 1 and the loop ends.
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    // The 1 is the space before the word: at column 68 a word of 10 letters still fits (68 + 1 +
    // 10 = 79), at column 69 it starts a new line. The first word is never moved, because the
    // caller has already placed the line at firstColumn.
    if (!first && column + 1 + word.size() > kWidth) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
    } else if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first = false;
  }
  return out;
}

// Without a short name, four spaces take the place of "-q, ", so the long names line up: "-j,
// --jobs N" above "    --json".
std::string OptionSpelling(const OptionInfo& info) {
  std::string spelling = info.shortName != 0 ? std::string("-") + info.shortName + ", " : "    ";
  spelling += std::string("--") + info.longName;
  if (info.argument != nullptr) spelling += std::string(" ") + info.argument;
  return spelling;
}

// Builds one option's entry, with the spelling on the left and the help from column 26 on. A note
// for this option and command takes the place of the general text.
std::string OptionLine(const OptionInfo& info, Command command) {
  const char* help = info.help;
  for (const OptionNote& note : kOptionNotes) {
    if (note.option == info.option && note.command == command) help = note.help;
  }
  constexpr size_t kColumn = 26;
  std::string line = "  " + OptionSpelling(info);
  // Keeps at least two spaces between spelling and help. "  -j, --jobs N" is 14 wide and gets 12
  // spaces; "      --password-file FILE" is 26 wide, so its help starts on the next line.
  if (line.size() + 1 >= kColumn) {
    line += "\n" + std::string(kColumn, ' ');
  } else {
    line += std::string(kColumn - line.size(), ' ');
  }
  // The first word starts the column; the rest wrap below it.
  return line + Wrap(help, kColumn, kColumn) + "\n";
}

// Continuation lines are indented by 5, the width of the head for a one-digit code. A three-digit
// code has a head of 7, which is passed as the first column so that the first line still breaks in
// time.
std::string ExitLines() {
  std::string out = "Exit status:\n";
  for (const ExitInfo& exit : kExits) {
    const std::string head = "  " + std::to_string(exit.code) + "  ";
    out += head + Wrap(exit.meaning, 5, head.size()) + "\n";
  }
  return out;
}

// The names the option is known by, for messages: "--jobs".
std::string Named(const OptionInfo& info) { return std::string("--") + info.longName; }

// "pack, unpack and verify".
std::string CommandList(unsigned commands) {
  // Names are gathered in the order of kCommands, not of the bits, so the option table may join
  // its bits in any order.
  std::vector<std::string> names;
  for (const CommandInfo& info : kCommands) {
    if ((commands & Bit(info.command)) != 0) names.push_back(info.name);
  }
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    // The separator goes before a name: " and " before the last, ", " before those between. One
    // name gets none, and two give "pack and unpack".
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

// HelpText prints this and the three texts after it without Wrap, so an edit has to keep the line
// breaks and indents by hand.
const char kPasswordText[] =
    "Password:\n"
    "  Taken from --password-file FILE (its first line), --password-stdin (the first\n"
    "  line of standard input) or the environment variable ROTPACK_PASSWORD, in that\n"
    "  order; otherwise asked on the terminal without echo (twice for pack). Typed\n"
    "  and environment passwords are UTF-8 on every system; a password file is\n"
    "  taken byte for byte, or as text when it begins with a byte-order mark. It is\n"
    "  never taken as a command-line argument, which every user of the machine can\n"
    "  see. An empty password, or one that holds a NUL byte, is refused. When the\n"
    "  archive is read from standard input (-), the password cannot come from there\n"
    "  too. Other passwords than the one packed with may open an archive (the same\n"
    "  one repeated, say): the scrambling is no encryption.\n";

const char kFormatText[] =
    "What an archive keeps:\n"
    "  Folders (empty ones too), file names and file contents; no times, no\n"
    "  permissions or owners, and no links as links: a link is followed, and one\n"
    "  that leads back into a folder above it (a loop) is left out. Files of 4 GiB\n"
    "  or more, paths below SOURCE longer than 257 bytes (255 for a folder) and\n"
    "  more than 65535 folders do not fit. The archive carries no checksum, and its\n"
    "  scrambling keeps out a casual reader, not a determined one.\n";

const char kProgressText[] =
    "Progress:\n"
    "  A bar on standard error while it is a terminal that standard output does not\n"
    "  also write to; none with --quiet.\n";

const char kEnvironmentText[] =
    "Environment:\n"
    "  ROTPACK_PASSWORD  the password, unless a password option is given\n"
    "  TMPDIR            where verify makes its private temporary folder\n";

bool TakesValue(const OptionInfo& info) { return info.argument != nullptr; }

// The command meant by an unknown word, if one is close.
std::string Suggestion(const std::string& word) {
  // Only ASCII letters are lowered, whatever the locale. The parser matches commands with their
  // case, so "LIST" is unknown there but is answered here with "list".
  std::string lower = word;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  static const struct {
    const char* word;
    const char* meant;
  } kAliases[] = {
      {"help", "rotpack --help"},
      {"x", "unpack"},
      {"extract", "unpack"},
      {"e", "unpack"},
      {"c", "pack"},
      {"create", "pack"},
      {"a", "pack"},
      {"add", "pack"},
      {"t", "test"},
      {"l", "list"},
      {"ls", "list"},
      {"check", "verify"},
      {"compare", "verify"},
      {"diff", "verify"},
      {"version", "rotpack --version"},
  };
  // The aliases come first because the distance search below skips one-letter words such as "x"
  // and finds no command near "help" or "extract".
  for (const auto& alias : kAliases) {
    if (lower == alias.word) return alias.meant;
  }
  // A command at most two edits away.
  for (const CommandInfo& info : kCommands) {
    const std::string name = info.name;
    // Edit distance with a single row: after i letters of the word, row[j] is the cost of turning
    // them into the first j letters of the name. Before any letter that cost is j insertions.
    std::vector<size_t> row(name.size() + 1);
    for (size_t j = 0; j <= name.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= lower.size(); ++i) {
      // Holds the previous row's value at j - 1, which the inner loop has already overwritten in
      // row when it is needed.
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= name.size(); ++j) {
        const size_t above = row[j];
        // The cheapest of three ways: drop a letter of the word, add a letter of the name, or pair
        // the two letters, which costs nothing when they are equal.
        row[j] = std::min(
            {row[j] + 1, row[j - 1] + 1, diagonal + (lower[i - 1] == name[j - 1] ? 0 : 1)});
        diagonal = above;
      }
    }
    // "lst" is one edit from "list" and gets it. The first command within two edits is returned,
    // in table order, without looking for a nearer one.
    if (row[name.size()] <= 2 && lower.size() > 1) return name;
  }
  // Empty means nothing is close; the parser then leaves out the "did you mean" part.
  return "";
}

}  // namespace

std::string VersionText() { return std::string("rotpack ") + ROTPACK_TOOL_VERSION + "\n"; }

// For list this gives "usage: rotpack list [OPTIONS] ARCHIVE (see 'rotpack list --help')".
std::string UsageHint(Command command) {
  const CommandInfo* info = Find(command);
  if (info == nullptr) {
    // The names are written out here, not taken from kCommands, so a change to that table has to
    // be repeated in this line.
    return "usage: rotpack pack|unpack|list|cat|test|verify ... (see 'rotpack --help')";
  }
  return "usage: " + CommandUsage(*info) + " (see 'rotpack " + info->name + " --help')";
}

// With a command, gives its usage, body and own options, and only names the shared ones. With
// Command::None, gives the general help, which explains the options of all commands, the password,
// the format and the exit statuses.
std::string HelpText(Command command) {
  const CommandInfo* info = Find(command);
  if (info != nullptr) {
    std::string text = "Usage: " + CommandUsage(*info) + "\n\n" + info->body + "\nOptions:\n";
    // Collects the options that every command takes as a short run of names, "-q/--quiet,
    // --password-file" and so on, for the "Also" line at the end.
    std::string shared;
    for (const OptionInfo& option : kOptions) {
      // Options with no command bits, such as --version, are passed over here too and show only in
      // the general help.
      if ((option.commands & Bit(command)) == 0) continue;
      // What every command takes is told once, in 'rotpack --help'.
      if (option.commands == kEvery) {
        shared += (shared.empty() ? "" : ", ") +
                  (option.shortName != 0 ? std::string("-") + option.shortName + "/" : "") + "--" +
                  option.longName;
        continue;
      }
      text += OptionLine(option, command);
    }
    // "  Also " is seven columns wide, hence both sevens: the text starts there, and its further
    // lines are indented to match.
    text += "  Also " +
            Wrap(shared +
                     "; see 'rotpack --help' for them, the password and "
                     "the exit status.",
                 7, 7) +
            "\n";
    return text;
  }
  std::string text =
      "Usage: rotpack [OPTIONS] COMMAND ARGUMENTS\n"
      "\n"
      "Packs a file or a directory tree into one archive scrambled under a\n"
      "password, and lists, tests and unpacks such archives.\n"
      "\n"
      "Commands:\n";
  for (const CommandInfo& each : kCommands) {
    std::string head = std::string("  ") + each.name + " " + each.operands;
    // The same two-space gap as in OptionLine: "  pack SOURCE ARCHIVE" is 21 wide and is padded to
    // 26, while the longer unpack line puts its summary on the next line.
    if (head.size() + 2 > 26) {
      head += "\n" + std::string(26, ' ');
    } else {
      head += std::string(26 - head.size(), ' ');
    }
    text += head + Wrap(each.summary, 26, 26) + "\n";
  }
  text +=
      "\n"
      "ARCHIVE may be - for standard input (standard output for pack).\n"
      "MEMBERs are paths as list shows them; a folder names everything below it.\n"
      "\n"
      "Options (before or after the command; short ones may be bundled, -qj2):\n";
  for (const OptionInfo& option : kOptions) {
    // These rows need no list of commands in front: they go with each command or with none.
    if (option.commands == kEvery || option.commands == 0) {
      text += OptionLine(option, Command::None);
      continue;
    }
    // Which commands take it, before what it does.
    const std::string help = CommandList(option.commands) + ": " + option.help;
    // The table is constant, so a copy carries the longer text. It only points into help, which
    // has to live until OptionLine has built its own string.
    OptionInfo scoped = option;
    scoped.help = help.c_str();
    text += OptionLine(scoped, Command::None);
  }
  // The parser handles "--" itself and it has no row in kOptions, so its line is written and
  // aligned by hand.
  text += "  --                      what follows are paths, not options\n";
  text += "\n'rotpack COMMAND --help' tells more about one command.\n\n";
  text += std::string(kFormatText) + "\n" + kPasswordText + "\n" + kProgressText + "\n" +
          kEnvironmentText + "\n" + ExitLines();
  return text;
}

// An empty error in the result means the command line can be used. When help or version is set,
// the later checks have been skipped, so the command and operands may be missing or too few.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  Options& options = parsed.options;
  // Keeps the first message only, so the code after a failure may run on and report again without
  // hiding the original cause.
  auto fail = [&parsed](std::string message) {
    if (parsed.error.empty()) parsed.error = std::move(message);
  };
  // Remembers what was given until the command is known: in "rotpack -j2 list a.rp" the parser can
  // tell only afterwards that --jobs does not belong to list.
  std::vector<Option> given;
  // Applies one recognised option; flags come with an empty value. Repeating a flag changes
  // nothing, a repeated --jobs takes the last number, and a second --password-file is an error.
  // The switch has no default, so a compiler that warns about unhandled enum values can point out
  // a new option.
  auto take = [&](const OptionInfo& info, const std::string& value) {
    given.push_back(info.option);
    switch (info.option) {
      case Option::Quiet:
        options.quiet = true;
        break;
      case Option::Verbose:
        options.verbose = true;
        break;
      case Option::Force:
        options.force = true;
        break;
      case Option::DryRun:
        options.dryRun = true;
        break;
      case Option::NoSync:
        options.noSync = true;
        break;
      case Option::ToStdout:
        options.toStdout = true;
        break;
      case Option::Long:
        options.longList = true;
        break;
      case Option::Json:
        options.json = true;
        break;
      case Option::Null:
        options.nullEnded = true;
        break;
      case Option::PasswordStdin:
        options.passwordStdin = true;
        break;
      case Option::PasswordAnsi:
        options.passwordAnsi = true;
        break;
      case Option::Help:
        options.help = true;
        break;
      case Option::Version:
        options.version = true;
        break;
      case Option::Jobs: {
        unsigned number = 0;
        const char* end = value.data() + value.size();
        // from_chars skips no spaces and takes no sign for an unsigned number, and it reports
        // overflow as an error. It stops at the first character that is no digit, so "4x" is
        // caught by stop != end. 0 passes and is resolved in JobCount.
        const auto [stop, error] = std::from_chars(value.data(), end, number);
        if (value.empty() || error != std::errc() || stop != end || number > kMaxJobs) {
          fail("--jobs needs a number from 1 to " + std::to_string(kMaxJobs) +
               ", or 0 for every core");
        } else {
          options.jobs = number;
        }
        break;
      }
      case Option::PasswordFile:
        if (value.empty()) fail("--password-file needs a FILE");
        // Has to come before the assignment below, which would make even the first use look like a
        // second.
        if (options.passwordFile) fail("--password-file is given twice");
        options.passwordFile = value;
        break;
    }
  };
  // Called when the command line ends right after an option that takes a value, giving for example
  // "--password-file needs a FILE".
  auto needsValue = [&](const OptionInfo& info) {
    fail(Named(info) + " needs " +
         (info.option == Option::Jobs
              ? "a number from 1 to " + std::to_string(kMaxJobs) + ", or 0 for every core"
              : std::string("a ") + info.argument));
  };
  bool optionsEnded = false;
  // Stops at the first error. The body also advances i when an option takes the following word as
  // its value, so that word is not read again as an operand.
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
      // The first word that is not an option names the command, and later ones are its operands in
      // the order given. This holds after "--" as well.
      if (options.command == Command::None) {
        for (const CommandInfo& info : kCommands) {
          if (argument == info.name) options.command = info.command;
        }
        if (options.command == Command::None) {
          const std::string meant = Suggestion(argument);
          fail("unknown command '" + argument + "'" +
               (meant.empty() ? std::string() : "; did you mean '" + meant + "'?"));
        }
      } else {
        options.operands.push_back(argument);
      }
      continue;
    }
    // Only the first "--" ends the options. From then on isOption is false, so a second one is
    // kept as an operand.
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    // Tested before the option table so that the answer explains what to use instead of calling
    // the option unknown. The "=" in the prefix keeps --password-file and --password-stdin from
    // matching.
    if (argument == "-p" || argument == "--password" || argument.rfind("--password=", 0) == 0) {
      fail(
          "a password is never taken on the command line, which every user of the machine "
          "can see; use --password-file FILE, --password-stdin or ROTPACK_PASSWORD, or type "
          "it at the prompt");
      break;
    }
    if (argument[1] == '-') {
      // In "--jobs=4" the equals sign is at 6, so the name is the 4 characters from 2 on, "jobs".
      // Without one the name runs to the end of the word.
      const size_t equals = argument.find('=');
      const std::string name =
          argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      const OptionInfo* found = nullptr;
      for (const OptionInfo& info : kOptions) {
        if (name == info.longName) found = &info;
      }
      if (found == nullptr) {
        fail("unknown option '" + argument.substr(0, equals) + "'");
      } else if (!TakesValue(*found) && equals != std::string::npos) {
        fail(Named(*found) + " takes no value");
      } else if (!TakesValue(*found)) {
        take(*found, "");
      } else if (equals != std::string::npos) {
        // May be empty, as in "--password-file="; take refuses an empty value for both options
        // that need one.
        take(*found, argument.substr(equals + 1));
      } else if (i + 1 < arguments.size()) {
        // The next word is taken whatever it looks like: "--jobs -q" hands "-q" to the number
        // check, which refuses it.
        take(*found, arguments[++i]);
      } else {
        needsValue(*found);
      }
      continue;
    }
    // Short options, alone or bundled (-qv, -qj2, -qj 2).
    for (size_t at = 1; at < argument.size(); ++at) {
      const OptionInfo* found = nullptr;
      for (const OptionInfo& info : kOptions) {
        if (info.shortName != 0 && info.shortName == argument[at]) found = &info;
      }
      if (found == nullptr) {
        fail(argument.size() == 2
                 ? "unknown option '" + argument + "'"
                 : "unknown option '-" + std::string(1, argument[at]) + "' in '" + argument + "'");
        break;
      }
      if (!TakesValue(*found)) {
        take(*found, "");
        continue;
      }
      // The rest of the word is its value, or else the next word.
      if (at + 1 < argument.size()) {
        take(*found, argument.substr(at + 1));
      } else if (i + 1 < arguments.size()) {
        take(*found, arguments[++i]);
      } else {
        needsValue(*found);
      }
      break;
    }
  }
  // Help and version leave before the checks below, so "rotpack pack --help" needs no operands. An
  // error found among the words still wins over them.
  if (!parsed.error.empty() || options.help || options.version) return parsed;

  const CommandInfo* info = Find(options.command);
  if (info == nullptr) {
    fail("no command given");
    return parsed;
  }
  for (const Option option : given) {
    const OptionInfo& known = Info(option);
    // Matches the option's bits with the one bit of the command, so "list --force" is answered
    // with "--force belongs to unpack".
    if ((known.commands & Bit(options.command)) == 0) {
      fail(Named(known) + " belongs to " +
           (known.commands == 0 ? std::string("no command; give it alone")
                                : CommandList(known.commands)));
    }
  }
  // For list, --verbose is another way to ask for --long. That is also why the check below lets
  // list combine --quiet with --verbose.
  if (options.command == Command::List && options.verbose) options.longList = true;
  const size_t fewest = options.command == Command::Unpack && options.toStdout ? 1 : info->fewest;
  // An option that does not belong has already set the error, and the chain is skipped. The order
  // after that matters: the count of operands is checked before verify's operands[0] is read.
  if (!parsed.error.empty()) {
  } else if (options.operands.size() < fewest) {
    fail("too few arguments");
  } else if (options.operands.size() > info->most) {
    fail("too many arguments");
  } else if (options.quiet && options.verbose && options.command != Command::List) {
    fail("--quiet and --verbose exclude each other");
  } else if (options.toStdout && options.verbose) {
    fail("--verbose does not go with --to-stdout, which writes only the members' bytes");
  } else if (options.toStdout && options.force) {
    fail("--force does not go with --to-stdout, which writes nothing to the disk");
  } else if (options.json && options.nullEnded) {
    fail("--json and --null exclude each other");
  } else if (options.passwordFile && options.passwordStdin) {
    fail("--password-file and --password-stdin exclude each other");
  } else if (options.command == Command::Verify && options.operands[0] == "-") {
    fail(
        "verify cannot read the archive from standard input: it reads the archive as a "
        "file; save it first, or pipe it into 'rotpack test -'");
  } else {
    for (const std::string& operand : options.operands) {
      if (operand.empty()) fail("an empty path is given");
    }
    // The paths among the operands: members of an archive are no paths.
    const size_t paths = options.command == Command::Pack || options.command == Command::Unpack ||
                                 options.command == Command::Verify
                             ? 2
                             : 1;
    // The second bound covers unpack with an archive alone, where there is no TARGET to check.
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

// Without --jobs the number of cores counts, up to 8; --jobs 0 raises that limit to kMaxJobs.
// Another number is used as it is, even above the cores, since the parser has already held it to
// kMaxJobs. On 12 cores, no option gives 8 and --jobs 3 gives 3.
unsigned JobCount(const Options& options) {
  const unsigned cores = os::UsableCores();
  if (options.jobs) {
    if (*options.jobs != 0) return *options.jobs;
    return cores < kMaxJobs ? cores : kMaxJobs;
  }
  return cores < 8 ? cores : 8;
}

}  // namespace rotpack::tool
