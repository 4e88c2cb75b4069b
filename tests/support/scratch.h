// The tests' scratch kit, one for every test and the fuzz targets: private
// scratch folders, whole-file reads and writes, snapshots of trees, the
// capture of standard error, the process's open descriptors and a Codec
// bound through Init. Header-only and free of GoogleTest, so that the fuzz
// targets use it too; a scratch step the file system refuses stops the
// program, naming it. Portable, but for what only POSIX can tell (open
// descriptors, standard error, which a Windows message box never reaches).
//
// The Windows tests that check the backend against the system itself have
// the same operations under the same names in win_scratch.h (namespace
// win32), which call the Win32 API directly.
#ifndef ROTPACK_TESTS_SUPPORT_SCRATCH_H
#define ROTPACK_TESTS_SUPPORT_SCRATCH_H

#include <rotpack/rotpack.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace rotpack::testing {

namespace fs = std::filesystem;

// Scratch helpers cannot go on once the file system refuses them.
[[noreturn]] inline void ScratchFailure(const char* what) {
  fprintf(stderr, "scratch: %s failed\n", what);
  fflush(stderr);
  abort();
}

// A fresh directory below the system's temporary directory, which only
// this user can enter (on POSIX); the caller removes it (RemoveTree).
inline fs::path MakePrivateDirectory(const char* prefix) {
#if !defined(_WIN32)
  std::string pattern = (fs::temp_directory_path() / prefix).string() + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) ScratchFailure("mkdtemp");
  return pattern;
#else
  static std::atomic<unsigned> serial{0};
  std::random_device random;
  for (;;) {
    std::ostringstream name;
    name << prefix << "-" << std::hex << random() << "-" << serial++;
    const fs::path path = fs::temp_directory_path() / name.str();
    std::error_code error;
    if (fs::create_directory(path, error)) return path;
    if (error) ScratchFailure("making a scratch directory");
  }
#endif
}

// Everything below root (and root) made writable again, so that a test's
// read-only folder can be removed.
inline void MakeEverythingWritable(const fs::path& root) {
  std::error_code error;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, error);
  if (!fs::is_directory(fs::symlink_status(root, error))) return;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_symlink(error)) continue;
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
}

// Removes path and everything below it, whatever its permissions.
inline void RemoveTree(const fs::path& path) {
  MakeEverythingWritable(path);
  std::error_code error;
  fs::remove_all(path, error);
  if (error) ScratchFailure("removing a scratch tree");
}

// A private scratch directory, removed with everything below it when the
// object goes.
class ScratchDir {
 public:
  explicit ScratchDir(const char* prefix = "rotpack-scratch")
      : path(MakePrivateDirectory(prefix)) {}
  ~ScratchDir() {
    MakeEverythingWritable(path);
    std::error_code error;
    fs::remove_all(path, error);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& Path() const { return path; }
  fs::path operator/(const std::string& relative) const { return path / relative; }

 private:
  fs::path path;
};

// A path as the library takes it: every separator a backslash.
inline std::string Lib(const fs::path& path) {
  std::string text = path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

inline void WriteFile(const fs::path& path, const void* bytes, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  if (!out) ScratchFailure("writing a scratch file");
}

inline void WriteFile(const fs::path& path, const std::string& content) {
  WriteFile(path, content.data(), content.size());
}

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every entry below root by relative path ('/'-separated): a file's content,
// or nullopt for a directory; a symbolic link is "<link>", never followed.
using Tree = std::map<std::string, std::optional<std::string>>;

// Everything below root (not root itself); empty when root is no directory.
inline Tree Snapshot(const fs::path& root) {
  Tree tree;
  std::error_code error;
  if (!fs::is_directory(root, error)) return tree;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string relative = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink()) {
      tree[relative] = "<link>";
    } else if (it->is_directory()) {
      tree[relative] = std::nullopt;
    } else {
      tree[relative] = ReadFile(it->path());
    }
  }
  if (error) ScratchFailure("walking a scratch tree");
  return tree;
}

// Its paths, one a line, with the sizes of files.
inline std::string Describe(const Tree& tree) {
  std::ostringstream out;
  out << "{";
  for (const auto& [path, content] : tree) {
    out << "\n  " << path;
    if (content) {
      out << " (" << content->size() << " bytes)";
    } else {
      out << "/";
    }
  }
  out << "\n}";
  return out.str();
}

// What differs between two trees, path by path; empty when they are equal.
inline std::string TreeDifference(const Tree& expected, const Tree& actual) {
  std::string out;
  auto describe = [](const std::optional<std::string>& entry) {
    return entry ? "a file of " + std::to_string(entry->size()) + " bytes"
                 : std::string("a folder");
  };
  for (const auto& [path, entry] : expected) {
    const auto it = actual.find(path);
    if (it == actual.end()) {
      out += "missing " + path + "; ";
    } else if (it->second != entry) {
      out += path + " is " + describe(it->second) + " instead of " + describe(entry) +
             (it->second && entry && it->second->size() == entry->size() ? " (other bytes)" : "") +
             "; ";
    }
  }
  for (const auto& [path, entry] : actual) {
    if (expected.count(path) == 0) out += "unexpected " + path + " (" + describe(entry) + "); ";
  }
  return out;
}

