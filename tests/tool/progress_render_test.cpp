// The progress bar's lines, drawn the same on every system the tool runs
// on: the numbers go through the C library's formatting, which differs
// between systems (MinGW's runtime among them).
#include <gtest/gtest.h>
#include <stdint.h>

#include <chrono>
#include <optional>
#include <string>

#include "progress.h"

namespace {

using rotpack::tool::FormatBytes;
using rotpack::tool::FormatDuration;
using rotpack::tool::RenderProgress;
using std::chrono::seconds;

constexpr uint64_t kMiB = 1 << 20;

TEST(ProgressText, BytesAndDurations) {
  const struct {
    uint64_t bytes;
    const char* text;
  } sizes[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KiB"},
      {10 * 1024 - 6, "9.99 KiB"},
      {10 * 1024, "10.0 KiB"},
      {100 * 1024, "100 KiB"},
      {3 * kMiB, "3.00 MiB"},
      {5ull << 40, "5.00 TiB"},
      // The largest unit holds whatever is larger.
      {2000ull << 40, "2000 TiB"},
      {UINT64_MAX, "16777216 TiB"},
  };
  for (const auto& size : sizes) EXPECT_EQ(FormatBytes(size.bytes), size.text) << size.bytes;

  const struct {
    long long seconds;
    const char* text;
  } durations[] = {
      {-5, "0:00"},    {0, "0:00"},       {59, "0:59"},      {61, "1:01"},
      {3599, "59:59"}, {3600, "1:00:00"}, {3723, "1:02:03"}, {360000, "100:00:00"},
  };
  for (const auto& duration : durations) {
    EXPECT_EQ(FormatDuration(seconds(duration.seconds)), duration.text) << duration.seconds;
  }
}

TEST(ProgressText, LinesOfAKnownTotal) {
  const struct {
    uint64_t done;
    double rate;
    int width;
    std::optional<seconds> took;
    const char* line;
  } cases[] = {
      // The bar takes what the text leaves, up to 40 cells.
      {kMiB, kMiB, 79, std::nullopt,
       "packing  25% [###.........]  1.00 MiB of 4.00 MiB   1.00 MiB/s        0:03 left"},
      {kMiB, kMiB, 120, std::nullopt,
       "packing  25% [##########..............................]  1.00 MiB of 4.00 MiB   1.00 "
       "MiB/s        0:03 left"},
      // No rate yet: no time left either.
      {0, 0, 120, std::nullopt,
       "packing   0% [........................................]       0 B of 4.00 MiB         "
       "--/s       --:-- left"},
      // Everything read, the work not yet done: never 100.
      {4 * kMiB, kMiB, 120, std::nullopt,
       "packing  99% [#######################################.]  4.00 MiB of 4.00 MiB   1.00 "
       "MiB/s        0:00 left"},
      // More than the total (a file that grew) counts as the total.
      {9 * kMiB, kMiB, 120, seconds(4),
       "packing 100% [########################################]  4.00 MiB of 4.00 MiB   1.00 "
       "MiB/s     done in 0:04"},
      // Too narrow for the bar: the text alone, cut at the width.
      {kMiB, kMiB, 40, std::nullopt, "packing  25%   1.00 MiB of 4.00 MiB   1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string line = RenderProgress("packing", c.done, 4 * kMiB, c.rate, c.width, c.took);
    EXPECT_EQ(line, c.line);
    EXPECT_LE(line.size(), static_cast<size_t>(c.width));
  }
}

TEST(ProgressText, FieldsKeepTheirPlacesThroughARun) {
  // Each frame of one run at one width: the same length, the bar and the
  // counts in the same columns, from the first byte to the last.
  const uint64_t total = 700 * kMiB + 123;
  const std::string first = RenderProgress("unpacking", 0, total, 0, 100);
  for (uint64_t done = 0; done <= total; done += total / 37) {
    for (const double rate : {0.0, 900.0, 3.5 * kMiB, 2e12}) {
      const std::string line = RenderProgress("unpacking", done, total, rate, 100);
      SCOPED_TRACE(line);
      EXPECT_EQ(line.size(), first.size());
      EXPECT_EQ(line.find('['), first.find('['));
      EXPECT_EQ(line.find(']'), first.find(']'));
      EXPECT_EQ(line.find(" of "), first.find(" of "));
    }
  }
}

TEST(ProgressText, LinesOfATotalNotKnown) {
  const struct {
    uint64_t done;
    std::optional<uint64_t> files;
    std::optional<seconds> took;
    const char* line;
  } cases[] = {
      {0, std::nullopt, std::nullopt, "packing       0 B         --/s"},
      {0, 0, std::nullopt, "packing       0 B        0 files         --/s"},
      {5000, 1, std::nullopt, "packing  4.88 KiB        1 file          --/s"},
      {3 * kMiB, 20000, seconds(75), "packing  3.00 MiB    20000 files   1.00 MiB/s  done in 1:15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const double rate = c.took ? static_cast<double>(kMiB) : 0;
    EXPECT_EQ(RenderProgress("packing", c.done, 0, rate, 120, c.took, c.files), c.line);
  }
  // Cut at the width, as the known total's line is.
  EXPECT_EQ(RenderProgress("packing", 3 * kMiB, 0, 0, 12, std::nullopt, 7), "packing  3.0");
}

}  // namespace
