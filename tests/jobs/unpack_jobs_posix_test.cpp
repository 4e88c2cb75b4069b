// Unpacking with more threads on POSIX: no thread outlives the call, a disk
// that fills up or a device that goes away leaves only whole files told as
// unpacked (and, with a full disk, what one thread leaves), a large file
// streamed over a link or a file replaces it without writing through it, the
// write-back of a streamed file never outlasts its descriptor, and the syncs
// begun while files are made neither stand in for the one at the end nor
// hide a failure.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix_calls.h"

#include "support/archive_scratch.h"
#include "support/fault_seam.h"
#include "support/scratch.h"
#include "support/unpack_recorder.h"

using rotpack::ReadOutcome;
using rotpack::testing::ArchiveSession;
using rotpack::testing::CountEntries;
using rotpack::testing::MakeTree;
using rotpack::testing::Noise;
using rotpack::testing::ReadFile;
using rotpack::testing::RotatorKind;
using rotpack::testing::ScratchDir;
using rotpack::testing::Snapshot;
using rotpack::testing::Tree;
using rotpack::testing::UnpackRecorder;
using rotpack::testing::UnpackWithJobs;
using rotpack::testing::WriteFile;
namespace fault = rotpack::platform::fault;
namespace fs = std::filesystem;
using rotpack::platform::systemCalls;

namespace {

const std::string kPassword = "threads on posix";

// A prefix and a number (built in two steps: GCC 12 warns falsely about
// a literal added to a temporary string in optimised builds).
std::string Numbered(const char* prefix, uint64_t number) {
  std::string text(prefix);
  text += std::to_string(number);
  return text;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Small files in several folders, one streamed file among them.
Tree SourceTree() {
  Tree tree;
  for (int folder = 0; folder < 6; ++folder) {
    const std::string name = Numbered("d", folder);
    tree[name] = std::nullopt;
    for (int file = 0; file < 40; ++file) {
      tree[name + Numbered("/f", file)] = Noise(200 + 97 * file, folder * 50 + file);
    }
  }
  tree["d3/large"] = Noise((9u << 20) + 11, 99);
  return tree;
}

class UnpackJobsPosix : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeTree(source, SourceTree());
    ArchiveSession session(RotatorKind::Own);
    ASSERT_EQ(session.Pack(source, archive, kPassword), 1);
  }

  ScratchDir scratch;
  const fs::path source = scratch / "source";
  const fs::path archive = scratch / "archive.rp";
  const fs::path target = scratch / "out";
};

TEST_F(UnpackJobsPosix, NoThreadOutlivesTheCall) {
  // A first unpack, so that a runtime's own helper thread (a sanitizer's,
  // started with the first thread) is there before counting.
  UnpackWithJobs(archive, target, kPassword, 2, nullptr, true);
  const int before = CountEntries("/proc/self/task");
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "whole");
    if (damaged) fs::resize_file(archive, fs::file_size(archive) / 2);
    for (const uint64_t stopAt : {uint64_t{0}, uint64_t{1} << 20}) {
      fs::remove_all(target);
      UnpackRecorder recorder;
      recorder.cancelAfterBytes = stopAt;
      UnpackWithJobs(archive, target, kPassword, 8, &recorder, true);
      EXPECT_EQ(CountEntries("/proc/self/task"), before);
    }
  }
}

// Runs an unpack with jobs threads in a child whose files cannot grow past
// limit bytes (as on a full disk); gives what its observer heard.
std::string UnpackOnFullDisk(const fs::path& archive, const fs::path& target, unsigned jobs,
                             rlim_t limit) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "no pipe";
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    signal(SIGXFSZ, SIG_IGN);
    rlimit bounds{};
    getrlimit(RLIMIT_FSIZE, &bounds);
    bounds.rlim_cur = limit;
    if (setrlimit(RLIMIT_FSIZE, &bounds) != 0) _exit(100);
    UnpackRecorder recorder;
    const auto run = UnpackWithJobs(archive, target, kPassword, jobs, &recorder, true);
    std::string heard = Joined(recorder.events) + Numbered("result ", run.result) + "\n";
    // A pipe is no file: the limit does not hold it back.
    const bool sent =
        write(pipeEnds[1], heard.data(), heard.size()) == static_cast<ssize_t>(heard.size());
    _exit(sent ? 0 : 101);
  }
  close(pipeEnds[1]);
  std::string heard;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(pipeEnds[0], chunk, sizeof chunk);
    if (got <= 0) break;
    heard.append(chunk, static_cast<size_t>(got));
  }
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) heard += "child failed";
  return heard;
}

