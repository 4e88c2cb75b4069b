// The progress bar.
//
// A thread of the meter's own samples the engine's count of bytes done
// against the total, when one is known before the start or once the engine
// has told it; without one it shows the bytes and the rate.
#ifndef ROTPACK_TOOL_PROGRESS_H
#define ROTPACK_TOOL_PROGRESS_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rotpack::tool {

// "12.3 MiB", "512 B".
std::string FormatBytes(uint64_t bytes);
// "0:07", "12:34", "1:02:03".
std::string FormatDuration(std::chrono::seconds duration);
// One status line of at most width columns, whose fields keep their places
// from one frame to the next. rate is in bytes per second, 0 while unknown;
// took, once the work is done, replaces the time left; until then the
// percentage stays below 100, whatever the counts say (a file that grew
// while read). A total of 0 is one not known: then the bytes done, the files
// when counted, and the rate.
std::string RenderProgress(const std::string& label, uint64_t done, uint64_t total, double rate,
                           int width, std::optional<std::chrono::seconds> took = std::nullopt,
                           std::optional<uint64_t> files = std::nullopt);

class ProgressMeter {
 public:
  // A count that only grows; nothing when it cannot be had.
  using Sampler = std::function<std::optional<uint64_t>()>;

  // files, when given, counts the files done, shown while the total is not
  // known.
  ProgressMeter(std::string label, uint64_t total, Sampler sampler, Sampler files = nullptr);
  // Without a total at the start: total tells it once it is known (nothing
  // until then); it is then taken as it stands.
  void TotalLater(Sampler total) { totalLater_ = std::move(total); }
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  // Takes the count's starting point; from here on every byte it grows by is
  // work done.
  void Start();
  // completed: the work is done, and the bar's last frame says so. Then
  // the bar is wiped, so that nothing of it stands between the lines around.
  void Finish(bool completed);

 private:
  void Run();
  void Update(bool final);
  uint64_t Done();

  const std::string label_;
  uint64_t total_;
  const Sampler sampler_;
  const Sampler files_;
  Sampler totalLater_;
  bool totalTold_ = false;
  std::optional<uint64_t> baseline_;
  std::chrono::steady_clock::time_point startTime_;
  // Recent (time, count) samples for the rate.
  std::vector<std::pair<std::chrono::steady_clock::time_point, uint64_t>> window_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool started_ = false;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace rotpack::tool

#endif
