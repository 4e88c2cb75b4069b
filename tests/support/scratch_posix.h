// Scratch directories and trees for the POSIX tests and the fuzz targets:
// private temporary directories, whole-file reads and writes, snapshots of a
// tree, the process's open descriptors, and a Codec bound through Init.
// Header-only, and not for Windows builds.
#ifndef ROTPACK_TESTS_SUPPORT_SCRATCH_POSIX_H
#define ROTPACK_TESTS_SUPPORT_SCRATCH_POSIX_H

#include <rotpack/rotpack.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>

namespace rotpack::testing {

// Scratch helpers cannot go on once the file system refuses them.
[[noreturn]] inline void ScratchFailure(const char* what) {
  fprintf(stderr, "scratch: %s failed\n", what);
  fflush(stderr);
  abort();
}

// A fresh directory below the system's temporary directory.
inline std::filesystem::path MakePrivateDirectory(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) ScratchFailure("mkdtemp");
  return pattern;
}

inline void WriteWholeFile(const std::filesystem::path& path, const void* bytes, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  if (!out) ScratchFailure("writing a scratch file");
}

inline void WriteWholeFile(const std::filesystem::path& path, const std::string& content) {
  WriteWholeFile(path, content.data(), content.size());
}

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every entry below root by relative path ('/'-separated): a file's content,
// or nullopt for a directory. Symbolic links are not followed.
using Tree = std::map<std::string, std::optional<std::string>>;

inline Tree Snapshot(const std::filesystem::path& root) {
  Tree tree;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string relative = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink()) {
      tree[relative] = "<link>";
    } else if (it->is_directory()) {
      tree[relative] = std::nullopt;
    } else {
      tree[relative] = ReadWholeFile(it->path());
    }
  }
  if (error) ScratchFailure("walking a scratch tree");
  return tree;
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

// Makes the tree below root (which must exist).
inline void MakeTree(const std::filesystem::path& root, const Tree& tree) {
  for (const auto& [relative, content] : tree) {
    const std::filesystem::path path = root / relative;
    if (content) {
      std::filesystem::create_directories(path.parent_path());
      WriteWholeFile(path, *content);
    } else {
      std::filesystem::create_directories(path);
    }
  }
}

// Names directly in dir, each with whether it is a directory.
inline std::map<std::string, bool> ListDirectory(const std::filesystem::path& dir) {
  std::map<std::string, bool> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names[entry.path().filename().string()] = entry.is_directory();
  }
  return names;
}

inline void RemoveTree(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) ScratchFailure("removing a scratch tree");
}

// Open descriptors of this process (the count includes the one that reads
// the list, on every call alike).
inline int OpenDescriptorCount() {
  int count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return error ? -1 : count;
}

// Sends what is written to standard error into a temporary file until
// Finish, which gives it back and returns the text.
class StandardErrorCapture {
 public:
  StandardErrorCapture() {
    fflush(stderr);
    saved = dup(STDERR_FILENO);
    file = tmpfile();
    if (saved < 0 || file == nullptr || dup2(fileno(file), STDERR_FILENO) < 0) {
      ScratchFailure("capturing standard error");
    }
  }
  ~StandardErrorCapture() { Finish(); }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  const std::string& Finish() {
    if (file == nullptr) return text;
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    rewind(file);
    char chunk[512];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    fclose(file);
    file = nullptr;
    return text;
  }

 private:
  int saved = -1;
  FILE* file = nullptr;
  std::string text;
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
    if (!CreateInstance(CLSID_CODEC, IID_ARCHIVE_CODEC, &out))
      ScratchFailure("CreateInstance codec");
    codec = static_cast<IArchiveCodec*>(out);
    if (!codec->Init(buffer, rotatorSource != nullptr ? rotatorSource : codec))
      ScratchFailure("Init");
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

}  // namespace rotpack::testing

#endif