// Going on past files that do not fit (the tool's way), more threads leave
// what one leaves and tell the same.
TEST_F(UnpackJobsPosix, FullDiskLeavesWhatOneThreadLeaves) {
  for (const rlim_t limit :
       {rlim_t{0}, rlim_t{1000}, rlim_t{3000}, rlim_t{70000}, rlim_t{5u << 20}}) {
    SCOPED_TRACE(Numbered("limit ", limit));
    fs::remove_all(target);
    const std::string one = UnpackOnFullDisk(archive, target, 1, limit);
    const Tree oneTree = Snapshot(target);
    fs::remove_all(target);
    const std::string more = UnpackOnFullDisk(archive, target, 4, limit);
    EXPECT_EQ(more, one);
    EXPECT_TRUE(Snapshot(target) == oneTree);
    EXPECT_NE(one.find("result 0"), std::string::npos);
  }
}

// A device gone from the Nth write, or the Nth open, on: whatever is told
// as unpacked is whole, nothing temporary is left, nothing stays open.
TEST_F(UnpackJobsPosix, FailingCallsLeaveOnlyWholeFilesTold) {
  const Tree expected = SourceTree();
  for (const fault::CallKind kind : {fault::CallKind::Write, fault::CallKind::Open,
                                     fault::CallKind::Close, fault::CallKind::Rename}) {
    for (const uint64_t nth : {uint64_t{1}, uint64_t{7}, uint64_t{60}, uint64_t{200}}) {
      for (const bool over : {false, true}) {
        SCOPED_TRACE(Numbered("call kind ", static_cast<int>(kind)) + ", from call " +
                     std::to_string(nth) + (over ? ", over an older tree" : ""));
        fs::remove_all(target);
        if (over) {
          MakeTree(target, expected);
          for (const auto& [path, content] : expected) {
            if (content) WriteFile(target / path, "old");
          }
        }
        UnpackRecorder recorder;
        uint8_t result = 0;
        {
          fault::ArmedScope armed(kind, nth, EIO, true);
          result = UnpackWithJobs(archive, target, kPassword, 4, &recorder, true).result;
        }
        const bool failedAny = fault::Failed() > 0;
        const Tree unpacked = Snapshot(target);
        EXPECT_EQ(result, failedAny ? 0 : 1);
        for (const std::string& told : recorder.unpacked) {
          std::string path = told;
          std::replace(path.begin(), path.end(), '\\', '/');
          ASSERT_TRUE(unpacked.count(path)) << path;
          EXPECT_EQ(unpacked.at(path), expected.at(path)) << path;
        }
        for (const auto& [path, content] : unpacked) {
          EXPECT_EQ(path.find(".rotpack-"), std::string::npos) << "left behind: " << path;
          if (!content) continue;
          // Anything else is the old file, or the start of the new one.
          const std::string& whole = *expected.at(path);
          EXPECT_TRUE(*content == "old" || whole.compare(0, content->size(), *content) == 0)
              << path;
        }
      }
    }
  }
}

// A large file, streamed by the caller's thread, replaces a link standing
// at its name without writing through it; cut short, it leaves the file it
// would have replaced whole.
TEST_F(UnpackJobsPosix, StreamedFileReplacesLinksAndKeepsWhatACutWouldReplace) {
  const fs::path outside = scratch / "outside";
  WriteFile(outside, "untouched");
  fs::create_directories(target / "d3");
  fs::create_symlink(outside, target / "d3" / "large");
  UnpackRecorder recorder;
  EXPECT_EQ(UnpackWithJobs(archive, target, kPassword, 4, &recorder).result, 1);
  EXPECT_EQ(ReadFile(outside), "untouched");
  EXPECT_FALSE(fs::is_symlink(target / "d3" / "large"));
  EXPECT_EQ(ReadFile(target / "d3" / "large"), *SourceTree().at("d3/large"));

  // Cut inside the large file.
  WriteFile(target / "d3" / "large", "precious");
  const uintmax_t whole = fs::file_size(archive);
  fs::resize_file(archive, whole - (4u << 20));
  UnpackRecorder cut;
  EXPECT_EQ(UnpackWithJobs(archive, target, kPassword, 4, &cut).result, 0);
  EXPECT_EQ(ReadFile(target / "d3" / "large"), "precious");
  for (const auto& entry : fs::directory_iterator(target / "d3")) {
    EXPECT_EQ(entry.path().filename().string().find(".rotpack-"), std::string::npos);
  }
}

// The calls on descriptors, in the order they were made, with the thread
// that made each; a write-back range is told when it begins and when it
// ends.
struct DescriptorCall {
  enum class Kind { Write, RangeBegins, RangeEnds, Close } kind;
  int descriptor;
  uint64_t offset;
  uint64_t count;
  std::thread::id thread;
};
std::mutex descriptorCallsMutex;
std::vector<DescriptorCall> descriptorCalls;

