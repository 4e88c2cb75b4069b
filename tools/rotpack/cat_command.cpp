// rotpack cat ARCHIVE MEMBER..., rotpack unpack --to-stdout ARCHIVE MEMBER...
#include "archive/read/member_copier.h"
#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "exit_codes.h"
#include "member_support.h"
#include "read_command.h"
#include "std_streams.h"

namespace rotpack::tool {

int RunCat(const Options& options) {
  Console& console = Console::Get();
  // unpack -O without members: every file, as tar -xOf; "./" names the root.
  const bool every = options.operands.size() == 1;
  std::vector<std::string> named = options.operands;
  if (every) named.push_back("./");
  Members members(named, 1);
  StdoutSink out;
  MemberCopier copier(*members.Filter(), out);
  const ArchiveRead read = ReadArchiveThrough(options, "reading", copier);
  if (copier.SinkFailed()) {
    // A reader that went away ends the tool quietly, as it ends cat.
    if (int code = StdoutOutcome()) return code;
    console.Error("standard output cannot be written");
    return kExitPath;
  }
  if (read.invalid) {
    console.Error(InvalidText(read.shownName, copier.Why(), copier.Where()));
    return kExitInvalidArchive;
  }
  if (read.code != kExitSuccess) return read.code;
  if (read.cutEntryBytes > 0) {
    if (!every) members.ReportMissing(read.shownName);
    console.Error(CutText(read.shownName, read.cutEntryOffset, read.cutEntryBytes));
    return kExitInvalidArchive;
  }
  return every || members.ReportMissing(read.shownName) ? kExitSuccess : kExitPath;
}

}  // namespace rotpack::tool
