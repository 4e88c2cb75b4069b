// The fault seam of the POSIX backend: wrappers that count each call and
// fail the chosen one as the system would, with -1 (or null) and errno.
#include <errno.h>

#include "platform/posix_calls.h"
#include "support/fault_counter.h"

namespace rotpack::platform::fault {

namespace {

// A wrapper reaches the system through its slot's System(), since calling through the slot itself
// would lead back into the wrapper while it is in place.
SystemCalls& sys = systemCalls;

// Counts the call and writes errno only when this one is to fail, so otherwise the caller's errno
// is left to the system call. Each wrapper asks exactly once, as asking twice would count one call
// as two. After Arm(CallKind::Read, 3, EIO) the first two reads reach the system and the third
// gives -1 with EIO.
bool Failing(CallKind kind) {
  int error = 0;
  if (!Faults().Trip(kind, &error)) return false;
  errno = error;
  return true;
}

int FaultyOpen(const char* path, int flags, mode_t mode) {
  return Failing(CallKind::Open) ? -1 : sys.Open.System()(path, flags, mode);
}
// An injected failure leaves the buffer and the file offset as they were; it is never a short
// read.
ssize_t FaultyRead(int descriptor, void* buffer, size_t count) {
  return Failing(CallKind::Read) ? -1 : sys.Read.System()(descriptor, buffer, count);
}
// Shares its kind with FaultyFtruncate: a write, a truncation and a write are the first, second
// and third Write.
ssize_t FaultyWrite(int descriptor, const void* bytes, size_t count) {
  return Failing(CallKind::Write) ? -1 : sys.Write.System()(descriptor, bytes, count);
}
// close gives the descriptor back even when it reports an error.
int FaultyClose(int descriptor) {
  const bool failing = Failing(CallKind::Close);
  // When failing, this is the injected error, kept because the real close below may change errno.
  const int saved = errno;
  // Closed even when failing: skipping it would leak the descriptor and upset the count that
  // SweepFailures compares around each run.
  const int result = sys.Close.System()(descriptor);
  if (!failing) return result;
  errno = saved;
  return -1;
}
int FaultyStat(const char* path, struct stat* info) {
  return Failing(CallKind::Query) ? -1 : sys.Stat.System()(path, info);
}
int FaultyLstat(const char* path, struct stat* info) {
  return Failing(CallKind::Query) ? -1 : sys.Lstat.System()(path, info);
}
int FaultyFstat(int descriptor, struct stat* info) {
  return Failing(CallKind::Query) ? -1 : sys.Fstat.System()(descriptor, info);
}
int FaultyFstatat(int directory, const char* path, struct stat* info, int flags) {
  return Failing(CallKind::Query) ? -1 : sys.Fstatat.System()(directory, path, info, flags);
}
// The argument is a plain int, so commands that take a pointer, such as F_SETLK, do not fit this
// signature.
int FaultyFcntl(int descriptor, int command, int argument) {
  return Failing(CallKind::Query) ? -1 : sys.Fcntl.System()(descriptor, command, argument);
}
// An unlock counts as Lock too; when it is the one failed, the lock stays held.
int FaultyFlock(int descriptor, int operation) {
  return Failing(CallKind::Lock) ? -1 : sys.Flock.System()(descriptor, operation);
}
int FaultyFtruncate(int descriptor, off_t length) {
  return Failing(CallKind::Write) ? -1 : sys.Ftruncate.System()(descriptor, length);
}
int FaultyMkdir(const char* path, mode_t mode) {
  return Failing(CallKind::MakeFolder) ? -1 : sys.Mkdir.System()(path, mode);
}
DIR* FaultyOpendir(const char* path) {
  return Failing(CallKind::ListStart) ? nullptr : sys.Opendir.System()(path);
}
// Null also marks the end of a listing, and only errno tells the two apart, so a caller clears
// errno before the call. The call that finds the end is counted too: five entries, dots included,
// read through to the end make six ListNext calls.
dirent* FaultyReaddir(DIR* directory) {
  return Failing(CallKind::ListNext) ? nullptr : sys.Readdir.System()(directory);
}
int FaultyClosedir(DIR* directory) {
  const bool failing = Failing(CallKind::ListEnd);
  const int saved = errno;
  // The stream is freed either way, so the caller must not use or close it again after -1.
  const int result = sys.Closedir.System()(directory);
  if (!failing) return result;
  errno = saved;
  return -1;
}
int FaultyRename(const char* from, const char* to) {
  return Failing(CallKind::Rename) ? -1 : sys.Rename.System()(from, to);
}
int FaultyUnlink(const char* path) {
  return Failing(CallKind::Remove) ? -1 : sys.Unlink.System()(path);
}
int FaultyOpenat(int directory, const char* name, int flags, mode_t mode) {
  return Failing(CallKind::Open) ? -1 : sys.Openat.System()(directory, name, flags, mode);
}
int FaultyMkdirat(int directory, const char* name, mode_t mode) {
  return Failing(CallKind::MakeFolder) ? -1 : sys.Mkdirat.System()(directory, name, mode);
}
int FaultyRenameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
  return Failing(CallKind::Rename) ? -1
                                   : sys.Renameat.System()(fromDirectory, from, toDirectory, to);
}
// With AT_REMOVEDIR in flags this removes a folder, which counts as Remove just as a file does.
int FaultyUnlinkat(int directory, const char* name, int flags) {
  return Failing(CallKind::Remove) ? -1 : sys.Unlinkat.System()(directory, name, flags);
}

int FaultyFsync(int descriptor) {
  return Failing(CallKind::Sync) ? -1 : sys.Fsync.System()(descriptor);
}
int FaultyFdatasync(int descriptor) {
  return Failing(CallKind::Sync) ? -1 : sys.Fdatasync.System()(descriptor);
}
int FaultySyncFileRange(int descriptor, off_t offset, off_t count, unsigned flags) {
  return Failing(CallKind::Sync) ? -1
                                 : sys.SyncFileRange.System()(descriptor, offset, count, flags);
}
int FaultySyncfs(int descriptor) {
  return Failing(CallKind::Sync) ? -1 : sys.Syncfs.System()(descriptor);
}
int FaultyLinkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  return Failing(CallKind::Link) ? -1 : sys.Linkat.System()(fromFolder, from, toFolder, to, flags);
}

}  // namespace

