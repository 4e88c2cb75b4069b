// Steps that more than one command takes.
#ifndef ROTPACK_TOOL_COMMAND_SUPPORT_H
#define ROTPACK_TOOL_COMMAND_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "cli.h"
#include "password.h"
#include "progress.h"

namespace rotpack::tool {

// The smallest archive the library writes: header, table length and the
// reserved word of an empty folder.
inline constexpr uint64_t kSmallestArchiveBytes = 20;

// "PATH: what" for a message about a path.
std::string About(const std::filesystem::path& path, const std::string& what);

PasswordSource PasswordSourceOf(const Options& options);

// The path without trailing separators (a root keeps its own), in the
// system's preferred spelling.
std::filesystem::path Trimmed(const std::filesystem::path& path);

// The library is run from inside the folder it works on (the source, the
// target), and given ".": the paths it builds then begin with two bytes,
// and the rest of its 259 is left for the names below, wherever the folder
// lies.
class WorkingFolder {
 public:
  WorkingFolder() = default;
  ~WorkingFolder() { Leave(); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  // Reports a failure.
  bool Enter(const std::filesystem::path& folder);
  void Leave();

 private:
  std::optional<std::filesystem::path> previous_;
};

// What the library is given for the folder it runs in.
inline constexpr char kLibraryHere[] = ".";

// The shortest spelling of path, absolute or relative to the folder the
// library will run in, that the library can take; reports and gives nothing
// when none fits.
std::optional<std::string> LibraryPathFrom(const std::filesystem::path& path,
                                           const std::filesystem::path& workingFolder);

// Checks that archive is a file that can be read and might be an archive;
// fills its size. Returns an exit code, reporting any failure.
int CheckArchiveToRead(const std::filesystem::path& archive, uint64_t* size);

// Checks that an archive can be read from standard input: not a terminal,
// and not where the password comes from. Returns an exit code, reporting
// any failure.
int CheckStdinArchive(const Options& options);

// Runs one engine call with the meter going, and Ctrl-C asking it to stop.
bool RunWithProgress(ProgressMeter& meter, const std::function<bool()>& call);

// After a command wrote to standard output: kExitSuccess when all of it
// arrived; kExitBrokenPipe, quietly, when its reader went away (as cat ends
// on SIGPIPE); otherwise kExitPath, with the reason reported.
int StdoutOutcome();

// "3 files", "1 folder".
std::string Count(uint64_t count, const char* one, const char* many);

}  // namespace rotpack::tool

#endif
