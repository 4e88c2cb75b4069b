// The POSIX backend's table of system calls: every call it makes to the file
// system goes through one slot of it, so that tests can put wrappers there
// that watch or fail calls. The shared library never swaps it.
#ifndef ROTPACK_PLATFORM_POSIX_CALLS_H
#define ROTPACK_PLATFORM_POSIX_CALLS_H

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace rotpack::platform {

// open and fcntl are variadic; these slots take their third argument fixed.
struct SystemCalls {
  int (*Open)(const char* path, int flags, mode_t mode);
  ssize_t (*Read)(int descriptor, void* buffer, size_t count);
  ssize_t (*Write)(int descriptor, const void* bytes, size_t count);
  int (*Close)(int descriptor);
  int (*Stat)(const char* path, struct stat* info);
  int (*Lstat)(const char* path, struct stat* info);
  int (*Fstat)(int descriptor, struct stat* info);
  int (*Fstatat)(int directory, const char* path, struct stat* info, int flags);
  int (*Fcntl)(int descriptor, int command, int argument);
  int (*Flock)(int descriptor, int operation);
  int (*Ftruncate)(int descriptor, off_t length);
  int (*Mkdir)(const char* path, mode_t mode);
  DIR* (*Opendir)(const char* path);
  dirent* (*Readdir)(DIR* directory);
  int (*Closedir)(DIR* directory);
  int (*Rename)(const char* from, const char* to);
  int (*Unlink)(const char* path);
  int (*Fsync)(int descriptor);
  int (*Fdatasync)(int descriptor);
  int (*SyncFileRange)(int descriptor, off_t offset, off_t count, unsigned flags);
  int (*Syncfs)(int descriptor);
  int (*Linkat)(int fromFolder, const char* from, int toFolder, const char* to, int flags);
};

// The system's own functions.
const SystemCalls& SystemFunctions();
// From now on the backend calls through calls (null: the system's own).
// Not thread-safe against calls in flight: swap before, and back after.
void UseSystemCalls(const SystemCalls* calls);

}  // namespace rotpack::platform

#endif
