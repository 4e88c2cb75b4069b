/*
 * Interleaves lines of text with a status line that is redrawn in place. A write takes the mutex,
 * wipes the status, writes, and draws it again; the functions ending in Locked expect the mutex to
 * be held. The switches are read without it, so Configure() belongs before other threads use the
 * console.
 */
#include "console.h"

#include <algorithm>

#include "os/os.h"

namespace rotpack::tool {

Console& Console::Get() {
  static Console console;
  return console;
}

void Console::Configure(bool quiet, bool verbose, bool stdoutShown) {
  quiet_ = quiet;
  verbose_ = verbose;
  statusEnabled_ = !quiet && os::StderrIsTerminal() &&
                   !((stdoutShown || verbose) && os::StdoutSharesStderrTerminal());
}

void Console::Write(bool toStderr, std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  HideStatusLocked();
  if (toStderr) {
    os::WriteStderr(text);
  } else if (!stdoutFailed_ && !os::WriteStdout(text)) {
    // Never reset: later text for standard output is dropped.
    stdoutFailed_ = true;
  }
  DrawStatusLocked();
}

void Console::Info(std::string_view line) {
  if (!quiet_) Write(infoToStderr_, std::string(line) + "\n");
}

void Console::Detail(std::string_view line) {
  if (verbose_) Write(infoToStderr_, std::string(line) + "\n");
}

void Console::Result(std::string_view line) { Write(false, std::string(line) + "\n"); }

void Console::Output(std::string_view text) { Write(false, text); }

void Console::Error(std::string_view line) { Write(true, "rotpack: " + std::string(line) + "\n"); }

void Console::Warning(std::string_view line) {
  Write(true, "rotpack: warning: " + std::string(line) + "\n");
}

void Console::Relay(std::string_view text) {
  // back() below needs at least one character.
  if (text.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  HideStatusLocked();
  os::WriteStderr(text);
  stderrAtLineStart_ = text.back() == '\n';
  DrawStatusLocked();
}

void Console::ShowStatus(std::string line) {
  if (!statusEnabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = std::move(line);
  DrawStatusLocked();
}

void Console::EndStatus() {
  if (!statusEnabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  HideStatusLocked();
  status_.clear();
}

void Console::InterruptNotice() {
  constexpr char kNotice[] = "rotpack: interrupted\n";
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    // Without the mutex the drawn width cannot be relied on, so the notice starts a new line
    // instead of wiping the status.
    os::WriteStderr(std::string("\n") + kNotice);
    return;
  }
  HideStatusLocked();
  // Otherwise the next write would draw the old status again below the notice.
  status_.clear();
  if (!stderrAtLineStart_) os::WriteStderr("\n");
  os::WriteStderr(kNotice);
}

void Console::HideStatusLocked() {
  if (drawnWidth_ == 0) return;
  // Built in place: GCC 12 warns falsely about "\r" + a string at -O3.
  std::string wipe(drawnWidth_ + 2, ' ');
  wipe.front() = '\r';
  wipe.back() = '\r';
  os::WriteStderr(wipe);
  drawnWidth_ = 0;
}

void Console::DrawStatusLocked() {
  if (status_.empty() || !stderrAtLineStart_) return;
  // Shorter lines are padded, so that nothing of a longer one stays behind.
  std::string line = "\r" + status_;
  if (status_.size() < drawnWidth_) line += std::string(drawnWidth_ - status_.size(), ' ');
  os::WriteStderr(line);
  // After 40 columns, a status of 30 is padded with 10 spaces and the width stays 40, so that the
  // next wipe covers the padding too.
  drawnWidth_ = std::max(drawnWidth_, status_.size());
}

}  // namespace rotpack::tool
