// The tool's own look at the file system: what a path is, what a folder
// holds, reading a file, making and removing the folders the tool makes.
// os_files_posix.cpp and os_files_win32.cpp implement it. On Windows every
// call goes through the wide functions with a \\?\ path, so that nothing
// breaks where an absolute path reaches 260 characters (the C runtime's
// folder listing does, and lists the current folder instead).
#ifndef ROTPACK_TOOL_FILES_H
#define ROTPACK_TOOL_FILES_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace rotpack::tool::files {

enum class Kind {
  Missing,  // nothing stands at the path
  Folder,
  File,
  Other,    // a device, a FIFO, or (not followed) a link
  Unknown,  // it cannot be looked at: see Look::error
};

struct Look {
  Kind kind = Kind::Missing;
  // Bytes of a File.
  uint64_t size = 0;
  // Why it cannot be looked at, for Unknown.
  std::string error;
};

// followLinks: a link counts as what it leads to; otherwise as Other.
Look LookAt(const std::filesystem::path& path, bool followLinks = true);

// The names in folder, without "." and "..", in the system's order.
bool ListFolder(const std::filesystem::path& folder, std::vector<std::filesystem::path>* names,
                std::string* error);

// Whether two paths lead to the same file or folder.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

bool MakeFolder(const std::filesystem::path& folder, std::string* error);

// Removes a folder the tool made and everything in it; links in it are
// removed, never followed. False when something of it stays.
bool RemoveTree(const std::filesystem::path& folder);

// A file opened for reading, shared with other readers and writers.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // why: set to the reason when it cannot be opened ("held open by another
  // program", say).
  bool Open(const std::filesystem::path& path, std::string* why = nullptr);
  // Bytes read, 0 at the end, -1 on a failure.
  int64_t Read(void* buffer, size_t count);

 private:
  void* handle_ = nullptr;
};

// Why the file at path cannot be opened for reading now, or "" when it can.
std::string WhyUnreadable(const std::filesystem::path& path);

// Whether any file lies below root (links are not followed).
bool HoldsFiles(const std::filesystem::path& root);

// The bytes of every file below root (links are not followed).
uint64_t TotalFileBytes(const std::filesystem::path& root);

}  // namespace rotpack::tool::files

#endif
