#include "progress.h"

#include <algorithm>
#include <cstdio>

#include "console.h"
#include "os/os.h"

namespace rotpack::tool {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTick = std::chrono::milliseconds(200);
// The rate is taken over this much recent time, so that it follows changes
// without jumping at every tick.
constexpr auto kRateWindow = std::chrono::seconds(5);

}  // namespace

std::string FormatBytes(uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text,
                value < 10    ? "%.2f %s"
                : value < 100 ? "%.1f %s"
                              : "%.0f %s",
                value, kUnits[unit]);
  return text;
}

std::string FormatDuration(std::chrono::seconds duration) {
  const long long total = std::max<long long>(0, duration.count());
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

namespace {

// text padded on the left to width columns, so that a field keeps its place.
std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

}  // namespace

std::string RenderProgress(const std::string& label, uint64_t done, uint64_t total, double rate,
                           int width, std::optional<std::chrono::seconds> took,
                           std::optional<uint64_t> files) {
  const std::string speed =
      Padded(rate > 0 ? FormatBytes(static_cast<uint64_t>(rate)) + "/s" : "--/s", 11);
  if (total == 0) {
    // The whole is not known ahead: what was done so far, and the rate;
    // never a percentage.
    std::string line = label + " " + Padded(FormatBytes(done), 9);
    if (files)
      line += "  " + Padded(std::to_string(*files), 7) + (*files == 1 ? " file " : " files");
    line += "  " + speed;
    if (took) line += "  done in " + FormatDuration(*took);
    if (width > 0 && static_cast<int>(line.size()) > width) line.resize(width);
    return line;
  }
  done = std::min(done, total);
  double fraction = static_cast<double>(done) / static_cast<double>(total);
  // All of it is done only when the work says so.
  if (!took) fraction = std::min(fraction, 0.99);
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
  const std::string counts = Padded(FormatBytes(done), 9) + " of " + FormatBytes(total);
  std::string left = "--:-- left";
  if (took) {
    left = "done in " + FormatDuration(*took);
  } else if (done == total) {
    left = "0:00 left";
  } else if (rate > 0) {
    const double seconds = static_cast<double>(total - done) / rate;
    left = FormatDuration(std::chrono::seconds(static_cast<long long>(seconds + 0.5))) + " left";
  }
  const std::string tail = " " + counts + "  " + speed + "  " + Padded(left, 15);
  const std::string head = label + " " + percent + " ";
  // The bar takes what the text leaves, within sensible bounds; on a narrow
  // terminal the text goes first, then the bar. The fields are padded, so
  // the bar keeps its width through the run.
  const int room = width - static_cast<int>(head.size() + tail.size()) - 2;
  std::string line = head;
  if (room >= 10) {
    const int cells = std::min(room, 40);
    const int filled = static_cast<int>(fraction * cells);
    line += "[" + std::string(filled, '#') + std::string(cells - filled, '.') + "]";
  }
  line += tail;
  if (width > 0 && static_cast<int>(line.size()) > width) line.resize(width);
  return line;
}

ProgressMeter::ProgressMeter(std::string label, uint64_t total, Sampler sampler, Sampler files)
    : label_(std::move(label)),
      total_(total),
      sampler_(std::move(sampler)),
      files_(std::move(files)) {}

ProgressMeter::~ProgressMeter() { Finish(false); }

uint64_t ProgressMeter::Done() {
  if (!baseline_) return 0;
  const std::optional<uint64_t> now = sampler_();
  if (!now || *now < *baseline_) return 0;
  return *now - *baseline_;
}

void ProgressMeter::Start() {
  Console& console = Console::Get();
  if (!console.StatusEnabled()) return;
  baseline_ = sampler_();
  startTime_ = Clock::now();
  started_ = true;
  Update(false);
  thread_ = std::thread([this] { Run(); });
}

void ProgressMeter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, kTick);
    if (stopping_) break;
    lock.unlock();
    Update(false);
    lock.lock();
  }
}

void ProgressMeter::Update(bool final) {
  Console& console = Console::Get();
  const auto now = Clock::now();
  if (total_ == 0 && totalLater_) {
    // The engine tells it once its scan has found everything.
    const std::optional<uint64_t> told = totalLater_();
    if (told && *told > 0) {
      total_ = *told;
      totalTold_ = true;
    }
  }
  // A total told along the way is what the tree held when it was scanned;
  // the last frame shows what was done.
  if (final && totalTold_) total_ = Done();
  // Without a total known ahead, what was done is all there is to show.
  const uint64_t done = total_ == 0 ? Done() : final ? total_ : std::min(Done(), total_);

  if (!console.StatusEnabled()) return;

  window_.emplace_back(now, done);
  while (window_.size() > 2 && now - window_.front().first > kRateWindow) {
    window_.erase(window_.begin());
  }
  double rate = 0;
  const auto span = std::chrono::duration<double>(now - window_.front().first).count();
  // Under a second of history says little about the rate.
  if (span >= 1.0) rate = static_cast<double>(done - window_.front().second) / span;
  std::optional<std::chrono::seconds> took;
  if (final) {
    const auto elapsed = std::chrono::duration<double>(now - startTime_).count();
    rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
    took = std::chrono::seconds(static_cast<long long>(elapsed + 0.5));
  }
  const int columns = os::TerminalColumns();
  const int width = (columns > 0 ? columns : 80) - 1;
  if (!baseline_) {
    // Without a count only the time can be shown.
    console.ShowStatus(
        label_ + " ... " +
        FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(now - startTime_)));
    return;
  }
  const std::optional<uint64_t> files = files_ ? files_() : std::nullopt;
  console.ShowStatus(RenderProgress(label_, done, total_, rate, width, took, files));
}

void ProgressMeter::Finish(bool completed) {
  if (!started_ || finished_) return;
  finished_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (completed) Update(true);
  Console::Get().EndStatus();
}

}  // namespace rotpack::tool
