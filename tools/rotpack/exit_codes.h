// What the tool's exit status says. Listed in --help and in the README.
#ifndef ROTPACK_TOOL_EXIT_CODES_H
#define ROTPACK_TOOL_EXIT_CODES_H

namespace rotpack::tool {

enum ExitCode : int {
  kExitSuccess = 0,
  // verify: the archive does not hold exactly what the source holds.
  kExitDifferences = 1,
  // The command line, or the password given, cannot be used; also unpack
  // into a folder that holds files, without --force.
  kExitUsage = 2,
  // The archive is not valid under this password: wrong password or damage.
  kExitInvalidArchive = 3,
  // A source that is missing or cannot be read, or a target or output that
  // cannot be written.
  kExitPath = 4,
  // pack: the archive was written, but some files were left out.
  kExitOmissions = 5,
  // Anything else: the library cannot be set up, or failed for a reason
  // the tool cannot tell.
  kExitFailure = 6,
  // Stopped by Ctrl-C (128 + the signal's number for others).
  kExitInterrupted = 130,
  // The reader of standard output went away: the tool ends quietly, as cat
  // and tar do when SIGPIPE ends them (128 + 13).
  kExitBrokenPipe = 141,
};

}  // namespace rotpack::tool

#endif
