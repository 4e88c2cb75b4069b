// What the kernel charges for one new small file, made each way an unpack
// could make it, with nothing of the library in between: the floor under
// the unpack rows of many small files. Each of 200,000 iterations makes one
// file of 1 KiB, 1,000 to a folder, as bench/compare's 200,000-file set is
// laid out:
//   named:          created under its name (O_CREAT | O_EXCL), written, closed
//   unnamed_linked: created unnamed (O_TMPFILE), written, linked in, closed
//   renamed:        created under a temporary name, written, closed, renamed
// Only the last two never show a short file under its name. The files are
// made below $ROTPACK_BENCH_DIR (default /tmp) and removed after each run;
// ext4 without a journal passes over recently freed inodes, so compare
// methods by alternating runs (--benchmark_repetitions), not one after the
// other.
#include <benchmark/benchmark.h>

#if defined(__linux__)
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

enum Method { kNamed = 0, kUnnamedLinked = 1, kRenamed = 2 };
constexpr int kFilesPerFolder = 1000;

std::string ScratchRoot() {
  const char* base = getenv("ROTPACK_BENCH_DIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/new-file-bench-XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  return mkdtemp(path.data()) != nullptr ? std::string(path.data()) : std::string();
}

void RemoveAll(int root, int folders) {
  for (int d = 0; d < folders; ++d) {
    char folder[32];
    snprintf(folder, sizeof folder, "m%04d", d);
    const int descriptor = openat(root, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) continue;
    for (int f = 0; f < kFilesPerFolder; ++f) {
      char name[32];
      snprintf(name, sizeof name, "f%04d.dat", f);
      unlinkat(descriptor, name, 0);
    }
    close(descriptor);
    unlinkat(root, folder, AT_REMOVEDIR);
  }
}

void NewFile(benchmark::State& state) {
  const Method method = static_cast<Method>(state.range(0));
  const std::string rootPath = ScratchRoot();
  const int root =
      rootPath.empty() ? -1 : open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    state.SkipWithError("no scratch folder");
    return;
  }
  char data[1024];
  memset(data, 'x', sizeof data);
  int folders = 0;
  int folder = -1;
  int inFolder = kFilesPerFolder;
  bool failed = false;
  for (auto _ : state) {
    if (inFolder == kFilesPerFolder) {
      if (folder >= 0) close(folder);
      char folderName[32];
      snprintf(folderName, sizeof folderName, "m%04d", folders++);
      mkdirat(root, folderName, 0755);
      folder = openat(root, folderName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      inFolder = 0;
    }
    char name[32];
    snprintf(name, sizeof name, "f%04d.dat", inFolder++);
    int file = -1;
    bool ok = true;
    if (method == kNamed) {
      file = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      ok = file >= 0 && write(file, data, sizeof data) == static_cast<ssize_t>(sizeof data);
    } else if (method == kUnnamedLinked) {
      file = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
      ok = file >= 0 && write(file, data, sizeof data) == static_cast<ssize_t>(sizeof data) &&
           linkat(file, "", folder, name, AT_EMPTY_PATH) == 0;
    } else {
      char temporary[48];
      snprintf(temporary, sizeof temporary, ".%s.tmp", name);
      file = openat(folder, temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      ok = file >= 0 && write(file, data, sizeof data) == static_cast<ssize_t>(sizeof data);
      if (file >= 0) close(file);
      file = -1;
      ok = ok && renameat(folder, temporary, folder, name) == 0;
    }
    if (file >= 0) close(file);
    if (!ok) {
      failed = true;
      break;
    }
  }
  if (folder >= 0) close(folder);
  if (failed) state.SkipWithError("a file could not be made");
  state.SetItemsProcessed(state.iterations());
  RemoveAll(root, folders);
  close(root);
  rmdir(rootPath.c_str());
}

BENCHMARK(NewFile)
    ->ArgName("method")
    ->Arg(kNamed)
    ->Arg(kUnnamedLinked)
    ->Arg(kRenamed)
    ->Iterations(200000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
#endif
