// POSIX side of the tool's OS seam.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/text_coding.h"
#include "escape_controls.h"
#include "interrupt_state.h"
#include "os/os.h"

namespace rotpack::tool::os {

namespace {

int toolStdout = STDOUT_FILENO;
int toolStderr = STDERR_FILENO;

// Bytes these helpers read themselves (the counters file, relayed messages,
// the terminal), which the progress count must not take for the library's.
std::atomic<uint64_t> ownReads{0};

// The terminal whose echo is off while a password is asked, so that an
// interrupt can turn it back on.
std::mutex terminalMutex;
int echoOffTerminal = -1;
termios echoOnSettings;

// The first failure of a write to standard output.
std::mutex stdoutMutex;
std::string stdoutFailure;
std::atomic<bool> stdoutGone{false};

bool WriteAll(int fd, const void* bytes, size_t count) {
  const auto* at = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t put = write(fd, at, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    at += put;
    count -= static_cast<size_t>(put);
  }
  return true;
}

void WriteAll(int fd, std::string_view text) { WriteAll(fd, text.data(), text.size()); }

bool NoteStdoutFailure() {
  const int error = errno;
  std::lock_guard<std::mutex> lock(stdoutMutex);
  if (error == EPIPE) stdoutGone = true;
  if (stdoutFailure.empty()) stdoutFailure = error != 0 ? std::strerror(error) : "nothing written";
  return false;
}

int DuplicateForTool(int fd) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  return copy >= 0 ? copy : fd;
}

void RestoreEcho() {
  std::lock_guard<std::mutex> lock(terminalMutex);
  if (echoOffTerminal >= 0) {
    tcsetattr(echoOffTerminal, TCSAFLUSH, &echoOnSettings);
    WriteAll(echoOffTerminal, "\n");
    echoOffTerminal = -1;
  }
}

}  // namespace

void Initialize(void (*onInterrupt)()) {
  // A standard stream closed by the caller (>&-) would otherwise be the
  // number the next file opened gets, and a message would land in it: it
  // is held by /dev/null, and writes meant for it fail as they would have.
  bool closed[3] = {};
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    closed[fd] = true;
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  toolStdout = closed[1] ? -1 : DuplicateForTool(STDOUT_FILENO);
  toolStderr = closed[2] ? -1 : DuplicateForTool(STDERR_FILENO);
  // Every thread started later inherits the mask; the waiter below is the
  // only one that takes these signals, so cleanup runs outside any handler.
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGTERM);
  sigaddset(&stopping, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
  // A reader that goes away (rotpack verify ... | head) must not end the
  // tool before it has cleaned up; writes to it just fail.
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit makes a write fail instead of ending the tool with a
  // partial file.
  signal(SIGXFSZ, SIG_IGN);
  std::thread([stopping, onInterrupt] {
    int signal = 0;
    while (sigwait(&stopping, &signal) != 0) {
    }
    RestoreEcho();
    if (AskToStop(128 + signal)) return;
    if (onInterrupt != nullptr) onInterrupt();
    _exit(128 + signal);
  }).detach();
}

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool StdoutIsTerminal() { return isatty(toolStdout) == 1; }
bool StderrIsTerminal() { return isatty(toolStderr) == 1; }

bool StdoutSharesStderrTerminal() {
  if (isatty(toolStdout) != 1 || isatty(toolStderr) != 1) return false;
  struct stat out {};
  struct stat err {};
  if (fstat(toolStdout, &out) == 0 && fstat(toolStderr, &err) == 0 && out.st_rdev == err.st_rdev) {
    return true;
  }
  const pid_t outSession = tcgetsid(toolStdout);
  return outSession != -1 && outSession == tcgetsid(toolStderr);
}

