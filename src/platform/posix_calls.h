// The POSIX backend's table of system calls. Every file-system call of
// posix.cpp goes through one of these slots; a test may swap a slot for a
// wrapper that fails chosen calls (see call_slot.h for what is safe while
// calls are in flight). The shipped library never swaps one.
#ifndef ROTPACK_PLATFORM_POSIX_CALLS_H
#define ROTPACK_PLATFORM_POSIX_CALLS_H

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "platform/call_slot.h"

namespace rotpack::platform {

// open and fcntl are variadic; their slots take the third argument fixed.
struct SystemCalls {
  CallSlot<int (*)(const char* path, int flags, mode_t mode)> Open;
  CallSlot<ssize_t (*)(int descriptor, void* buffer, size_t count)> Read;
  CallSlot<ssize_t (*)(int descriptor, const void* bytes, size_t count)> Write;
  CallSlot<int (*)(int descriptor)> Close;
  CallSlot<int (*)(const char* path, struct stat* info)> Stat;
  CallSlot<int (*)(const char* path, struct stat* info)> Lstat;
  CallSlot<int (*)(int descriptor, struct stat* info)> Fstat;
  CallSlot<int (*)(int directory, const char* path, struct stat* info, int flags)> Fstatat;
  CallSlot<int (*)(int descriptor, int command, int argument)> Fcntl;
  CallSlot<int (*)(int descriptor, int operation)> Flock;
  CallSlot<int (*)(int descriptor, off_t length)> Ftruncate;
  CallSlot<int (*)(const char* path, mode_t mode)> Mkdir;
  CallSlot<DIR* (*)(const char* path)> Opendir;
  CallSlot<dirent* (*)(DIR* directory)> Readdir;
  CallSlot<int (*)(DIR* directory)> Closedir;
  CallSlot<int (*)(const char* from, const char* to)> Rename;
  CallSlot<int (*)(const char* path)> Unlink;
  // Calls relative to a folder's descriptor.
  CallSlot<int (*)(int directory, const char* name, int flags, mode_t mode)> Openat;
  CallSlot<int (*)(int directory, const char* name, mode_t mode)> Mkdirat;
  CallSlot<int (*)(int fromDirectory, const char* from, int toDirectory, const char* to)> Renameat;
  CallSlot<int (*)(int directory, const char* name, int flags)> Unlinkat;
  CallSlot<int (*)(int descriptor)> Fsync;
  CallSlot<int (*)(int descriptor)> Fdatasync;
  CallSlot<int (*)(int descriptor, off_t offset, off_t count, unsigned flags)> SyncFileRange;
  CallSlot<int (*)(int descriptor)> Syncfs;
  CallSlot<int (*)(int fromFolder, const char* from, int toFolder, const char* to, int flags)>
      Linkat;
};

extern SystemCalls systemCalls;

}  // namespace rotpack::platform

#endif
