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

// The bytes the library is given for path; reports and gives nothing when
// it cannot take them.
std::optional<std::string> LibraryArgument(const std::filesystem::path& path);

// Checks that archive is a file that can be read and might be an archive;
// fills its size. Returns an exit code, reporting any failure.
int CheckArchiveToRead(const std::filesystem::path& archive, uint64_t* size);

// Runs one library call with the meter going and the library's own messages
// kept apart from the bar.
bool RunWithProgress(ProgressMeter& meter, const std::function<bool()>& call);

// The meter for a library call, counting the bytes the process reads.
ProgressMeter::Sampler ProcessReadSampler();

// "3 files", "1 folder".
std::string Count(uint64_t count, const char* one, const char* many);

}  // namespace rotpack::tool

#endif
