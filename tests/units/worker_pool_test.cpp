#include "archive/threads/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace rotpack {
namespace {

struct CountingJob final : PoolJob {
  std::atomic<int>* ran = nullptr;
  DoneCount* done = nullptr;
  void Run() override {
    ran->fetch_add(1);
    done->Add();
  }
};

// More jobs than the queue holds: Submit waits for room instead of losing
// any, and every job has run once the count says so.
TEST(WorkerPool, RunsEveryJobOnceEvenWhenTheQueueFillsUp) {
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    std::atomic<int> ran{0};
    DoneCount done;
    std::vector<CountingJob> jobs(1000);
    WorkerPool pool(threads, 3);
    ASSERT_EQ(pool.Threads(), threads);
    for (CountingJob& job : jobs) {
      job.ran = &ran;
      job.done = &done;
      ASSERT_TRUE(pool.Submit(&job));
    }
    done.WaitFor(jobs.size());
    EXPECT_EQ(ran.load(), 1000);
  }
}

// The pool's end runs what is still queued: a result a job promised is
// never silently missing.
TEST(WorkerPool, EndingThePoolRunsTheQueuedJobs) {
  std::atomic<int> ran{0};
  DoneCount done;
  std::vector<CountingJob> jobs(64);
  {
    WorkerPool pool(2, 64);
    for (CountingJob& job : jobs) {
      job.ran = &ran;
      job.done = &done;
      ASSERT_TRUE(pool.Submit(&job));
    }
  }
  EXPECT_EQ(ran.load(), 64);
}

TEST(WorkerPool, WithoutThreadsNothingIsTaken) {
  WorkerPool pool(0, 8);
  EXPECT_EQ(pool.Threads(), 0u);
  std::atomic<int> ran{0};
  DoneCount done;
  CountingJob job;
  job.ran = &ran;
  job.done = &done;
  EXPECT_FALSE(pool.Submit(&job));
  EXPECT_EQ(ran.load(), 0);
}

}  // namespace
}  // namespace rotpack