// Makes every folder and file of tree below root (making root too).
inline void MakeTree(const fs::path& root, const Tree& tree) {
  fs::create_directories(root);
  for (const auto& [relative, content] : tree) {
    const fs::path path = root / relative;
    if (content) {
      fs::create_directories(path.parent_path());
      WriteFile(path, *content);
    } else {
      fs::create_directories(path);
    }
  }
}

// Names directly in dir, each with whether it is a directory.
inline std::map<std::string, bool> ListDirectory(const fs::path& dir) {
  std::map<std::string, bool> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names[entry.path().filename().string()] = entry.is_directory();
  }
  return names;
}

// The names directly in a directory, sorted; none when it cannot be read.
inline std::vector<std::string> Entries(const fs::path& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (auto it = fs::directory_iterator(directory, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// How many entries the folder at path lists (such as /proc/self/fd, this
// process's open descriptors, or /proc/self/task, its threads); -1 when it
// cannot be read.
inline int CountEntries(const fs::path& path) {
  int count = 0;
  std::error_code error;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    ++count;
  }
  return error ? -1 : count;
}

// Open descriptors of this process (the count includes the one that reads
// the list, on every call alike); 0 where the system does not tell.
inline int OpenDescriptorCount() {
#if !defined(_WIN32)
  return CountEntries("/proc/self/fd");
#else
  return 0;
#endif
}

// Sends what is written to standard error into a temporary file until Text
// (or Finish), which gives it back. On Windows the library's message is a
// message box, which no capture sees: nothing is captured, and Text gives
// no value.
class StandardErrorCapture {
 public:
  StandardErrorCapture() {
#if !defined(_WIN32)
    fflush(stderr);
    saved = dup(STDERR_FILENO);
    file = tmpfile();
    if (saved < 0 || file == nullptr || dup2(fileno(file), STDERR_FILENO) < 0) {
      ScratchFailure("capturing standard error");
    }
#endif
  }
  ~StandardErrorCapture() { Text(); }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  // Ends the capture (once) and gives what arrived.
  std::optional<std::string> Text() {
#if !defined(_WIN32)
    if (file == nullptr) return text;
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    rewind(file);
    std::string collected;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) collected.append(chunk, got);
    fclose(file);
    file = nullptr;
    text = std::move(collected);
#endif
    return text;
  }
  // As Text, empty where nothing can be captured.
  std::string Finish() { return Text().value_or(std::string()); }

 private:
#if !defined(_WIN32)
  int saved = -1;
  FILE* file = nullptr;
#endif
  std::optional<std::string> text;
};

// A Codec's archive face bound by Init to a new buffer and to the given
// rotator (the Codec's own when rotatorSource is null); dropped and released
// on destruction.
class BoundCodec {
 public:
  explicit BoundCodec(IBase* rotatorSource = nullptr) {
    void* out = nullptr;
    if (!CreateInstance(CLSID_BYTE_BUFFER, IID_MAIN, &out)) ScratchFailure("CreateInstance buffer");
    buffer = static_cast<IByteBuffer*>(out);
    if (!CreateInstance(CLSID_CODEC, IID_ARCHIVE_CODEC, &out)) {
      ScratchFailure("CreateInstance codec");
    }
    codec = static_cast<IArchiveCodec*>(out);
    if (!codec->Init(buffer, rotatorSource != nullptr ? rotatorSource : codec)) {
      ScratchFailure("Init");
    }
  }
  ~BoundCodec() {
    codec->Init(nullptr, nullptr);
    codec->Release();
    buffer->Release();
  }
  BoundCodec(const BoundCodec&) = delete;
  BoundCodec& operator=(const BoundCodec&) = delete;

  IArchiveCodec* operator->() const { return codec; }
  IArchiveCodec* get() const { return codec; }

 private:
  IByteBuffer* buffer = nullptr;
  IArchiveCodec* codec = nullptr;
};

// count bytes that look random, the same for the same seed.
inline std::string Noise(size_t count, uint32_t seed) {
  std::string out(count, '\0');
  for (auto& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return out;
}

// Older names of the same things, kept for tests written against them.
inline void WriteWholeFile(const fs::path& path, const void* bytes, size_t size) {
  WriteFile(path, bytes, size);
}
inline void WriteWholeFile(const fs::path& path, const std::string& content) {
  WriteFile(path, content);
}
inline std::string ReadWholeFile(const fs::path& path) { return ReadFile(path); }
using MessageCapture = StandardErrorCapture;

}  // namespace rotpack::testing

#endif
