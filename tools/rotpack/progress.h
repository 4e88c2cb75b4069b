// The progress bar, and the names that --verbose shows as their bytes go by.
//
// The meter never touches the library: a thread of its own samples a byte
// count (the process's read counter while the library works) against the
// total known before the start.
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
// One status line of at most width columns. rate is in bytes per second,
// 0 while unknown; took, once the work is done, replaces the time left.
std::string RenderProgress(const std::string& label, uint64_t done, uint64_t total, double rate,
                           int width, std::optional<std::chrono::seconds> took = std::nullopt);

class ProgressMeter {
 public:
  // A name to show once the count reaches offset bytes from the start.
  struct Mark {
    uint64_t offset;
    std::string name;
  };
  // A count that only grows; nothing when it cannot be had.
  using Sampler = std::function<std::optional<uint64_t>()>;

  ProgressMeter(std::string label, uint64_t total, Sampler sampler, std::vector<Mark> marks = {});
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  // Takes the count's starting point; from here on every byte it grows by is
  // work done.
  void Start();
  // completed: the work is done; the bar ends at 100% and stays, and the
  // names not yet shown are shown. Otherwise the bar is wiped.
  void Finish(bool completed);

 private:
  void Run();
  void Update(bool final);
  uint64_t Done();

  const std::string label_;
  const uint64_t total_;
  const Sampler sampler_;
  const std::vector<Mark> marks_;
  size_t nextMark_ = 0;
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
