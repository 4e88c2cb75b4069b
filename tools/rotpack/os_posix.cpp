// POSIX side of the tool's OS seam.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "os.h"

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

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text.remove_prefix(static_cast<size_t>(put));
  }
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
  toolStdout = DuplicateForTool(STDOUT_FILENO);
  toolStderr = DuplicateForTool(STDERR_FILENO);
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
  std::thread([stopping, onInterrupt] {
    int signal = 0;
    while (sigwait(&stopping, &signal) != 0) {
    }
    RestoreEcho();
    if (onInterrupt != nullptr) onInterrupt();
    _exit(128 + signal);
  }).detach();
}

bool StdoutIsTerminal() { return isatty(toolStdout) == 1; }
bool StderrIsTerminal() { return isatty(toolStderr) == 1; }

int TerminalColumns() {
  winsize size{};
  if (ioctl(toolStderr, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void WriteStdout(std::string_view text) { WriteAll(toolStdout, text); }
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

std::optional<uint64_t> ProcessBytesRead() {
  // /proc/self/io sums every thread of the process.
  const int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[512];
  size_t used = 0;
  for (;;) {
    const ssize_t got = read(fd, text + used, sizeof text - 1 - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<size_t>(got);
    if (used == sizeof text - 1) break;
  }
  close(fd);
  text[used] = '\0';
  // The bytes just read count in rchar as well.
  const uint64_t own = ownReads.fetch_add(used) + used;
  const char* field = strstr(text, "rchar:");
  if (field == nullptr) return std::nullopt;
  const uint64_t rchar = strtoull(field + 6, nullptr, 10);
  return rchar >= own ? rchar - own : 0;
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

bool CheckLibraryName(const std::filesystem::path& name, std::string* bytes, std::string* why) {
  const std::optional<std::string> mapped = LibraryPath(name, why);
  if (!mapped) return false;
  // Legal here, but unpacking takes a colon for a drive or stream mark.
  if (mapped->find(':') != std::string::npos) {
    *why = "it holds a ':', which unpacking refuses";
    return false;
  }
  *bytes = *mapped;
  return true;
}

std::filesystem::path PathFromArgument(const std::string& argument) { return argument; }

std::string Display(const std::filesystem::path& path) { return path.native(); }

bool ProbeReadable(const std::filesystem::path& path, std::string* why, uint64_t* size) {
  // Non-blocking, so that a FIFO cannot stall the probe.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  bool readable = true;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    *why = std::strerror(errno);
    readable = false;
  } else if (!S_ISREG(info.st_mode)) {
    *why = "not a regular file";
    readable = false;
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // The library takes the same lock and gives up on a file that is held.
    *why = errno == EWOULDBLOCK ? "held open by another program" : std::strerror(errno);
    readable = false;
  } else {
    *size = static_cast<uint64_t>(info.st_size);
  }
  close(fd);
  return readable;
}

struct StderrRelay::Impl {
  int savedStderr = -1;
  int readEnd = -1;
  std::thread reader;
};

StderrRelay::StderrRelay(std::function<void(std::string_view)> sink) {
  int ends[2];
  std::fflush(stderr);
  if (pipe(ends) != 0) return;
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  auto impl = std::make_unique<Impl>();
  impl->savedStderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (impl->savedStderr < 0 || dup2(ends[1], STDERR_FILENO) < 0) {
    if (impl->savedStderr >= 0) close(impl->savedStderr);
    close(ends[0]);
    close(ends[1]);
    return;
  }
  close(ends[1]);
  impl->readEnd = ends[0];
  impl->reader = std::thread([fd = ends[0], sink = std::move(sink)] {
    char chunk[1024];
    for (;;) {
      const ssize_t got = read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      ownReads.fetch_add(static_cast<uint64_t>(got));
      sink(std::string_view(chunk, static_cast<size_t>(got)));
    }
  });
  impl_ = std::move(impl);
}

StderrRelay::~StderrRelay() {
  if (!impl_) return;
  std::fflush(stderr);
  // Putting standard error back closes the pipe's last write end, so the
  // reader sees the end once it has passed on everything.
  dup2(impl_->savedStderr, STDERR_FILENO);
  close(impl_->savedStderr);
  impl_->reader.join();
  close(impl_->readEnd);
}

}  // namespace rotpack::tool::os
