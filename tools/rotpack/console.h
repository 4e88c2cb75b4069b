// Everything the tool shows goes through the console, so that a progress
// bar on standard error and the lines around it never run into each other.
#ifndef ROTPACK_TOOL_CONSOLE_H
#define ROTPACK_TOOL_CONSOLE_H

#include <mutex>
#include <string>
#include <string_view>

namespace rotpack::tool {

class Console {
 public:
  static Console& Get();

  // quiet: no summaries, no progress; verbose: names as they are handled.
  // stdoutShown: standard output carries what the command shows while it
  // runs (a list, files' bytes, names); no bar is drawn then on the same
  // terminal.
  void Configure(bool quiet, bool verbose, bool stdoutShown);
  bool Quiet() const { return quiet_; }
  bool Verbose() const { return verbose_; }
  // Summaries and names go to standard error: standard output carries data
  // (an archive, or files' bytes, or a list).
  void KeepStdoutForData() { infoToStderr_ = true; }
  // Whether everything written to standard output arrived.
  bool StdoutFailed() const { return stdoutFailed_; }
  // A status line is drawn only on a terminal, and never when quiet.
  bool StatusEnabled() const { return statusEnabled_; }

  // A summary line on standard output, unless quiet.
  void Info(std::string_view line);
  // A name being packed or unpacked, on standard output, when verbose.
  void Detail(std::string_view line);
  // A line of a command's result (verify's differences), always shown.
  void Result(std::string_view line);
  // Text of a command's result as it is, without a line end (list -0).
  void Output(std::string_view text);
  // "rotpack: " and the line, on standard error.
  void Error(std::string_view line);
  // "rotpack: warning: " and the line, on standard error.
  void Warning(std::string_view line);
  // Text that the library itself wrote to standard error, passed on as it is.
  void Relay(std::string_view text);

  // Replaces the status line.
  void ShowStatus(std::string line);
  // Wipes the status line.
  void EndStatus();

  // Says that the tool was interrupted. Called on the interrupt thread, it
  // does not wait for a console that another thread may hold.
  void InterruptNotice();

 private:
  void Write(bool toStderr, std::string_view text);
  void HideStatusLocked();
  void DrawStatusLocked();

  bool quiet_ = false;
  bool verbose_ = false;
  bool infoToStderr_ = false;
  bool statusEnabled_ = false;
  bool stdoutFailed_ = false;
  std::mutex mutex_;
  std::string status_;
  size_t drawnWidth_ = 0;
  // False while relayed text has not ended its line: drawing the bar then
  // would glue it to that text.
  bool stderrAtLineStart_ = true;
};

}  // namespace rotpack::tool

#endif
