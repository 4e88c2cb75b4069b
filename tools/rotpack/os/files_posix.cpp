// POSIX side of the tool's file-system seam: the standard library's
// filesystem, which has no length limit of its own here.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "os/files.h"

namespace rotpack::tool::files {

namespace fs = std::filesystem;

Look LookAt(const fs::path& path, bool followLinks) {
  Look look;
  std::error_code error;
  const fs::file_status status =
      followLinks ? fs::status(path, error) : fs::symlink_status(path, error);
  // Also a path through a file, as the library would find it.
  if (status.type() == fs::file_type::not_found) return look;
  // A missing path may set error as well, so this test has to follow the one for not_found. What
  // is left is a path that may exist but cannot be looked at, for lack of permission, say.
  if (error) {
    look.kind = Kind::Unknown;
    look.error = error.message();
    return look;
  }
  if (fs::is_directory(status)) {
    look.kind = Kind::Folder;
  } else if (fs::is_regular_file(status)) {
    look.kind = Kind::File;
    look.size = fs::file_size(path, error);
    // The file can vanish or change between the two calls, so a failure here turns File back into
    // Unknown.
    if (error) {
      look.kind = Kind::Unknown;
      look.error = error.message();
      look.size = 0;
    }
  } else if (fs::exists(status)) {
    look.kind = Kind::Other;
  }
  return look;
}

bool ListFolder(const fs::path& folder, std::vector<fs::path>* names, std::string* error) {
  names->clear();
  std::error_code failure;
  fs::directory_iterator it(folder, failure);
  // One error code serves both the opening and each step, so either failure ends the loop. Names
  // read before a failed step stay in names although the result is false.
  for (; !failure && it != fs::directory_iterator(); it.increment(failure)) {
    names->push_back(it->path().filename());
  }
  if (failure) *error = failure.message();
  return !failure;
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

bool MakeFolder(const fs::path& folder, std::string* error) {
  std::error_code failure;
  // create_directory returns false without an error when the folder is already there. That counts
  // as a failure here, so true means this call made the folder.
  if (fs::create_directory(folder, failure)) return true;
  *error = failure ? failure.message() : "it exists already";
  return false;
}

bool RemoveTree(const fs::path& folder) {
  std::error_code error;
  fs::remove_all(folder, error);
  // What still stands at the path decides, not the error of remove_all: a folder that was never
  // there counts as removed. symlink_status also sees a link that leads nowhere.
  return !fs::exists(fs::symlink_status(folder, error));
}

InputFile::~InputFile() {
  if (handle_ != nullptr) std::fclose(static_cast<std::FILE*>(handle_));
}

bool InputFile::Open(const fs::path& path, std::string* why) {
  // A folder opens for reading on POSIX, and fails only when read.
  if (LookAt(path).kind == Kind::Folder) {
    if (why != nullptr) *why = "it is a folder";
    return false;
  }
  handle_ = std::fopen(path.c_str(), "rb");
  if (handle_ == nullptr && why != nullptr) *why = std::strerror(errno);
  return handle_ != nullptr;
}

int64_t InputFile::Read(void* buffer, size_t count) {
  auto* file = static_cast<std::FILE*>(handle_);
  const size_t got = std::fread(buffer, 1, count, file);
  // Bytes read before a failure are still handed over; -1 comes only when there are none. With
  // 1000 bytes left and a count of 4096, one call gives 1000 and the next 0.
  if (got == 0 && std::ferror(file)) return -1;
  return static_cast<int64_t>(got);
}

}  // namespace rotpack::tool::files
