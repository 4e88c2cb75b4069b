// The POSIX backend. Library paths use the backslash; every path is copied
// into a bounded local buffer with backslashes mapped to '/' before the system
// sees it, so a path that does not fit kPathCapacity bytes names nothing.
//
// "No sharing" is emulated with an exclusive, non-blocking flock taken on
// every open, for reading and writing alike: a second open of a file that is
// held (in this process or another that also locks) fails.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "base/text_coding.h"
#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/posix_calls.h"
#include "platform/temporary_names.h"

#ifndef SYNC_FILE_RANGE_WRITE
#define SYNC_FILE_RANGE_WRITE 2
#endif

namespace rotpack::platform {

using backend::FailOpen;

namespace {

int SystemOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int SystemFcntl(int descriptor, int command, int argument) {
  return ::fcntl(descriptor, command, argument);
}
int SystemOpenat(int directory, const char* name, int flags, mode_t mode) {
  return ::openat(directory, name, flags, mode);
}
// Linux alone starts write-back of a range and syncs a whole file system;
// elsewhere the calls say they are not there.
#ifdef __linux__
int SystemSyncFileRange(int descriptor, off_t offset, off_t count, unsigned flags) {
  return ::sync_file_range(descriptor, offset, count, flags);
}
int SystemSyncfs(int descriptor) { return ::syncfs(descriptor); }
#else
int SystemSyncFileRange(int, off_t, off_t, unsigned) {
  errno = ENOSYS;
  return -1;
}
int SystemSyncfs(int) {
  errno = ENOSYS;
  return -1;
}
#endif

}  // namespace

constinit SystemCalls systemCalls = {
    SystemOpen,   ::read,     ::write,     ::close,  ::stat,      ::lstat,
    ::fstat,      ::fstatat,  SystemFcntl, ::flock,  ::ftruncate, ::mkdir,
    ::opendir,    ::readdir,  ::closedir,  ::rename, ::unlink,    SystemOpenat,
    ::mkdirat,    ::renameat, ::unlinkat,  ::fsync,  ::fdatasync, SystemSyncFileRange,
    SystemSyncfs, ::linkat,
};

namespace {

SystemCalls& sys = systemCalls;

// Bytes staged per open file, so that the archive code's 1 to 8 byte requests
// do not cost a system call each.
constexpr size_t kIoBufferSize = 64 * 1024;

// Copies path into out with every backslash turned into '/'. False when path
// is absent or does not fit.
bool MapPath(const char* path, char (&out)[kPathCapacity]) {
  if (path == nullptr) return false;
  for (size_t i = 0; i < kPathCapacity; ++i) {
    const char c = path[i];
    out[i] = c == '\\' ? '/' : c;
    if (c == '\0') return true;
  }
  return false;
}

// Copies a name the system reported into an entry. False for a name too long
// for the buffer. A name holding a backslash (the library would read it as a
// separator) is marked unaddressable, for the walk to report.
bool CopyEntryName(const char* name, FindData* entry) {
  const size_t length = strnlen(name, kPathCapacity);
  if (length >= kPathCapacity) return false;
  memcpy(entry->name, name, length + 1);
  entry->unaddressable = memchr(name, '\\', length) != nullptr;
  if (entry->unaddressable) {
    for (size_t i = 0; i < length; ++i) {
      if (entry->name[i] == '\\') entry->name[i] = '/';
    }
  }
  return true;
}

}  // namespace

PathKind QueryPath(const char* path) {
  char mapped[kPathCapacity];
  struct stat info;
  if (!MapPath(path, mapped) || sys.Stat(mapped, &info) != 0) return PathKind::Missing;
  return S_ISDIR(info.st_mode) ? PathKind::Directory : PathKind::File;
}

// A directory enumeration is its stream, which serves as the Finder itself (as
// the find handle does on Windows): starting one allocates nothing of the
// library's, so running out of memory cannot pass for a directory that cannot
// be enumerated. One file's path has no stream to read; the address of
// singleFileFinder stands for it.
struct Finder {
  char unused;
};

namespace {

Finder singleFileFinder;

Finder* AsFinder(DIR* directory) { return reinterpret_cast<Finder*>(directory); }
DIR* StreamOf(Finder* finder) {
  return finder == &singleFileFinder ? nullptr : reinterpret_cast<DIR*>(finder);
}

// The next entry of the stream that the library can address. The directory
// bit follows symbolic links, as Windows treats directory links; a link whose
// target is gone (or cannot be looked at) is reported as a file, which opening
// then refuses. readdir tells its failure from the end only through errno.
FindStep ReadDirectoryEntry(DIR* directory, FindData* entry) {
  for (;;) {
    errno = 0;
    const dirent* found = sys.Readdir(directory);
    if (found == nullptr) return errno == 0 ? FindStep::End : FindStep::Failed;
    if (!CopyEntryName(found->d_name, entry)) continue;
    entry->listedRegular = found->d_type == DT_REG;
    if (found->d_type == DT_DIR) {
      entry->isDirectory = true;
    } else if (found->d_type == DT_LNK || found->d_type == DT_UNKNOWN) {
      struct stat info;
      entry->isDirectory =
          sys.Fstatat(dirfd(directory), found->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    } else {
      entry->isDirectory = false;
    }
    return FindStep::Entry;
  }
}

}  // namespace

Finder* StartFind(const char* pattern, FindData* entry) {
  char mapped[kPathCapacity];
  if (entry == nullptr || !MapPath(pattern, mapped)) return nullptr;
  const size_t length = strlen(mapped);
  const char* slash = strrchr(mapped, '/');
  const char* last = slash == nullptr ? mapped : slash + 1;

  if (strcmp(last, "*") == 0) {
    // "dir/*": every entry of dir; a bare "*" means the working directory.
    mapped[length - 1] = '\0';
    DIR* directory = sys.Opendir(mapped[0] == '\0' ? "." : mapped);
    if (directory == nullptr) return nullptr;
    if (ReadDirectoryEntry(directory, entry) != FindStep::Entry) {
      sys.Closedir(directory);
      return nullptr;
    }
    return AsFinder(directory);
  }

  // One file's path: its own entry, under its last component.
  struct stat info;
  bool isDirectory = false;
  if (sys.Stat(mapped, &info) == 0) {
    isDirectory = S_ISDIR(info.st_mode);
  } else if (sys.Lstat(mapped, &info) != 0) {
    return nullptr;
  }
  if (last[0] == '\0' || !CopyEntryName(last, entry)) return nullptr;
  entry->isDirectory = isDirectory;
  entry->listedRegular = false;
  return &singleFileFinder;
}

FindStep NextEntry(Finder* finder, FindData* entry) {
  if (finder == nullptr || entry == nullptr) return FindStep::Failed;
  DIR* directory = StreamOf(finder);
  return directory == nullptr ? FindStep::End : ReadDirectoryEntry(directory, entry);
}

void EndFind(Finder* finder) {
  if (finder == nullptr) return;
  DIR* directory = StreamOf(finder);
  if (directory != nullptr) sys.Closedir(directory);
}

bool FoundSize(Finder* finder, const FindData& entry, uint64_t* size) {
  DIR* directory = finder != nullptr ? StreamOf(finder) : nullptr;
  // An unaddressable name is not the one the folder holds.
  if (directory == nullptr || size == nullptr || entry.unaddressable) return false;
  struct stat info;
  if (sys.Fstatat(dirfd(directory), entry.name, &info, 0) != 0 || !S_ISREG(info.st_mode))
    return false;
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

int CompareNames(const char* a, const char* b) { return strcmp(a, b); }

struct File {
  int descriptor;
  bool writing;
  // Set once a read failed, or bytes handed to WriteBytes could not be
  // stored; CloseFile then reports failure too.
  bool failed;
  // Reading: bytes begin .. end of the buffer are read ahead and not yet
  // handed out. Writing: bytes 0 .. end wait to be written.
  size_t begin;
  size_t end;
  // Reading: what the look after opening found, so that asking for the
  // size (as it was when the file was opened) or the identity costs no
  // further call.
  bool looked;
  // Reading: the last read from the system came short of what it asked for.
  bool shortRead;
  uint64_t size;
  FileIdentity identity;
  // Writing: the bytes handed to the system so far, and where the range
  // begins whose write-back has not been started (when writeBack is on).
  bool writeBack;
  uint64_t written;
  uint64_t writeBackFrom;
  unsigned char buffer[kIoBufferSize];
};

namespace {

// A File not yet holding a descriptor. It is made before the file is opened,
// as on Windows: once a file has been created, running out of memory must
// not be what makes the call fail, leaving the new file behind.
File* NewFile(bool writing) {
  File* file = new (std::nothrow) File;
  if (file == nullptr) return nullptr;
  file->descriptor = -1;
  file->writing = writing;
  file->failed = false;
  file->begin = 0;
  file->end = 0;
  file->looked = false;
  file->shortRead = false;
  file->size = 0;
  file->identity = FileIdentity{0, 0};
  file->writeBack = false;
  file->written = 0;
  file->writeBackFrom = 0;
  return file;
}

// Gives up an open that did not come through: closes the descriptor (if
// any) and frees the File.
File* Abandon(File* file, int descriptor) {
  if (descriptor >= 0) sys.Close(descriptor);
  delete file;
  return nullptr;
}

// Takes the lock and hands the descriptor to file; abandons both when the
// file is held elsewhere.
File* AdoptDescriptor(File* file, int descriptor) {
  if (sys.Flock(descriptor, LOCK_EX | LOCK_NB) != 0) return Abandon(file, descriptor);
  file->descriptor = descriptor;
  return file;
}

// Opened with O_NONBLOCK so that a FIFO cannot stall the open; the flag is
// cleared again before any data moves.
bool ClearNonBlocking(int descriptor) {
  const int flags = sys.Fcntl(descriptor, F_GETFL, 0);
  return flags >= 0 && sys.Fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Reads up to count bytes with one successful system call, retrying on
// interruption; 0 at the end of the file or on failure, which marks the file.
size_t ReadOnce(File* file, void* buffer, size_t count) {
  for (;;) {
    const ssize_t got = sys.Read(file->descriptor, buffer, count);
    if (got >= 0) {
      file->shortRead = static_cast<size_t>(got) < count;
      return static_cast<size_t>(got);
    }
    if (errno != EINTR) {
      file->failed = true;
      return 0;
    }
  }
}

// Writes all count bytes, over short writes and interruptions.
bool WriteAll(int descriptor, const unsigned char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t put = sys.Write(descriptor, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    count -= static_cast<size_t>(put);
  }
  return true;
}

// Write-back is started per chunk this large: big enough that the disk
// sees long runs, small enough that little is left for the final sync.
constexpr uint64_t kWriteBackChunk = 8 << 20;

// Counts bytes the system took, starting their write-back once a chunk of
// them is there.
void Wrote(File* file, size_t count) {
  file->written += count;
  if (!file->writeBack || file->written - file->writeBackFrom < kWriteBackChunk) return;
  // Only a hint: a file system that cannot start it early syncs it all at
  // the end.
  sys.SyncFileRange(file->descriptor, static_cast<off_t>(file->writeBackFrom),
                    static_cast<off_t>(file->written - file->writeBackFrom), SYNC_FILE_RANGE_WRITE);
  file->writeBackFrom = file->written;
}

bool Flush(File* file) {
  if (file->failed) return false;
  if (file->end > 0) {
    if (WriteAll(file->descriptor, file->buffer, file->end)) {
      Wrote(file, file->end);
    } else {
      file->failed = true;
    }
  }
  file->end = 0;
  return !file->failed;
}

}  // namespace

namespace {

OpenFailure FailureOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return OpenFailure::Missing;
    case EACCES:
    case EPERM:
      return OpenFailure::NoAccess;
    case ENOMEM:
      return OpenFailure::NoMemory;
    case EWOULDBLOCK:
      return OpenFailure::Held;
    default:
      return OpenFailure::Other;
  }
}

// Opens name in directory (AT_FDCWD: a path) as a new file for writing,
// exclusively and without following a link: O_EXCL fails on anything
// standing there, a dangling link included. The caller's umask shapes the
// mode, as for any file a program creates.
File* OpenNew(int directory, const char* name, int* error, bool lock = true) {
  File* file = NewFile(true);
  if (file == nullptr) {
    *error = ENOMEM;
    return nullptr;
  }
  const int descriptor = sys.Openat(
      directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (descriptor < 0) {
    *error = errno;
    delete file;
    return nullptr;
  }
  // Nobody else can hold a file just made, but the lock is what tells later
  // openings that it is in use.
  if (lock && sys.Flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    *error = errno;
    // The new file goes again, but only if the name still names it.
    struct stat made;
    struct stat named;
    if (sys.Fstat(descriptor, &made) == 0 &&
        sys.Fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        made.st_dev == named.st_dev && made.st_ino == named.st_ino) {
      sys.Unlinkat(directory, name, 0);
    }
    return Abandon(file, descriptor);
  }
  file->descriptor = descriptor;
  return file;
}

}  // namespace

namespace {

// Opens mapped for reading with the given extra flags, then looks at what was
// opened and takes the lock: the steps after the look before opening.
File* OpenAndHold(const char* mapped, int flags, OpenFailure* why, int* error) {
  *error = 0;
  File* file = NewFile(false);
  if (file == nullptr) return FailOpen(why, OpenFailure::NoMemory);
  // O_NONBLOCK and O_NOCTTY guard against a swap after the look: a FIFO put
  // there cannot stall the open, and a terminal does not become ours. Reads
  // of a regular file never wait for O_NONBLOCK's sake, so the flag can stay.
  const int descriptor = sys.Open(mapped, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | flags, 0);
  if (descriptor < 0) {
    *error = errno;
    const OpenFailure reason = FailureOf(errno);
    delete file;
    return FailOpen(why, reason);
  }
  struct stat opened;
  if (sys.Fstat(descriptor, &opened) != 0) {
    const OpenFailure reason = FailureOf(errno);
    Abandon(file, descriptor);
    return FailOpen(why, reason);
  }
  if (!S_ISREG(opened.st_mode)) {
    Abandon(file, descriptor);
    return FailOpen(why, OpenFailure::NotRegular);
  }
  if (sys.Flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    const OpenFailure reason = errno == EWOULDBLOCK ? OpenFailure::Held : OpenFailure::Other;
    Abandon(file, descriptor);
    return FailOpen(why, reason);
  }
  file->descriptor = descriptor;
  file->looked = true;
  file->size = static_cast<uint64_t>(opened.st_size);
  file->identity =
      FileIdentity{static_cast<uint64_t>(opened.st_dev), static_cast<uint64_t>(opened.st_ino)};
  return file;
}

}  // namespace

File* OpenForReading(const char* path, OpenFailure* why) {
  if (why != nullptr) *why = OpenFailure::None;
  char mapped[kPathCapacity];
  if (!MapPath(path, mapped)) return FailOpen(why, OpenFailure::Missing);
  // Look before opening: a FIFO, a device or a directory is never opened.
  struct stat seen;
  if (sys.Stat(mapped, &seen) != 0) return FailOpen(why, FailureOf(errno));
  if (!S_ISREG(seen.st_mode)) return FailOpen(why, OpenFailure::NotRegular);
  int error = 0;
  return OpenAndHold(mapped, 0, why, &error);
}

File* OpenListedFile(const char* path, OpenFailure* why) {
  if (why != nullptr) *why = OpenFailure::None;
  char mapped[kPathCapacity];
  if (!MapPath(path, mapped)) return FailOpen(why, OpenFailure::Missing);
  // A link put there since the listing is not followed here: it gets the
  // look before opening that any link gets.
  int error = 0;
  File* file = OpenAndHold(mapped, O_NOFOLLOW, why, &error);
  if (file == nullptr && error == ELOOP) return OpenForReading(path, why);
  return file;
}

File* CreateForWriting(const char* path) {
  char mapped[kPathCapacity];
  if (!MapPath(path, mapped)) return nullptr;
  File* file = NewFile(true);
  if (file == nullptr) return nullptr;
  // No O_TRUNC: a file that is held elsewhere must survive the failed open.
  const int descriptor = sys.Open(mapped, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (descriptor < 0) return Abandon(file, descriptor);
  struct stat info;
  if (sys.Fstat(descriptor, &info) != 0 || S_ISDIR(info.st_mode) || !ClearNonBlocking(descriptor)) {
    return Abandon(file, descriptor);
  }
  // A device or a FIFO is every program's at once (/dev/null above all):
  // a lock on it would only shut out other writers, or this one, for as
  // long as anything anywhere holds one.
  if (!S_ISREG(info.st_mode)) {
    file->descriptor = descriptor;
    return file;
  }
  if (AdoptDescriptor(file, descriptor) == nullptr) return nullptr;
  // Only regular files have a length to cut, and only once locked. An
  // empty file is not cut at all: on ext4 a cut makes the close wait for the
  // whole file to reach the disk.
  struct stat held;
  if (sys.Fstat(descriptor, &held) != 0 ||
      (held.st_size > 0 && sys.Ftruncate(descriptor, 0) != 0)) {
    return Abandon(file, descriptor);
  }
  return file;
}

namespace backend {

File* OpenNewFile(const char* path, bool* exists) {
  *exists = false;
  char mapped[kPathCapacity];
  if (!MapPath(path, mapped)) return nullptr;
  int error = 0;
  File* file = OpenNew(AT_FDCWD, mapped, &error);
  if (file == nullptr && error == EEXIST) *exists = true;
  return file;
}

// Asked once per process, so that a temporary name costs no call for it;
// a forked child asks again.
uint64_t ProcessNumber() {
  static std::atomic<uint64_t> known{0};
  static const bool forgetsOnFork =
      pthread_atfork(nullptr, nullptr, [] { known.store(0, std::memory_order_relaxed); }) == 0;
  uint64_t number = forgetsOnFork ? known.load(std::memory_order_relaxed) : 0;
  if (number == 0) {
    number = static_cast<uint64_t>(getpid());
    known.store(number, std::memory_order_relaxed);
  }
  return number;
}

bool EndsFolderPart(char c) { return c == '\\' || c == '/'; }

void NameTooLong() { errno = ENAMETOOLONG; }

}  // namespace backend

File* CreateNew(const char* path, bool* exists) {
  bool found = false;
  File* file = backend::OpenNewFile(path, &found);
  if (exists != nullptr) *exists = found;
  return file;
}

bool QueryPathIdentity(const char* path, FileIdentity* id) {
  char mapped[kPathCapacity];
  struct stat info;
  if (id == nullptr || !MapPath(path, mapped) || sys.Stat(mapped, &info) != 0) return false;
  id->device = static_cast<uint64_t>(info.st_dev);
  id->inode = static_cast<uint64_t>(info.st_ino);
  return true;
}

bool QueryIdentity(File* file, FileIdentity* id) {
  if (file == nullptr || id == nullptr) return false;
  if (file->looked) {
    *id = file->identity;
    return true;
  }
  struct stat info;
  if (sys.Fstat(file->descriptor, &info) != 0) return false;
  id->device = static_cast<uint64_t>(info.st_dev);
  id->inode = static_cast<uint64_t>(info.st_ino);
  return true;
}

bool QuerySize(File* file, uint64_t* size) {
  if (file == nullptr || size == nullptr) return false;
  if (file->looked) {
    *size = file->size;
    return true;
  }
  if (file->writing && !Flush(file)) return false;
  struct stat info;
  if (sys.Fstat(file->descriptor, &info) != 0) return false;
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

uint32_t ReadBytes(File* file, void* buffer, uint32_t count) {
  if (file == nullptr || file->writing || (buffer == nullptr && count > 0)) return 0;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    if (file->begin < file->end) {
      size_t take = file->end - file->begin;
      if (take > count - done) take = count - done;
      memcpy(out + done, file->buffer + file->begin, take);
      file->begin += take;
      done += take;
      continue;
    }
    const size_t wanted = count - done;
    if (wanted >= kIoBufferSize) {
      // Large requests go straight into the caller's memory.
      const size_t got = ReadOnce(file, out + done, wanted);
      if (got == 0) break;
      done += got;
    } else {
      file->begin = 0;
      file->end = ReadOnce(file, file->buffer, kIoBufferSize);
      if (file->end == 0) break;
    }
  }
  return static_cast<uint32_t>(done);
}

bool ReachedEnd(File* file) {
  return file != nullptr && !file->writing && !file->failed && file->begin == file->end &&
         file->shortRead;
}

bool FileFailed(File* file) { return file == nullptr || file->failed; }

int LastSystemError() { return errno; }

bool WriteBytes(File* file, const void* bytes, uint32_t count) {
  if (file == nullptr || !file->writing || file->failed) return false;
  if (count == 0) return true;
  if (bytes == nullptr) return false;
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  if (count >= kIoBufferSize) {
    if (!Flush(file)) return false;
    if (WriteAll(file->descriptor, in, count)) {
      Wrote(file, count);
    } else {
      file->failed = true;
    }
    return !file->failed;
  }
  if (file->end + count > kIoBufferSize && !Flush(file)) return false;
  memcpy(file->buffer + file->end, in, count);
  file->end += count;
  return true;
}

bool CloseFile(File* file) {
  if (file == nullptr) return false;
  bool stored = true;
  if (file->writing) stored = Flush(file);
  // Closing also gives the lock back.
  if (sys.Close(file->descriptor) != 0) stored = false;
  const bool ok = stored && !file->failed;
  delete file;
  return ok;
}

namespace {

// Maps path and drops separators at its end (but not a lone "/"): "a/" names
// what a link at a leads to, and only "a" names the link itself.
bool MapEntryPath(const char* path, char (&out)[kPathCapacity]) {
  if (!MapPath(path, out)) return false;
  size_t length = strlen(out);
  while (length > 1 && out[length - 1] == '/') out[--length] = '\0';
  return length > 0;
}

}  // namespace

bool RemoveFile(const char* path) {
  char mapped[kPathCapacity];
  // Only a regular file can be one the library wrote: a device at the path
  // (an archive written to /dev/full) was written through, not created, and
  // as root unlinking it would take the device away. A link is not looked
  // through: neither it nor what it leads to is removed.
  struct stat info;
  return MapPath(path, mapped) && sys.Lstat(mapped, &info) == 0 && S_ISREG(info.st_mode) &&
         sys.Unlink(mapped) == 0;
}

bool RenameOver(const char* fromPath, const char* toPath, bool) {
  char from[kPathCapacity];
  char to[kPathCapacity];
  // rename replaces a file or a link at to (the link itself) in one step, and
  // refuses to put a file in a folder's place.
  return MapPath(fromPath, from) && MapPath(toPath, to) && sys.Rename(from, to) == 0;
}

namespace {

// Retries a call that an arriving signal interrupted.
template <typename Call>
int Retrying(Call call) {
  for (;;) {
    const int result = call();
    if (result == 0 || errno != EINTR) return result;
  }
}

// A file that cannot be synced by its nature: a device, a pipe, a socket.
bool CannotBeSynced(int error) { return error == EINVAL || error == EROFS || error == ENOTSUP; }

// The folder part of a mapped path ("." for a bare name).
void FolderOf(const char* mapped, char (&folder)[kPathCapacity]) {
  const size_t length = backend::FolderPartLength(mapped);
  if (length == 0) {
    folder[0] = '.';
    folder[1] = '\0';
    return;
  }
  memcpy(folder, mapped, length);
  folder[length] = '\0';
}

// The path that names an open file (an unnamed one too) for linkat.
void DescriptorPath(int descriptor, char (&out)[64]) {
  snprintf(out, sizeof out, "/proc/self/fd/%d", descriptor);
}

#ifdef O_TMPFILE
// An unnamed file in the folder of mapped, or null where the system or the
// file system has none, or no way to give it a name later.
File* CreateUnnamed(const char* mapped) {
  File* file = NewFile(true);
  if (file == nullptr) return nullptr;
  char folder[kPathCapacity];
  FolderOf(mapped, folder);
  const int descriptor = sys.Open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    delete file;
    return nullptr;
  }
  // It is linked in by the path /proc gives it: without /proc it could
  // never be named.
  char named[64];
  DescriptorPath(descriptor, named);
  struct stat info;
  if (sys.Stat(named, &info) != 0 || !S_ISREG(info.st_mode)) return Abandon(file, descriptor);
  return AdoptDescriptor(file, descriptor);
}
#endif

}  // namespace

// A pack still writing holds its file locked.
void backend::RemoveUnheld(const char* path) {
  char mapped[kPathCapacity];
  if (!MapPath(path, mapped)) return;
  const int descriptor =
      sys.Open(mapped, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (descriptor < 0) return;
  struct stat opened;
  struct stat named;
  if (sys.Fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode) &&
      sys.Flock(descriptor, LOCK_EX | LOCK_NB) == 0 && sys.Lstat(mapped, &named) == 0 &&
      named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
    sys.Unlink(mapped);
  }
  sys.Close(descriptor);
}

bool SyncFile(File* file) {
  if (file == nullptr || (file->writing && !Flush(file))) return false;
  if (Retrying([&] { return sys.Fdatasync(file->descriptor); }) == 0) return true;
  if (CannotBeSynced(errno)) return true;
  file->failed = true;
  return false;
}

void WriteBackEarly(File* file) {
  if (file != nullptr) file->writeBack = true;
}

void StartWriteBack(File* file, uint64_t offset, uint64_t count) {
  if (file == nullptr || count == 0) return;
  sys.SyncFileRange(file->descriptor, static_cast<off_t>(offset), static_cast<off_t>(count),
                    SYNC_FILE_RANGE_WRITE);
}

bool SyncFolderOf(const char* path) {
  char mapped[kPathCapacity];
  if (!MapEntryPath(path, mapped)) return false;
  char folderPath[kPathCapacity];
  FolderOf(mapped, folderPath);
  const int folder = sys.Open(folderPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (folder < 0) return false;
  const bool synced = Retrying([&] { return sys.Fsync(folder); }) == 0 || CannotBeSynced(errno);
  sys.Close(folder);
  return synced;
}

uint64_t OpenFilesLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
  return static_cast<uint64_t>(limit.rlim_cur);
}

#ifdef __linux__
bool CanStartWriteBack() { return true; }
bool CanSyncFileSystem() { return true; }
#else
bool CanStartWriteBack() { return false; }
bool CanSyncFileSystem() { return false; }
#endif

bool SyncFileSystem(const char* folderPath) {
  char mapped[kPathCapacity];
  if (!MapPath(folderPath, mapped)) return false;
  const int folder = sys.Open(mapped, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (folder < 0) return false;
  const bool synced = Retrying([&] { return sys.Syncfs(folder); }) == 0;
  sys.Close(folder);
  return synced;
}

File* CreateUnseen(const char* path, char (&tempPath)[kPathCapacity]) {
  tempPath[0] = '\0';
  char mapped[kPathCapacity];
  if (!MapEntryPath(path, mapped)) return nullptr;
  backend::RemoveStaleTemporaries(path);
#ifdef O_TMPFILE
  File* unnamed = CreateUnnamed(mapped);
  if (unnamed != nullptr) return unnamed;
#endif
  return CreateBeside(path, tempPath);
}

Placement PlaceOver(File* file, const char* tempPath, const char* path, bool durable) {
  if (file == nullptr) return Placement::NotStored;
  char to[kPathCapacity];
  char from[kPathCapacity];
  bool named = tempPath != nullptr && tempPath[0] != '\0';
  bool stored = MapEntryPath(path, to) && (!named || MapPath(tempPath, from)) && Flush(file) &&
                (!durable || SyncFile(file));
  if (stored && !named) {
    // linkat cannot replace a name: the file gets a temporary one first,
    // for as long as the rename takes.
    char source[64];
    DescriptorPath(file->descriptor, source);
    const size_t folder = backend::FolderPartLength(to);
    bool fits = true;
    for (int attempt = 0; attempt < backend::kTemporaryAttempts && !named; ++attempt) {
      fits = backend::TemporaryCandidate(to, folder, static_cast<uint32_t>(attempt), from);
      if (!fits) break;
      named = sys.Linkat(AT_FDCWD, source, AT_FDCWD, from, AT_SYMLINK_FOLLOW) == 0;
      if (!named && errno != EEXIST) break;
    }
    if (!fits) {
      // Where no temporary name fits beside it, a new file is linked in
      // under its name, which replaces nothing; an old one there stays, and
      // the name's length is why.
      if (sys.Linkat(AT_FDCWD, source, AT_FDCWD, to, AT_SYMLINK_FOLLOW) != 0) {
        const bool taken = errno == EEXIST;
        CloseFile(file);
        if (!taken) return Placement::NotStored;
        backend::NameTooLong();
        return Placement::NotRenamed;
      }
      if (!CloseFile(file)) {
        RemoveFile(path);
        return Placement::NotStored;
      }
      return !durable || SyncFolderOf(path) ? Placement::Placed : Placement::NotSynced;
    }
    stored = named;
  }
  stored = CloseFile(file) && stored;
  const bool renamed = stored && sys.Rename(from, to) == 0;
  if (!renamed) {
    if (named) sys.Unlink(from);
    return stored ? Placement::NotRenamed : Placement::NotStored;
  }
  return !durable || SyncFolderOf(path) ? Placement::Placed : Placement::NotSynced;
}

void Discard(File* file, const char* tempPath) {
  if (file == nullptr) return;
  CloseFile(file);
  if (tempPath != nullptr && tempPath[0] != '\0') RemoveFile(tempPath);
}

bool MakeDirectory(const char* path) {
  char mapped[kPathCapacity];
  return MapPath(path, mapped) && sys.Mkdir(mapped, 0777) == 0;
}

MakeFolderResult MakeFolder(const char* path) {
  char mapped[kPathCapacity];
  if (!MapEntryPath(path, mapped)) return MakeFolderResult::Failed;
  if (sys.Mkdir(mapped, 0777) == 0) return MakeFolderResult::Made;
  if (errno != EEXIST) return MakeFolderResult::Failed;
  struct stat info;
  if (sys.Lstat(mapped, &info) != 0) return MakeFolderResult::Failed;
  if (S_ISLNK(info.st_mode)) return MakeFolderResult::IsLink;
  return S_ISDIR(info.st_mode) ? MakeFolderResult::Existed : MakeFolderResult::NotFolder;
}

EntryKind QueryEntry(const char* path) {
  char mapped[kPathCapacity];
  struct stat info;
  if (!MapEntryPath(path, mapped) || sys.Lstat(mapped, &info) != 0) return EntryKind::Missing;
  if (S_ISLNK(info.st_mode)) return EntryKind::Link;
  if (S_ISDIR(info.st_mode)) return EntryKind::Directory;
  return S_ISREG(info.st_mode) ? EntryKind::File : EntryKind::Other;
}

bool NameAllowedHere(const char* name) { return name != nullptr && name[0] != '\0'; }

// Folders held by descriptor.

struct Folder {
  int descriptor;
  // Set once the file system refused an unnamed file here: not asked again.
  bool noUnnamed;
};

namespace {

// A name the calls below take: one component, which "." and ".." are not.
bool IsComponent(const char* name) {
  if (name == nullptr || name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
    return false;
  }
  const size_t length = strnlen(name, kPathCapacity);
  return length < kPathCapacity && memchr(name, '/', length) == nullptr;
}

// What stands at name in directory: Existed for a real folder.
MakeFolderResult WhatStandsIn(int directory, const char* name) {
  struct stat info;
  if (sys.Fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
    return MakeFolderResult::Failed;
  if (S_ISLNK(info.st_mode)) return MakeFolderResult::IsLink;
  return S_ISDIR(info.st_mode) ? MakeFolderResult::Existed : MakeFolderResult::NotFolder;
}

Folder* AdoptFolder(Folder* folder, int descriptor) {
  if (descriptor < 0) {
    delete folder;
    return nullptr;
  }
  folder->descriptor = descriptor;
  folder->noUnnamed = false;
  return folder;
}

}  // namespace

Folder* OpenFolder(const char* path) {
  char mapped[kPathCapacity];
  if (!MapPath(path, mapped) || mapped[0] == '\0') return nullptr;
  Folder* folder = new (std::nothrow) Folder;
  if (folder == nullptr) return nullptr;
  return AdoptFolder(folder, sys.Open(mapped, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
}

MakeFolderResult OpenFolderIn(Folder* parent, const char* name, Folder** opened) {
  *opened = nullptr;
  if (parent == nullptr || !IsComponent(name)) return MakeFolderResult::Failed;
  Folder* folder = new (std::nothrow) Folder;
  if (folder == nullptr) return MakeFolderResult::Failed;
  *opened = AdoptFolder(folder, sys.Openat(parent->descriptor, name,
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (*opened != nullptr) return MakeFolderResult::Existed;
  // A real folder that would not open (no access, say) cannot be used.
  const MakeFolderResult standing = WhatStandsIn(parent->descriptor, name);
  return standing == MakeFolderResult::Existed ? MakeFolderResult::Failed : standing;
}

MakeFolderResult MakeFolderIn(Folder* parent, const char* name, Folder** opened) {
  if (opened != nullptr) *opened = nullptr;
  if (parent == nullptr || !IsComponent(name)) return MakeFolderResult::Failed;
  const bool made = sys.Mkdirat(parent->descriptor, name, 0777) == 0;
  if (!made && errno != EEXIST) return MakeFolderResult::Failed;
  if (opened == nullptr)
    return made ? MakeFolderResult::Made : WhatStandsIn(parent->descriptor, name);
  const MakeFolderResult found = OpenFolderIn(parent, name, opened);
  if (found != MakeFolderResult::Existed) return found;
  return made ? MakeFolderResult::Made : MakeFolderResult::Existed;
}

void CloseFolder(Folder* folder) {
  if (folder == nullptr) return;
  sys.Close(folder->descriptor);
  delete folder;
}

Folder* HoldFolder(Folder* folder) {
  if (folder == nullptr) return nullptr;
  Folder* held = new (std::nothrow) Folder{-1, folder->noUnnamed};
  if (held == nullptr) return nullptr;
  held->descriptor = sys.Fcntl(folder->descriptor, F_DUPFD_CLOEXEC, 0);
  if (held->descriptor >= 0) return held;
  delete held;
  return nullptr;
}

bool FolderIdentityIn(Folder* folder, uint64_t* fileSystem, uint64_t* node) {
  struct stat info;
  if (folder == nullptr || sys.Fstat(folder->descriptor, &info) != 0) return false;
  *fileSystem = static_cast<uint64_t>(info.st_dev);
  *node = static_cast<uint64_t>(info.st_ino);
  return true;
}

bool SyncFileSystemIn(Folder* folder) {
  return folder != nullptr && Retrying([&] { return sys.Syncfs(folder->descriptor); }) == 0;
}

namespace backend {

File* OpenNewFileIn(Folder* folder, const char* name, bool* exists) {
  *exists = false;
  if (folder == nullptr || !IsComponent(name)) return nullptr;
  int error = 0;
  File* file = OpenNew(folder->descriptor, name, &error);
  if (file == nullptr && error == EEXIST) *exists = true;
  return file;
}

File* OpenBesideFileIn(Folder* folder, const char* name, bool* exists) {
  *exists = false;
  if (folder == nullptr || !IsComponent(name)) return nullptr;
  int error = 0;
  File* file = OpenNew(folder->descriptor, name, &error, false);
  if (file == nullptr && error == EEXIST) *exists = true;
  return file;
}

// Names are opened relative to the folder's descriptor: only the name's own
// length counts.
size_t PathBytesAheadOfNames(const Folder*) { return 0; }

}  // namespace backend

File* CreateNewIn(Folder* folder, const char* name, bool* exists) {
  bool found = false;
  File* file = backend::OpenNewFileIn(folder, name, &found);
  if (exists != nullptr) *exists = found;
  return file;
}

EntryKind QueryEntryIn(Folder* folder, const char* name) {
  struct stat info;
  if (folder == nullptr || !IsComponent(name) ||
      sys.Fstatat(folder->descriptor, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return EntryKind::Missing;
  }
  if (S_ISLNK(info.st_mode)) return EntryKind::Link;
  if (S_ISDIR(info.st_mode)) return EntryKind::Directory;
  return S_ISREG(info.st_mode) ? EntryKind::File : EntryKind::Other;
}

// As RenameOver: the folder's sync makes the rename durable, not the call.
bool RenameOverIn(Folder* folder, const char* fromName, const char* toName, bool writeThrough) {
  (void)writeThrough;
  return folder != nullptr && IsComponent(fromName) && IsComponent(toName) &&
         sys.Renameat(folder->descriptor, fromName, folder->descriptor, toName) == 0;
}

bool RemoveFileIn(Folder* folder, const char* name) {
  // As RemoveFile: a regular file only, never a link or what it leads to.
  struct stat info;
  return folder != nullptr && IsComponent(name) &&
         sys.Fstatat(folder->descriptor, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(info.st_mode) && sys.Unlinkat(folder->descriptor, name, 0) == 0;
}

namespace {

// Whether /proc gives open files a path, through which alone an unnamed file
// can be linked in without privileges. Looked at once per process.
bool ProcNamesFiles() {
  static const bool names = [] {
    struct stat info;
    return sys.Stat("/proc/self/fd", &info) == 0 && S_ISDIR(info.st_mode);
  }();
  return names;
}

}  // namespace

File* CreateUnseenIn(Folder* folder, const char* name) {
  (void)name;
#ifdef O_TMPFILE
  if (folder == nullptr || folder->noUnnamed || !ProcNamesFiles()) return nullptr;
  File* file = NewFile(true);
  if (file == nullptr) return nullptr;
  // No lock: no one else can open a file without a name.
  const int descriptor =
      sys.Openat(folder->descriptor, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) folder->noUnnamed = true;
    delete file;
    return nullptr;
  }
  file->descriptor = descriptor;
  return file;
#else
  (void)folder;
  return nullptr;
#endif
}

namespace {

// Whether linkat may name an open file by its descriptor alone
// (AT_EMPTY_PATH): a process with CAP_DAC_READ_SEARCH may, and on newer
// kernels one that opened the file itself. It costs less than the path
// /proc gives the file. Cleared once it was refused where /proc then served.
std::atomic<bool> emptyPathLinks{true};

// Names the open file (an unnamed one) name in directory: by its descriptor
// alone where the process may, else by the path /proc gives it. Nothing
// that stands at name is replaced.
LinkResult LinkDescriptor(File* file, int directory, const char* name) {
#ifdef AT_EMPTY_PATH
  const bool tried = emptyPathLinks.load(std::memory_order_relaxed);
  if (tried) {
    if (sys.Linkat(file->descriptor, "", directory, name, AT_EMPTY_PATH) == 0) {
      return LinkResult::Linked;
    }
    if (errno == EEXIST) return LinkResult::NameTaken;
  }
#else
  const bool tried = false;
#endif
  char source[64];
  DescriptorPath(file->descriptor, source);
  if (sys.Linkat(AT_FDCWD, source, directory, name, AT_SYMLINK_FOLLOW) == 0) {
    // The refusal was the process's lack of the right, not the folder's.
    if (tried) emptyPathLinks.store(false, std::memory_order_relaxed);
    return LinkResult::Linked;
  }
  return errno == EEXIST ? LinkResult::NameTaken : LinkResult::Failed;
}

}  // namespace

LinkResult LinkNewIn(Folder* folder, File* file, const char* name) {
  if (folder == nullptr || file == nullptr || !IsComponent(name) || !Flush(file)) {
    return LinkResult::Failed;
  }
  return LinkDescriptor(file, folder->descriptor, name);
}

// The temporary name says which file it is for, as on Windows.
bool NameBesideIn(Folder* folder, File* file, const char* name, char (&tempName)[kPathCapacity]) {
  tempName[0] = '\0';
  if (folder == nullptr || file == nullptr || !IsComponent(name) || !Flush(file)) return false;
  for (int attempt = 0; attempt < backend::kTemporaryAttempts; ++attempt) {
    if (!backend::TemporaryCandidate(name, 0, static_cast<uint32_t>(attempt), tempName)) break;
    const LinkResult linked = LinkDescriptor(file, folder->descriptor, tempName);
    if (linked == LinkResult::Linked) return true;
    if (linked == LinkResult::Failed) break;
  }
  tempName[0] = '\0';
  return false;
}

bool HeldIn(Folder* folder, const char* name, KeptFile* kept) {
  CloseKept(kept);
  if (folder == nullptr || !IsComponent(name)) return false;
  // O_NONBLOCK and O_NOCTTY: whatever stands there by now, opening it
  // cannot stall and takes no terminal. Only a lock another opening holds
  // answers yes, and whatever came to stand there since the caller's look
  // meets the same rename as the file.
  const int descriptor = sys.Openat(folder->descriptor, name,
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (descriptor < 0) return false;
  const bool held = sys.Flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  // Kept open, the old file is freed only at this descriptor's close, not
  // within the rename over it (where the blocks it frees may wait for the
  // device to discard them). Its lock goes first: held, it would have the
  // check of another name of the same file (a hard link) take it for held
  // by another program. Only a regular file is kept: a FIFO or a device
  // swapped in since the look is closed at once, never left open as a
  // reader of it.
  struct stat opened;
  if (!held && kept != nullptr && sys.Fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode)) {
    sys.Flock(descriptor, LOCK_UN);
    kept->handle = descriptor;
    kept->bytes = static_cast<uint64_t>(opened.st_blocks) * 512;
    return false;
  }
  sys.Close(descriptor);
  return held;
}

void CloseKept(KeptFile* kept) {
  if (kept == nullptr || kept->Empty()) return;
  sys.Close(static_cast<int>(kept->handle));
  kept->handle = -1;
  kept->bytes = 0;
}

void KeepIn(Folder* folder, const char* name, KeptFile* kept) {
  CloseKept(kept);
#ifdef O_PATH
  if (kept == nullptr || folder == nullptr || !IsComponent(name)) return;
  const int descriptor = sys.Openat(folder->descriptor, name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
  if (descriptor < 0) return;
  kept->handle = descriptor;
  struct stat info;
  kept->bytes = sys.Fstat(descriptor, &info) == 0 && !S_ISLNK(info.st_mode)
                    ? static_cast<uint64_t>(info.st_blocks) * 512
                    : UINT64_MAX;
#else
  (void)folder;
  (void)name;
#endif
}

bool CanKeepOld() { return true; }

bool IgnoresCaseIn(Folder* folder) {
  if (folder == nullptr) return false;
  char name[kPathCapacity];
  File* probe = CreateBesideIn(folder, "probe", name);
  if (probe == nullptr) return false;
  char capitals[kPathCapacity];
  for (size_t i = 0; i < kPathCapacity; ++i) {
    const char c = name[i];
    capitals[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    if (c == '\0') break;
  }
  struct stat made;
  struct stat found;
  const bool folds = sys.Fstat(probe->descriptor, &made) == 0 &&
                     sys.Fstatat(folder->descriptor, capitals, &found, AT_SYMLINK_NOFOLLOW) == 0 &&
                     made.st_dev == found.st_dev && made.st_ino == found.st_ino;
  sys.Unlinkat(folder->descriptor, name, 0);
  CloseFile(probe);
  return folds;
}

bool IsSameFile(const char* a, const char* b) {
  char mappedA[kPathCapacity];
  char mappedB[kPathCapacity];
  struct stat infoA;
  struct stat infoB;
  if (!MapPath(a, mappedA) || !MapPath(b, mappedB)) return false;
  if (sys.Stat(mappedA, &infoA) != 0 || sys.Stat(mappedB, &infoB) != 0) return false;
  return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
}

namespace {

// Appends the UTF-8 form of one Windows-1252 byte; at most 3 bytes. A byte
// the code page leaves undefined stands for a C1 control, which a terminal
// might obey: it is shown as U+FFFD.
size_t EncodeForDisplay(unsigned char byte, unsigned char* out) {
  uint32_t code = CodePointOfWindows1252(byte);
  if (IsC1Control(code)) code = 0xFFFD;
  uint8_t bytes[4];
  const size_t size = EncodeUtf8(code, bytes);
  memcpy(out, bytes, size);
  return size;
}

}  // namespace

// No message box here: the text goes to standard error as one line, in one
// write, so that reports from several places do not interleave.
void ShowMessage(const char* text) {
  if (text == nullptr) return;
  constexpr size_t kLocalBytes = 1024;
  unsigned char local[kLocalBytes];
  const size_t length = strlen(text);
  unsigned char* line = local;
  size_t capacity = kLocalBytes;
  if (length > (kLocalBytes - 1) / 3) {
    unsigned char* heap =
        length < (SIZE_MAX - 1) / 3 ? new (std::nothrow) unsigned char[length * 3 + 1] : nullptr;
    if (heap != nullptr) {
      line = heap;
      capacity = length * 3 + 1;
    }
  }
  // Without memory for a long text, as much of it as the local buffer holds.
  size_t used = 0;
  for (size_t i = 0; i < length && used + 3 < capacity; ++i) {
    used += EncodeForDisplay(static_cast<unsigned char>(text[i]), line + used);
  }
  line[used++] = '\n';
  WriteAll(STDERR_FILENO, line, used);
  if (line != local) delete[] line;
}

}  // namespace rotpack::platform
