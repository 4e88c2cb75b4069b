// rotpack cat ARCHIVE MEMBER..., rotpack unpack --to-stdout ARCHIVE MEMBER...
#include "archive/read/member_copier.h"
#include "commands.h"
#include "console.h"
#include "exit_codes.h"
#include "member_support.h"
#include "read_command.h"
#include "std_streams.h"

namespace rotpack::tool {

int RunCat(const Options& options) {
  Console& console = Console::Get();
  Members members(options.operands, 1);
  StdoutSink out;
  MemberCopier copier(*members.Filter(), out);
  const ArchiveRead read = ReadArchiveThrough(options, "reading", copier);
  if (copier.SinkFailed()) {
    console.Error("standard output cannot be written");
    return kExitPath;
  }
  if (read.invalid) {
    console.Error(InvalidText(read.shownName, copier.Why(), copier.Where()));
    return kExitInvalidArchive;
  }
  if (read.code != kExitSuccess) return read.code;
  return members.ReportMissing(read.shownName) ? kExitSuccess : kExitPath;
}

}  // namespace rotpack::tool