void RecordCall(DescriptorCall::Kind kind, int descriptor, uint64_t offset = 0,
                uint64_t count = 0) {
  std::lock_guard<std::mutex> hold(descriptorCallsMutex);
  descriptorCalls.push_back({kind, descriptor, offset, count, std::this_thread::get_id()});
}

// Each write-back range is started, and is still being started when the
// file is closed, unless the close waits for it: a write-back begun on a
// descriptor once closed would reach whatever file the number is given to
// next.
TEST(StreamedWriteBack, EveryRangeEndsBeforeItsFileIsClosed) {
  ScratchDir scratch;
  const std::string big = Noise((20u << 20) + 5, 7);
  MakeTree(scratch / "source", {{"big", big}});
  ArchiveSession session(RotatorKind::Own);
  ASSERT_EQ(session.Pack(scratch / "source", scratch / "a.rp", kPassword), 1);

  struct Case {
    unsigned jobs;
    uint64_t stopAt;  // bytes read before the observer asks to stop; 0: never
  };
  for (const Case& c : {Case{1, 0}, Case{4, 0}, Case{4, 13u << 20}}) {
    SCOPED_TRACE(Numbered("jobs ", c.jobs) + Numbered(", stop at ", c.stopAt));
    const fs::path target = scratch / "out";
    fs::remove_all(target);
    descriptorCalls.clear();
    systemCalls.Write.Swap([](int descriptor, const void* bytes, size_t count) {
      RecordCall(DescriptorCall::Kind::Write, descriptor);
      return systemCalls.Write.System()(descriptor, bytes, count);
    });
    systemCalls.SyncFileRange.Swap([](int descriptor, off_t offset, off_t count, unsigned flags) {
      RecordCall(DescriptorCall::Kind::RangeBegins, descriptor, static_cast<uint64_t>(offset),
                 static_cast<uint64_t>(count));
      // Long enough for a close that does not wait to come first.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const int result = systemCalls.SyncFileRange.System()(descriptor, offset, count, flags);
      RecordCall(DescriptorCall::Kind::RangeEnds, descriptor);
      return result;
    });
    systemCalls.Close.Swap([](int descriptor) {
      RecordCall(DescriptorCall::Kind::Close, descriptor);
      return systemCalls.Close.System()(descriptor);
    });
    UnpackRecorder recorder;
    recorder.cancelAfterBytes = c.stopAt;
    const uint8_t result =
        UnpackWithJobs(scratch / "a.rp", target, kPassword, c.jobs, &recorder, true).result;
    systemCalls.Write.Restore();
    systemCalls.SyncFileRange.Restore();
    systemCalls.Close.Restore();

    if (c.stopAt == 0) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(ReadFile(target / "big"), big);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_FALSE(fs::exists(target / "big"));
    }
    // Ranges of the one file, from its start, one after another.
    int descriptor = -1;
    uint64_t next = 0;
    size_t ranges = 0;
    bool out = false;
    for (const DescriptorCall& call : descriptorCalls) {
      if (call.kind == DescriptorCall::Kind::RangeBegins) {
        if (descriptor < 0) descriptor = call.descriptor;
        EXPECT_EQ(call.descriptor, descriptor);
        EXPECT_EQ(call.offset, next);
        next = call.offset + call.count;
        ++ranges;
        out = true;
      } else if (call.kind == DescriptorCall::Kind::RangeEnds) {
        out = false;
      } else if (call.kind == DescriptorCall::Kind::Close && call.descriptor == descriptor) {
        EXPECT_FALSE(out) << "closed while its write-back was being started";
        descriptor = -1;
      }
    }
    EXPECT_GE(ranges, c.stopAt == 0 ? 2u : 1u);
    if (c.stopAt == 0) {
      EXPECT_GE(next, 16u << 20);
    }
    // With threads, the thread that writes the file never waits to start
    // its write-back; alone, it starts it between its writes.
    int file = -1;
    for (const DescriptorCall& call : descriptorCalls) {
      if (call.kind == DescriptorCall::Kind::RangeBegins) file = call.descriptor;
    }
    for (const DescriptorCall& write : descriptorCalls) {
      if (write.kind != DescriptorCall::Kind::Write || write.descriptor != file) continue;
      for (const DescriptorCall& range : descriptorCalls) {
        if (range.kind != DescriptorCall::Kind::RangeBegins) continue;
        EXPECT_EQ(range.thread == write.thread, c.jobs == 1);
      }
      break;
    }
  }
}

// The calls that make files appear and that sync the file system, in order.
struct SyncCall {
  enum class Kind { Link, Rename, Syncfs } kind;
  bool failed = false;
};
std::mutex syncCallsMutex;
std::vector<SyncCall> syncCalls;
int failingSyncfs = 0;  // the syncfs call (1 the first, -1 the last) that fails; 0: none
int syncfsCalls = 0;

