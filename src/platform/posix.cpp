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
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <new>

#include "platform/platform.h"

namespace rotpack::platform {

namespace {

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

// Copies a name the system reported into an entry. False for a name that the
// library could not address: too long for the buffer, or holding a backslash
// (the library would read it as a separator).
bool CopyEntryName(const char* name, FindData* entry) {
  const size_t length = strnlen(name, kPathCapacity);
  if (length >= kPathCapacity || memchr(name, '\\', length) != nullptr) return false;
  memcpy(entry->name, name, length + 1);
  return true;
}

}  // namespace

PathKind QueryPath(const char* path) {
  char mapped[kPathCapacity];
  struct stat info;
  if (!MapPath(path, mapped) || stat(mapped, &info) != 0) return PathKind::Missing;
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
// then refuses.
bool ReadDirectoryEntry(DIR* directory, FindData* entry) {
  for (;;) {
    const dirent* found = readdir(directory);
    if (found == nullptr) return false;
    if (!CopyEntryName(found->d_name, entry)) continue;
    if (found->d_type == DT_DIR) {
      entry->isDirectory = true;
    } else if (found->d_type == DT_LNK || found->d_type == DT_UNKNOWN) {
      struct stat info;
      entry->isDirectory =
          fstatat(dirfd(directory), found->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    } else {
      entry->isDirectory = false;
    }
    return true;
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
    DIR* directory = opendir(mapped[0] == '\0' ? "." : mapped);
    if (directory == nullptr) return nullptr;
    if (!ReadDirectoryEntry(directory, entry)) {
      closedir(directory);
      return nullptr;
    }
    return AsFinder(directory);
  }

  // One file's path: its own entry, under its last component.
  struct stat info;
  bool isDirectory = false;
  if (stat(mapped, &info) == 0) {
    isDirectory = S_ISDIR(info.st_mode);
  } else if (lstat(mapped, &info) != 0) {
    return nullptr;
  }
  if (last[0] == '\0' || !CopyEntryName(last, entry)) return nullptr;
  entry->isDirectory = isDirectory;
  return &singleFileFinder;
}

bool NextFind(Finder* finder, FindData* entry) {
  if (finder == nullptr || entry == nullptr) return false;
  DIR* directory = StreamOf(finder);
  return directory != nullptr && ReadDirectoryEntry(directory, entry);
}

void EndFind(Finder* finder) {
  if (finder == nullptr) return;
  DIR* directory = StreamOf(finder);
  if (directory != nullptr) closedir(directory);
}

int CompareNames(const char* a, const char* b) { return strcmp(a, b); }

struct File {
  int descriptor;
  bool writing;
  // Set once bytes handed to WriteBytes could not be stored; CloseFile then
  // reports failure too.
  bool failed;
  // Reading: bytes begin .. end of the buffer are read ahead and not yet
  // handed out. Writing: bytes 0 .. end wait to be written.
  size_t begin;
  size_t end;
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
  return file;
}

// Gives up an open that did not come through: closes the descriptor (if
// any) and frees the File.
File* Abandon(File* file, int descriptor) {
  if (descriptor >= 0) close(descriptor);
  delete file;
  return nullptr;
}

// Takes the lock and hands the descriptor to file; abandons both when the
// file is held elsewhere.
File* AdoptDescriptor(File* file, int descriptor) {
  if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) return Abandon(file, descriptor);
  file->descriptor = descriptor;
  return file;
}

// Opened with O_NONBLOCK so that a FIFO cannot stall the open; the flag is
// cleared again before any data moves.
bool ClearNonBlocking(int descriptor) {
  const int flags = fcntl(descriptor, F_GETFL);
  return flags >= 0 && fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Reads up to count bytes with one successful system call, retrying on
// interruption; 0 at the end of the file or on failure.
size_t ReadOnce(int descriptor, void* buffer, size_t count) {
  for (;;) {
    const ssize_t got = read(descriptor, buffer, count);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return 0;
  }
}

// Writes all count bytes, over short writes and interruptions.
bool WriteAll(int descriptor, const unsigned char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t put = write(descriptor, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    count -= static_cast<size_t>(put);
  }
  return true;
}

bool Flush(File* file) {
  if (file->failed) return false;
  if (file->end > 0 && !WriteAll(file->descriptor, file->buffer, file->end)) {
    file->failed = true;
  }
  file->end = 0;
  return !file->failed;
}

}  // namespace

File* OpenForReading(const char* path, bool* noMemory) {
  if (noMemory != nullptr) *noMemory = false;
  char mapped[kPathCapacity];
  if (!MapPath(path, mapped)) return nullptr;
  File* file = NewFile(false);
  if (file == nullptr) {
    if (noMemory != nullptr) *noMemory = true;
    return nullptr;
  }
  const int descriptor = open(mapped, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return Abandon(file, descriptor);
  // Only regular files: a directory is not a file, and a FIFO or a device has
  // no size and may never end. Reads of a regular file never wait for
  // O_NONBLOCK's sake, so the flag can stay.
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    return Abandon(file, descriptor);
  }
  return AdoptDescriptor(file, descriptor);
}

File* CreateForWriting(const char* path) {
  char mapped[kPathCapacity];
  if (!MapPath(path, mapped)) return nullptr;
  File* file = NewFile(true);
  if (file == nullptr) return nullptr;
  // No O_TRUNC: a file that is held elsewhere must survive the failed open.
  const int descriptor = open(mapped, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (descriptor < 0) return Abandon(file, descriptor);
  struct stat info;
  if (fstat(descriptor, &info) != 0 || S_ISDIR(info.st_mode) || !ClearNonBlocking(descriptor)) {
    return Abandon(file, descriptor);
  }
  if (AdoptDescriptor(file, descriptor) == nullptr) return nullptr;
  // Only regular files have a length to cut; devices such as /dev/null keep
  // theirs. An empty file is not cut at all: on ext4 a cut makes the close
  // wait for the whole file to reach the disk.
  struct stat held;
  if (S_ISREG(info.st_mode) &&
      (fstat(descriptor, &held) != 0 || (held.st_size > 0 && ftruncate(descriptor, 0) != 0))) {
    return Abandon(file, descriptor);
  }
  return file;
}

bool QuerySize(File* file, uint64_t* size) {
  if (file == nullptr || size == nullptr) return false;
  if (file->writing && !Flush(file)) return false;
  struct stat info;
  if (fstat(file->descriptor, &info) != 0) return false;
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
      const size_t got = ReadOnce(file->descriptor, out + done, wanted);
      if (got == 0) break;
      done += got;
    } else {
      file->begin = 0;
      file->end = ReadOnce(file->descriptor, file->buffer, kIoBufferSize);
      if (file->end == 0) break;
    }
  }
  return static_cast<uint32_t>(done);
}

bool WriteBytes(File* file, const void* bytes, uint32_t count) {
  if (file == nullptr || !file->writing || file->failed) return false;
  if (count == 0) return true;
  if (bytes == nullptr) return false;
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  if (count >= kIoBufferSize) {
    if (!Flush(file)) return false;
    if (!WriteAll(file->descriptor, in, count)) file->failed = true;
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
  if (close(file->descriptor) != 0) stored = false;
  const bool ok = stored && !file->failed;
  delete file;
  return ok;
}

bool RemoveFile(const char* path) {
  char mapped[kPathCapacity];
  // Only a regular file can be one the library wrote: a device at the path
  // (an archive written to /dev/full) was written through, not created, and
  // as root unlinking it would take the device away.
  struct stat info;
  return MapPath(path, mapped) && stat(mapped, &info) == 0 && S_ISREG(info.st_mode) &&
         unlink(mapped) == 0;
}

bool MakeDirectory(const char* path) {
  char mapped[kPathCapacity];
  return MapPath(path, mapped) && mkdir(mapped, 0777) == 0;
}

bool IsSameFile(const char* a, const char* b) {
  char mappedA[kPathCapacity];
  char mappedB[kPathCapacity];
  struct stat infoA;
  struct stat infoB;
  if (!MapPath(a, mappedA) || !MapPath(b, mappedB)) return false;
  if (stat(mappedA, &infoA) != 0 || stat(mappedB, &infoB) != 0) return false;
  return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
}

namespace {

// Unicode code points of Windows-1252 bytes 0x80 .. 0x9F. The five bytes the
// code page leaves undefined become U+FFFD.
constexpr uint16_t kHighControls[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Appends the UTF-8 form of one Windows-1252 byte; at most 3 bytes.
size_t EncodeUtf8(unsigned char byte, unsigned char* out) {
  uint32_t code = byte;
  if (byte >= 0x80 && byte < 0xA0) code = kHighControls[byte - 0x80];
  if (code < 0x80) {
    out[0] = static_cast<unsigned char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 2;
  }
  out[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
  out[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
  return 3;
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
    used += EncodeUtf8(static_cast<unsigned char>(text[i]), line + used);
  }
  line[used++] = '\n';
  WriteAll(STDERR_FILENO, line, used);
  if (line != local) delete[] line;
}

}  // namespace rotpack::platform
