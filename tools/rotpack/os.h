// The tool's seam to the operating system: terminal, standard streams, the
// process's I/O counters, temporary folders, interrupts and the bytes the
// library is handed for a path. os_posix.cpp and os_win32.cpp implement it;
// the build picks one. Everything else in the tool is portable C++.
#ifndef ROTPACK_TOOL_OS_H
#define ROTPACK_TOOL_OS_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace rotpack::tool::os {

// Call first in main, before any other thread exists: keeps private handles
// on the standard streams and makes interrupts run onInterrupt (on a helper
// thread, never inside a signal handler) before the process exits with
// 128 + the signal number (130 for Ctrl-C).
void Initialize(void (*onInterrupt)());

bool StdoutIsTerminal();
bool StderrIsTerminal();
// Columns of the terminal behind standard error; 0 when unknown.
int TerminalColumns();

// Write to the tool's own handles on standard output and standard error,
// which a StderrRelay does not redirect.
void WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);

enum class PromptResult { Ok, NoTerminal, Failed };
// Shows prompt on the terminal (not on a redirected stream) and reads one
// line with echo off. The line comes without its line end.
PromptResult ReadSecretLine(std::string_view prompt, std::string* line);

// Bytes this process has read through the system so far (rchar on Linux,
// the read transfer count on Windows), less what these helpers read
// themselves; nothing when the counters cannot be had.
std::optional<uint64_t> ProcessBytesRead();

// Makes a new, empty folder below the system's temporary folder that only
// this user can enter.
bool MakePrivateTempDir(std::filesystem::path* dir, std::string* error);

// The single-byte string the library is given for a path, or nothing (with
// why) when the library cannot take it.
std::optional<std::string> LibraryPath(const std::filesystem::path& path, std::string* why);
// Whether the library packs a name within a folder: it leaves out names it
// could not address and names that unpacking would refuse. Fills bytes with
// what the library takes for name when it does, why otherwise.
bool CheckLibraryName(const std::filesystem::path& name, std::string* bytes, std::string* why);

// A path named on the command line.
std::filesystem::path PathFromArgument(const std::string& argument);
// A path as the user reads it in messages.
std::string Display(const std::filesystem::path& path);

// Whether the library could open the file for reading now: it must be a
// regular file that no one else holds. why tells otherwise.
bool ProbeReadable(const std::filesystem::path& path, std::string* why, uint64_t* size);

// While alive, what the process writes to its standard error (the library's
// message on an invalid archive) is handed to sink instead, so that the tool
// can keep it apart from its progress bar. Where the library shows a
// message box instead, it changes nothing.
class StderrRelay {
 public:
  explicit StderrRelay(std::function<void(std::string_view)> sink);
  ~StderrRelay();
  StderrRelay(const StderrRelay&) = delete;
  StderrRelay& operator=(const StderrRelay&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace rotpack::tool::os

#endif