void RecordSync(SyncCall::Kind kind, bool failed = false) {
  std::lock_guard<std::mutex> hold(syncCallsMutex);
  syncCalls.push_back({kind, failed});
}

// Small files enough that syncs of the file system begin while the rest is
// made (with threads): what a sync there writes is on the disk only if that
// sync succeeded, and only the last sync, once every file is in its place,
// lets the unpack succeed.
TEST(SyncAhead, TheLastSyncFollowsEveryFileAndAnyFailedSyncIsTold) {
  ScratchDir scratch;
  Tree tree;
  for (int folder = 0; folder < 4; ++folder) {
    tree[Numbered("d", folder)] = std::nullopt;
    for (int file = 0; file < 75; ++file) {
      tree[Numbered("d", folder) + Numbered("/f", file)] =
          Noise(12288 + 31 * file, folder * 1000 + file);
    }
  }
  MakeTree(scratch / "source", tree);
  ArchiveSession session(RotatorKind::Own);
  ASSERT_EQ(session.Pack(scratch / "source", scratch / "a.rp", kPassword), 1);

  struct Case {
    const char* what;
    unsigned jobs;
    int failing;
    bool over;  // unpacked over the tree unpacked before: every file replaced
  };
  const Case cases[] = {
      {"threads, all syncs succeed", 4, 0, false},
      {"threads, a sync begun while files were made fails", 4, 1, false},
      {"threads, the last sync fails", 4, -1, false},
      {"threads, over an unpacked tree", 4, 0, true},
      {"one thread", 1, 0, false},
      {"one thread, the sync fails", 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = scratch / "out";
    if (!c.over) fs::remove_all(target);
    syncCalls.clear();
    syncfsCalls = 0;
    failingSyncfs = c.failing;
    // Failing "the last" fails every sync, so that one begun ahead cannot
    // have told it. Only the order and the results matter here: the syncs
    // themselves (and a replacement's before its rename) are left out, which
    // keeps the test fast on a busy disk.
    systemCalls.Syncfs.Swap([](int) {
      int call;
      {
        std::lock_guard<std::mutex> hold(syncCallsMutex);
        call = ++syncfsCalls;
      }
      const bool fail = failingSyncfs == call || failingSyncfs < 0;
      RecordSync(SyncCall::Kind::Syncfs, fail);
      errno = fail ? EIO : 0;
      return fail ? -1 : 0;
    });
    systemCalls.Fdatasync.Swap([](int) { return 0; });
    systemCalls.Linkat.Swap(
        [](int fromFolder, const char* from, int toFolder, const char* to, int flags) {
          const int result = systemCalls.Linkat.System()(fromFolder, from, toFolder, to, flags);
          // A link that finds the name taken places nothing: the file is
          // then linked beside under a hidden name and renamed over, and
          // only the rename places it.
          if (result == 0 && to[0] != '.') RecordSync(SyncCall::Kind::Link);
          return result;
        });
    systemCalls.Renameat.Swap([](int fromFolder, const char* from, int toFolder, const char* to) {
      const int result = systemCalls.Renameat.System()(fromFolder, from, toFolder, to);
      if (result == 0) RecordSync(SyncCall::Kind::Rename);
      return result;
    });
    const auto run = UnpackWithJobs(scratch / "a.rp", target, kPassword, c.jobs, nullptr);
    systemCalls.Syncfs.Restore();
    systemCalls.Fdatasync.Restore();
    systemCalls.Linkat.Restore();
    systemCalls.Renameat.Restore();

    const bool fails = c.failing != 0;
    EXPECT_EQ(run.result, fails ? 0 : 1);
    EXPECT_EQ(run.outcome.notSynced, fails);
    EXPECT_EQ(run.outcome.read, ReadOutcome::Done);
    EXPECT_EQ(Snapshot(target), tree);
    // Every file is in its place before the last sync begins.
    size_t lastPlaced = 0;
    size_t placed = 0;
    size_t syncs = 0;
    for (size_t i = 0; i < syncCalls.size(); ++i) {
      if (syncCalls[i].kind == SyncCall::Kind::Syncfs) {
        ++syncs;
      } else {
        ++placed;
        lastPlaced = i;
      }
    }
    EXPECT_EQ(placed, 300u);
    ASSERT_FALSE(syncCalls.empty());
    EXPECT_EQ(syncCalls.back().kind, SyncCall::Kind::Syncfs);
    EXPECT_LT(lastPlaced, syncCalls.size() - 1);
    // With threads the disk is given the first files while the rest is
    // made; the caller's thread alone syncs once, at the end.
    if (c.jobs == 1) {
      EXPECT_EQ(syncs, 1u);
    } else {
      EXPECT_GE(syncs, 2u);
    }
  }
}

}  // namespace