// Every slot needs its line here: one left out would go on calling the system directly, neither
// counted nor failed. The slots change one after another, so a call on another thread may meet a
// table that is partly wrapped.
void PutWrappers(bool wrap) {
  Put(sys.Open, FaultyOpen, wrap);
  Put(sys.Read, FaultyRead, wrap);
  Put(sys.Write, FaultyWrite, wrap);
  Put(sys.Close, FaultyClose, wrap);
  Put(sys.Stat, FaultyStat, wrap);
  Put(sys.Lstat, FaultyLstat, wrap);
  Put(sys.Fstat, FaultyFstat, wrap);
  Put(sys.Fstatat, FaultyFstatat, wrap);
  Put(sys.Fcntl, FaultyFcntl, wrap);
  Put(sys.Flock, FaultyFlock, wrap);
  Put(sys.Ftruncate, FaultyFtruncate, wrap);
  Put(sys.Mkdir, FaultyMkdir, wrap);
  Put(sys.Opendir, FaultyOpendir, wrap);
  Put(sys.Readdir, FaultyReaddir, wrap);
  Put(sys.Closedir, FaultyClosedir, wrap);
  Put(sys.Rename, FaultyRename, wrap);
  Put(sys.Unlink, FaultyUnlink, wrap);
  Put(sys.Openat, FaultyOpenat, wrap);
  Put(sys.Mkdirat, FaultyMkdirat, wrap);
  Put(sys.Renameat, FaultyRenameat, wrap);
  Put(sys.Unlinkat, FaultyUnlinkat, wrap);
  Put(sys.Fsync, FaultyFsync, wrap);
  Put(sys.Fdatasync, FaultyFdatasync, wrap);
  Put(sys.SyncFileRange, FaultySyncFileRange, wrap);
  Put(sys.Syncfs, FaultySyncfs, wrap);
  Put(sys.Linkat, FaultyLinkat, wrap);
}

}  // namespace rotpack::platform::fault
