// Folders listed ahead by few workers while the scan outruns them: the scan
// lists itself every folder no worker has begun, and never waits for one
// that none will reach. Here the one worker is held inside the listing of a
// folder while the scan asks for and takes thousands of others, as a pack of
// a wide tree on a busy machine does. Whatever waits, the scan and the
// worker go on once the held listing ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "archive/pack/folders_ahead.h"
#include "platform/posix_calls.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using rotpack::FoldersAhead;
using rotpack::ListedFolder;
using rotpack::platform::systemCalls;

// The folder whose listing the worker is held in, and the gate it waits at.
std::string heldFolder;
std::atomic<bool> workerHeld{false};
std::atomic<bool> gateOpen{false};

DIR* HeldOpendir(const char* path) {
  // Listed as "FOLDER/".
  const size_t length = heldFolder.size();
  if (strncmp(path, heldFolder.c_str(), length) == 0 &&
      (path[length] == '\0' || strcmp(path + length, "/") == 0)) {
    workerHeld = true;
    while (!gateOpen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return systemCalls.Opendir.System()(path);
}

// Many more folders than are listed ahead or queued at once.
constexpr int kFolders = 3000;

// The scan's part, in a process of its own that an alarm ends if it hangs;
// its exit status says how far it came.
int ScanWhileTheWorkerIsHeld(const fs::path& root) {
  alarm(10);
  FoldersAhead ahead;
  if (!ahead.Start(1)) return 2;
  heldFolder = (root / "held").string();
  systemCalls.Opendir.Swap(HeldOpendir);
  ListedFolder* held = ahead.Ahead((root / "held").c_str());
  std::vector<ListedFolder*> asked;
  auto ask = [&](int i) {
    asked.push_back(ahead.Ahead((root / ("d" + std::to_string(i))).c_str()));
    return asked.back() != nullptr;
  };
  // A sleeping worker is woken only once a few folders wait; it takes the
  // oldest, the held one.
  int i = 0;
  for (; i + 1 < static_cast<int>(FoldersAhead::kWakeAt); ++i) {
    if (!ask(i)) return 3;
  }
  while (!workerHeld) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (; i < kFolders; ++i) {
    if (!ask(i)) return 3;
  }
  // The gate opens a while after the scan began taking, whether or not it
  // got through: a scan that waits for the worker would wait for ever.
  std::thread opener([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    gateOpen = true;
  });
  for (ListedFolder* folder : asked) {
    const ListedFolder& listed = ahead.Take(folder);
    if (!listed.started || !listed.complete) return 4;
    ahead.Release(folder);
  }
  if (!ahead.Take(held).complete) return 5;
  ahead.Release(held);
  opener.join();
  return 0;
}

TEST(FoldersAhead, AScanThatOutrunsItsOneWorkerNeverWaitsForIt) {
  rotpack::testing::ScratchDir scratch("rotpack-folders-ahead");
  const fs::path root = scratch.Path();
  fs::create_directory(root / "held");
  for (int i = 0; i < kFolders; ++i) fs::create_directory(root / ("d" + std::to_string(i)));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(ScanWhileTheWorkerIsHeld(root));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
      << "the scan and the worker waited for each other";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
