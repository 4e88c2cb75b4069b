// The engine gives at any thread count what it gives on one: runs a test's
// work at jobs 1 and again at each larger count, and expects each outcome to
// be the first. Any archive test can wrap its work in it.
#ifndef ROTPACK_TESTS_SUPPORT_SAME_AS_ONE_THREAD_H
#define ROTPACK_TESTS_SUPPORT_SAME_AS_ONE_THREAD_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace rotpack::testing {

// Counts above one that reach the engine's edges: two threads, an odd
// count, more threads than most tests have files.
inline constexpr std::initializer_list<unsigned> kMoreJobs = {2, 3, 8};

// run(jobs) does the work and gives its outcome; expectSame(more, one)
// checks an outcome at more jobs against the one of one thread. Gives the
// outcome of one thread.
template <typename Run, typename ExpectSame>
auto ExpectSameAsOneThread(Run&& run, ExpectSame&& expectSame,
                           std::initializer_list<unsigned> jobs = kMoreJobs) {
  const auto one = run(1u);
  for (const unsigned count : jobs) {
    std::string trace = "jobs ";
    trace += std::to_string(count);
    SCOPED_TRACE(trace);
    const auto more = run(count);
    expectSame(more, one);
  }
  return one;
}

// As above, for outcomes that compare with ==.
template <typename Run>
auto ExpectSameAsOneThread(Run&& run, std::initializer_list<unsigned> jobs = kMoreJobs) {
  return ExpectSameAsOneThread(
      run,
      [](const auto& more, const auto& one) { EXPECT_TRUE(more == one) << "not as on one thread"; },
      jobs);
}

}  // namespace rotpack::testing

#endif
