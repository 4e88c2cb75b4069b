// The tool's seam to the operating system: terminal, standard streams,
// temporary folders, interrupts and the bytes the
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
// on the standard streams and takes over interrupts (Ctrl-C, SIGTERM, SIGHUP;
// SIGXFSZ is ignored, so that a file-size limit is a failed write). Outside
// a cancellable stretch an interrupt runs onInterrupt (on a helper thread,
// never inside a signal handler) and the process exits with 128 + the signal
// number (130 for Ctrl-C); inside one, Interrupted() turns true and the
// command stops the engine and cleans up itself, with the process ended
// anyway if that takes longer than a few seconds.
void Initialize(void (*onInterrupt)());
// While alive, an interrupt asks the running work to stop.
class Cancellable {
 public:
  Cancellable();
  ~Cancellable();
  Cancellable(const Cancellable&) = delete;
  Cancellable& operator=(const Cancellable&) = delete;
};
bool Interrupted();
// 128 + the signal that interrupted the tool, or 0.
int InterruptStatus();

bool StdinIsTerminal();
bool StdoutIsTerminal();
bool StderrIsTerminal();
// Whether standard output and standard error are one terminal (the same
// device, or terminals of one session): a bar drawn on standard error would
// then run through what standard output shows.
bool StdoutSharesStderrTerminal();
// Columns of the terminal behind standard error; 0 when unknown.
int TerminalColumns();

// The cores this process may run on (its affinity, as taskset sets it); at
// least 1.
unsigned UsableCores();

// Write to the tool's own handles on standard output and standard error,
// which a StderrRelay does not redirect. False when standard output could
// not take everything (see StdoutFailure).
bool WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);
// Why a write to standard output failed, in the system's words; empty while
// none has.
std::string StdoutFailure();
// Whether the reader of standard output has gone (a closed pipe): the tool
// then ends quietly, as cat does.
bool StdoutGone();

enum class PromptResult { Ok, NoTerminal, Failed };
// Shows prompt on the terminal (not on a redirected stream) and reads one
// line with echo off. The line comes without its line end.
PromptResult ReadSecretLine(std::string_view prompt, std::string* line);

// Makes a new, empty folder below the system's temporary folder that only
// this user can enter.
bool MakePrivateTempDir(std::filesystem::path* dir, std::string* error);

// The single-byte string the library is given for a path, or nothing (with
// why) when the library cannot take it.
std::optional<std::string> LibraryPath(const std::filesystem::path& path, std::string* why);
// A path the engine names (relative, backslashes), as a path.
std::filesystem::path PathFromLibrary(const std::string& bytes);
// Standard input and output as the engine's source and sink; binary.
uint32_t ReadStdin(void* buffer, uint32_t count, bool* failed);
bool WriteStdoutBytes(const void* bytes, uint32_t count);
// Why nothing can be made in folder (its permissions, a read-only file
// system), in the system's words; empty when that cannot be told.
std::string WhyNotWritable(const std::filesystem::path& folder);
// The system's words for one of its failure codes (errno; on Windows a
// GetLastError code); empty when it has none.
std::string SystemErrorText(int code);
// The command line's arguments after the program's name: UTF-8 on Windows
// (read as wide characters, so no name is lost to the ANSI code page), the
// bytes as given on POSIX.
std::vector<std::string> Arguments(int argc, char** argv);
// An environment variable's value, as UTF-8 on Windows; nothing when unset.
std::optional<std::string> Environment(const char* name);
// A password given as UTF-8 text, in the single-byte code page Windows
// hosts hand the library (the ANSI code page on Windows, Windows-1252
// elsewhere); false when a character has no byte there.
bool PasswordToAnsi(std::string* text);
// A path named on the command line. On Windows "/" is taken as "\\", and a
// path of the \\?\ or \\.\ form that names a drive or a share is taken in
// its plain spelling (\\?\C:\x as C:\x, \\?\UNC\host\share as
// \\host\share): the tool reaches long paths by itself, and the folder the
// library runs in cannot be given in that form.
std::filesystem::path PathFromArgument(const std::string& argument);
// Why the tool cannot take argument as a path (a \\?\ path to a volume by
// its id, say), or nothing.
std::optional<std::string> ArgumentPathProblem(const std::string& argument);
// A path as the user reads it in messages: control characters escaped, so
// that a name cannot drive the terminal.
std::string Display(const std::filesystem::path& path);

}  // namespace rotpack::tool::os

#endif
