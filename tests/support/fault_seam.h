// Failing chosen operating-system calls of the platform backend, for tests.
//
// Every call the backend makes to the file system goes through its table of
// system calls (platform/posix_calls.h, platform/win32_calls.h). Normally
// the table holds the system's own functions, so a call costs one indirect
// jump. Arming puts a counting wrapper in every slot: each call is counted
// by kind, and the chosen call fails with the chosen error (an errno value
// on POSIX, a Win32 error code on Windows) as the system would report it,
// without reaching the system. A failing close still closes, as close and
// CloseHandle do when they report an error.
//
// The wrappers are test code (fault_seam_posix.cpp, fault_seam_win32.cpp in
// the tests' support library); the shipped library holds none of them.
// Arming and disarming while calls run on other threads is safe (each slot
// swaps atomically), but a call in flight meanwhile may or may not be
// counted: arm before the work starts and read the counts after it ends.
#ifndef ROTPACK_TESTS_SUPPORT_FAULT_SEAM_H
#define ROTPACK_TESTS_SUPPORT_FAULT_SEAM_H

#include <stdint.h>

namespace rotpack::platform::fault {

// Kinds of calls, each naming the system calls it stands for (on Windows the
// A function, and the W function of the same name with UTF-8 paths on).
enum class CallKind : uint8_t {
  Open,        // open, openat / CreateFileA
  Read,        // read / ReadFile
  Write,       // write, ftruncate / WriteFile
  Close,       // close / CloseHandle
  Query,       // stat, lstat, fstat, fstatat, fcntl / GetFileAttributesA,
               // GetFileInformationByHandle, GetFileSize, GetFileType
  Lock,        // flock (on Windows opening without sharing is the lock)
  MakeFolder,  // mkdir, mkdirat / CreateDirectoryA
  ListStart,   // opendir / FindFirstFileA
  ListNext,    // readdir / FindNextFileA
  ListEnd,     // closedir / FindClose
  Rename,      // rename, renameat / MoveFileExA
  Remove,      // unlink, unlinkat / DeleteFileA
  Sync,        // fsync, fdatasync, sync_file_range, syncfs / FlushFileBuffers
  Link,        // linkat (no such call on Windows)
  Any,         // every call, whatever its kind
};
inline constexpr int kCallKinds = static_cast<int>(CallKind::Any) + 1;

// Counts every call from now on, from zero, and fails the nth call (from 1)
// of kind with error; nth 0 fails none. With persist, every later call of
// kind fails too (a disk that stays full).
void Arm(CallKind kind, uint64_t nth, int error, bool persist = false);
// Only counts.
inline void Count() { Arm(CallKind::Any, 0, 0); }
// Puts the system's functions back; the counts stay readable.
void Disarm();

// Calls of kind since the last Arm (Any: all of them).
uint64_t Calls(CallKind kind);
// How many calls were failed since the last Arm.
uint64_t Failed();
// The kind of the first call that was failed (Any when none was).
CallKind FailedKind();

// Disarms when it goes out of scope.
class ArmedScope {
 public:
  ArmedScope(CallKind kind, uint64_t nth, int error, bool persist = false) {
    Arm(kind, nth, error, persist);
  }
  ~ArmedScope() { Disarm(); }
  ArmedScope(const ArmedScope&) = delete;
  ArmedScope& operator=(const ArmedScope&) = delete;
};

}  // namespace rotpack::platform::fault

#endif