int TerminalColumns() {
  winsize size{};
  if (ioctl(toolStderr, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool WriteStdout(std::string_view text) {
  errno = 0;
  return WriteAll(toolStdout, text.data(), text.size()) || NoteStdoutFailure();
}

std::string StdoutFailure() {
  std::lock_guard<std::mutex> lock(stdoutMutex);
  return stdoutFailure;
}

bool StdoutGone() { return stdoutGone; }

std::string WhyNotWritable(const std::filesystem::path& folder) {
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return std::string();
  return std::strerror(errno);
}
std::string SystemErrorText(int code) { return std::strerror(code); }
void WriteStderr(std::string_view text) { WriteAll(toolStderr, text); }

PromptResult ReadSecretLine(std::string_view prompt, std::string* line) {
  line->clear();
  const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return PromptResult::NoTerminal;
  termios settings;
  if (tcgetattr(terminal, &settings) != 0) {
    close(terminal);
    return PromptResult::NoTerminal;
  }
  termios silent = settings;
  silent.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  {
    std::lock_guard<std::mutex> lock(terminalMutex);
    echoOnSettings = settings;
    echoOffTerminal = terminal;
  }
  // Echo goes off before the prompt shows, so nothing typed after it echoes.
  const bool silenced = tcsetattr(terminal, TCSAFLUSH, &silent) == 0;
  PromptResult result = silenced ? PromptResult::Ok : PromptResult::Failed;
  if (silenced) {
    WriteAll(terminal, prompt);
    for (;;) {
      char c = 0;
      const ssize_t got = read(terminal, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) result = PromptResult::Failed;
      if (got <= 0 || c == '\n') break;
      ownReads.fetch_add(1);
      line->push_back(c);
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
  }
  RestoreEcho();
  close(terminal);
  return result;
}

bool MakePrivateTempDir(std::filesystem::path* dir, std::string* error) {
  const char* base = getenv("TMPDIR");
  std::string pattern = base != nullptr && base[0] != '\0' ? base : "/tmp";
  if (pattern.back() != '/') pattern += '/';
  pattern += "rotpack-verify-XXXXXX";
  // mkdtemp makes the folder with mode 0700.
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  *dir = pattern;
  return true;
}

std::optional<std::string> LibraryPath(const std::filesystem::path& path, std::string* why) {
  const std::string& bytes = path.native();
  if (bytes.find('\\') != std::string::npos) {
    *why = "it holds a backslash, which the library reads as a folder separator";
    return std::nullopt;
  }
  return bytes;
}

std::filesystem::path PathFromArgument(const std::string& argument) { return argument; }

std::optional<std::string> ArgumentPathProblem(const std::string&) { return std::nullopt; }

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::optional<std::string> Environment(const char* name) {
  const char* value = getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool PasswordToAnsi(std::string* text) {
  std::string out;
  const auto* in = reinterpret_cast<const uint8_t*>(text->data());
  for (size_t at = 0; at < text->size();) {
    uint32_t code = 0;
    const size_t length = DecodeUtf8(in, text->size(), at, &code);
    uint8_t byte = 0;
    if (length == 0 || !Windows1252OfCodePoint(code, &byte)) {
      std::fill(out.begin(), out.end(), '\0');
      return false;
    }
    out.push_back(static_cast<char>(byte));
    at += length;
  }
  std::fill(text->begin(), text->end(), '\0');
  *text = std::move(out);
  return true;
}

std::filesystem::path PathFromLibrary(const std::string& bytes) {
  // The engine separates with backslashes; a '/' stands for a backslash in
  // a name it could not address (no POSIX name holds a '/').
  std::string path = bytes;
  for (char& c : path) {
    c = c == '\\' ? '/' : c == '/' ? '\\' : c;
  }
  return path;
}

std::string Display(const std::filesystem::path& path) { return EscapeControls(path.native()); }

uint32_t ReadStdin(void* buffer, uint32_t count, bool* failed) {
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, count);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) *failed = true;
    return got > 0 ? static_cast<uint32_t>(got) : 0;
  }
}

bool WriteStdoutBytes(const void* bytes, uint32_t count) {
  errno = 0;
  return WriteAll(toolStdout, bytes, count) || NoteStdoutFailure();
}

unsigned UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

}  // namespace rotpack::tool::os
