// The Win32 backend: every operation is one of the system's single-byte (A)
// functions, given the caller's path as it stands; with UTF-8 paths on, the
// wide (W) function of the same name, given the path in UTF-16.
//
// Packing reads its sources 1 to 8 bytes at a time and unpacking writes one
// block at a time, so each open file keeps a buffer here: small requests are
// served from it, and only requests at least as large as the buffer go
// straight to the system.
#include <ctype.h>
#include <string.h>

#include <new>

#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/win32_calls.h"

namespace rotpack::platform {

using backend::FailOpen;

constinit SystemCalls systemCalls = {
    ::CreateFileA,
    ::ReadFile,
    ::WriteFile,
    ::CloseHandle,
    ::GetFileAttributesA,
    ::GetFileInformationByHandle,
    ::GetFileSize,
    ::GetFileType,
    ::FindFirstFileA,
    ::FindNextFileA,
    ::FindClose,
    ::CreateDirectoryA,
    ::MoveFileExA,
    ::DeleteFileA,
    ::CreateFileW,
    ::GetFileAttributesW,
    ::FindFirstFileW,
    ::FindNextFileW,
    ::CreateDirectoryW,
    ::MoveFileExW,
    ::DeleteFileW,
    ::FlushFileBuffers,
    ::SetFileInformationByHandle,
};

namespace {

SystemCalls& sys = systemCalls;

// The UTF-16 form of a UTF-8 path. A path of at most 259 bytes has at most
// 259 UTF-16 units, so the buffer holds every path that fits the library's.
// False, with the thread's last error set as the system would set it, for a
// path that is too long or not UTF-8.
bool WidePath(const char* path, wchar_t (&wide)[kPathCapacity]) {
  const size_t length = strnlen(path, kPathCapacity);
  if (length >= kPathCapacity) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  wide[0] = L'\0';
  if (length == 0) return true;
  const int count =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, static_cast<int>(length), wide,
                          static_cast<int>(kPathCapacity - 1));
  if (count <= 0) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  wide[count] = L'\0';
  return true;
}

// The calls that take a path, each through the A or the W function.
HANDLE CreateAt(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  if (!Utf8Paths()) return sys.Create(path, access, share, nullptr, disposition, flags, nullptr);
  wchar_t wide[kPathCapacity];
  if (!WidePath(path, wide)) return INVALID_HANDLE_VALUE;
  return sys.CreateWide(wide, access, share, nullptr, disposition, flags, nullptr);
}

DWORD AttributesAt(const char* path) {
  if (!Utf8Paths()) return sys.Attributes(path);
  wchar_t wide[kPathCapacity];
  return WidePath(path, wide) ? sys.AttributesWide(wide) : INVALID_FILE_ATTRIBUTES;
}

BOOL MakeFolderAt(const char* path) {
  if (!Utf8Paths()) return sys.MakeFolder(path, nullptr);
  wchar_t wide[kPathCapacity];
  return WidePath(path, wide) && sys.MakeFolderWide(wide, nullptr);
}

BOOL MoveAt(const char* from, const char* to, DWORD flags) {
  if (!Utf8Paths()) return sys.Move(from, to, flags);
  wchar_t wideFrom[kPathCapacity];
  wchar_t wideTo[kPathCapacity];
  return WidePath(from, wideFrom) && WidePath(to, wideTo) && sys.MoveWide(wideFrom, wideTo, flags);
}

BOOL DeleteAt(const char* path) {
  if (!Utf8Paths()) return sys.Delete(path);
  wchar_t wide[kPathCapacity];
  return WidePath(path, wide) && sys.DeleteWide(wide);
}

}  // namespace

namespace {

constexpr uint32_t kFileBufferSize = 64 * 1024;

// The A functions report names of at most MAX_PATH - 1 bytes, so every name
// fits an entry whole.
static_assert(sizeof(WIN32_FIND_DATAA::cFileName) == kPathCapacity);

void FillEntry(const WIN32_FIND_DATAA& found, FindData* entry) {
  memcpy(entry->name, found.cFileName, kPathCapacity);
  entry->name[kPathCapacity - 1] = '\0';
  entry->isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry->unaddressable = false;  // no Windows name holds a backslash
  entry->listedSize = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
}

// A wide name in UTF-8. One longer than an entry holds comes as its first
// 259 bytes: no path below any folder holds that many, so the walk reports
// it as too long, as it would any long name. A name that is not valid
// UTF-16 (a lone surrogate) cannot be named in UTF-8 and is unaddressable,
// shown with U+FFFD in its place.
void FillEntry(const WIN32_FIND_DATAW& found, FindData* entry) {
  static_assert(sizeof found.cFileName / sizeof found.cFileName[0] == kPathCapacity);
  // Each UTF-16 unit gives at most 3 bytes.
  char utf8[3 * kPathCapacity];
  const int units = static_cast<int>(wcsnlen(found.cFileName, kPathCapacity - 1));
  int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, found.cFileName, units, utf8,
                                   sizeof utf8, nullptr, nullptr);
  entry->unaddressable = units > 0 && length <= 0;
  if (entry->unaddressable) {
    length = WideCharToMultiByte(CP_UTF8, 0, found.cFileName, units, utf8, sizeof utf8, nullptr,
                                 nullptr);
  }
  const size_t produced = length > 0 ? static_cast<size_t>(length) : 0;
  const size_t kept = produced < kMaxNameLength ? produced : kMaxNameLength;
  memcpy(entry->name, utf8, kept);
  entry->name[kept] = '\0';
  entry->isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry->listedSize = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
}

// WriteFile until every byte is stored; false when the system stops taking
// them (disk full, device gone).
bool WriteFully(HANDLE handle, const uint8_t* bytes, uint32_t count) {
  while (count > 0) {
    DWORD put = 0;
    if (!sys.WriteFile(handle, bytes, count, &put, nullptr) || put == 0) return false;
    bytes += put;
    count -= put;
  }
  return true;
}

// A handle that asks for no access, so it conflicts with no other opening,
// not even one without sharing; directories open too.
HANDLE OpenForIdentity(const char* path) {
  return CreateAt(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS);
}

}  // namespace

// A find handle is the whole state of an enumeration, so it serves as the
// Finder itself.
static_assert(sizeof(Finder*) == sizeof(HANDLE));

struct File {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool writing = false;
  // A read or a write failed: FileFailed tells, and after a failed write
  // every later write and the closing report it.
  bool failed = false;
  // Reading: the unread bytes are buffer[begin, end). Writing: buffer[0, end)
  // waits to be written.
  uint32_t begin = 0;
  uint32_t end = 0;
  // The temporary name a new file is written under until it is whole;
  // closing the file removes it while it still stands there.
  char unseenPath[kPathCapacity] = {};
  uint8_t buffer[kFileBufferSize];
};

namespace {

File* Open(const char* path, DWORD access, DWORD disposition, bool* noMemory) {
  if (noMemory != nullptr) *noMemory = false;
  if (path == nullptr) return nullptr;
  // The buffer comes first: once CREATE_ALWAYS has truncated a file, running
  // out of memory must not be what makes the call fail.
  File* file = new (std::nothrow) File;
  if (file == nullptr) {
    if (noMemory != nullptr) *noMemory = true;
    return nullptr;
  }
  file->handle = CreateAt(path, access, 0, disposition, FILE_ATTRIBUTE_NORMAL);
  if (file->handle == INVALID_HANDLE_VALUE) {
    delete file;
    return nullptr;
  }
  file->writing = access == GENERIC_WRITE;
  return file;
}

// One ReadFile into out; 0 at the end of the file or when it fails, which
// marks the file.
uint32_t ReadOnce(File* file, uint8_t* out, uint32_t count) {
  DWORD got = 0;
  if (!sys.ReadFile(file->handle, out, count, &got, nullptr)) {
    file->failed = true;
    return 0;
  }
  return got;
}

// ReadFile until count bytes have come, the file ends or reading fails.
uint32_t ReadFully(File* file, uint8_t* out, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    const uint32_t got = ReadOnce(file, out + done, count - done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

// Writes what waits in the buffer; false once any write has failed.
bool Flush(File* file) {
  if (file->end > 0 && !file->failed)
    file->failed = !WriteFully(file->handle, file->buffer, file->end);
  file->end = 0;
  return !file->failed;
}

}  // namespace

PathKind QueryPath(const char* path) {
  if (path == nullptr) return PathKind::Missing;
  const DWORD attributes = AttributesAt(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory : PathKind::File;
}

Finder* StartFind(const char* pattern, FindData* entry) {
  if (pattern == nullptr || entry == nullptr) return nullptr;
  if (Utf8Paths()) {
    wchar_t wide[kPathCapacity];
    if (!WidePath(pattern, wide)) return nullptr;
    WIN32_FIND_DATAW found;
    const HANDLE handle = sys.FindFirstWide(wide, &found);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    FillEntry(found, entry);
    return reinterpret_cast<Finder*>(handle);
  }
  WIN32_FIND_DATAA found;
  const HANDLE handle = sys.FindFirst(pattern, &found);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  FillEntry(found, entry);
  return reinterpret_cast<Finder*>(handle);
}

FindStep NextEntry(Finder* finder, FindData* entry) {
  if (finder == nullptr || entry == nullptr) return FindStep::Failed;
  const HANDLE handle = reinterpret_cast<HANDLE>(finder);
  if (Utf8Paths()) {
    WIN32_FIND_DATAW found;
    if (!sys.FindNextWide(handle, &found)) {
      return GetLastError() == ERROR_NO_MORE_FILES ? FindStep::End : FindStep::Failed;
    }
    FillEntry(found, entry);
    return FindStep::Entry;
  }
  WIN32_FIND_DATAA found;
  if (!sys.FindNext(handle, &found)) {
    return GetLastError() == ERROR_NO_MORE_FILES ? FindStep::End : FindStep::Failed;
  }
  FillEntry(found, entry);
  return FindStep::Entry;
}

void EndFind(Finder* finder) {
  if (finder != nullptr) sys.FindEnd(reinterpret_cast<HANDLE>(finder));
}

bool FoundSize(Finder* finder, const FindData& entry, uint64_t* size) {
  if (finder == nullptr || size == nullptr || entry.isDirectory) return false;
  *size = entry.listedSize;
  return true;
}

// UTF-8 names are compared by their bytes: lstrcmpA reads the ANSI code page.
int CompareNames(const char* a, const char* b) {
  return Utf8Paths() ? strcmp(a, b) : lstrcmpA(a, b);
}

namespace {

OpenFailure FailureOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_FILENAME_EXCED_RANGE:
      return OpenFailure::Missing;
    case ERROR_ACCESS_DENIED:
      return OpenFailure::NoAccess;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return OpenFailure::Held;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return OpenFailure::NoMemory;
    default:
      return OpenFailure::Other;
  }
}

bool IsDeviceStem(const char* name, size_t length) {
  static const char* const kPlain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kPlain) {
    if (strlen(device) == length && _strnicmp(name, device, length) == 0) return true;
  }
  // COM1 .. COM9 and LPT1 .. LPT9.
  return length == 4 && (_strnicmp(name, "COM", 3) == 0 || _strnicmp(name, "LPT", 3) == 0) &&
         name[3] >= '1' && name[3] <= '9';
}

// Whether a path names a device by its name alone: the device namespaces
// (\\.\ and \\?\ followed by no drive), or a last component that is a
// reserved device name, with or without an extension. Such paths are never
// opened to find out what they are.
bool NamesDevice(const char* path) {
  if (strncmp(path, "\\\\.\\", 4) == 0) return true;
  const char* last = path;
  for (const char* at = path; *at != '\0'; ++at) {
    if (*at == '\\' || *at == '/' || *at == ':') last = at + 1;
  }
  size_t stem = 0;
  while (last[stem] != '\0' && last[stem] != '.' && last[stem] != ' ') ++stem;
  return IsDeviceStem(last, stem);
}

// A handle to the new file at path, made exclusively; a link already at the
// path is not followed (FILE_FLAG_OPEN_REPARSE_POINT), so CREATE_NEW fails
// on it as on anything else standing there.
File* OpenNew(const char* path, DWORD* error, DWORD access = GENERIC_WRITE) {
  File* file = new (std::nothrow) File;
  if (file == nullptr) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  file->handle =
      CreateAt(path, access, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (file->handle == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    delete file;
    return nullptr;
  }
  file->writing = true;
  return file;
}

}  // namespace

File* OpenForReading(const char* path, OpenFailure* why) {
  if (why != nullptr) *why = OpenFailure::None;
  if (path == nullptr) return FailOpen(why, OpenFailure::Missing);
  // Look before opening: folders and devices are never opened.
  if (NamesDevice(path)) return FailOpen(why, OpenFailure::NotRegular);
  const DWORD attributes = AttributesAt(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return FailOpen(why, FailureOf(GetLastError()));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FailOpen(why, OpenFailure::NotRegular);
  File* file = new (std::nothrow) File;
  if (file == nullptr) return FailOpen(why, OpenFailure::NoMemory);
  file->handle = CreateAt(path, GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (file->handle == INVALID_HANDLE_VALUE) {
    const OpenFailure reason = FailureOf(GetLastError());
    delete file;
    return FailOpen(why, reason);
  }
  // What was opened is looked at again: a pipe or a device put in the file's
  // place after the look is refused.
  BY_HANDLE_FILE_INFORMATION info;
  if (sys.Type(file->handle) != FILE_TYPE_DISK || !sys.Information(file->handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    sys.CloseHandle(file->handle);
    delete file;
    return FailOpen(why, OpenFailure::NotRegular);
  }
  return file;
}

// Not known without asking: every end is looked past with a read.
bool ReachedEnd(File*) { return false; }

// The listing here never tells a regular file (FindData::listedRegular stays
// false), so a listed file gets the whole look.
File* OpenListedFile(const char* path, OpenFailure* why) { return OpenForReading(path, why); }

namespace backend {

File* OpenNewFile(const char* path, bool* exists) {
  *exists = false;
  if (path == nullptr) return nullptr;
  DWORD error = 0;
  File* file = OpenNew(path, &error);
  if (file == nullptr) *exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
  return file;
}

uint64_t ProcessNumber() { return GetCurrentProcessId(); }

void NameTooLong() { SetLastError(ERROR_FILENAME_EXCED_RANGE); }

bool EndsFolderPart(char c) { return c == '\\' || c == '/' || c == ':'; }

}  // namespace backend

File* CreateNew(const char* path, bool* exists) {
  bool found = false;
  File* file = backend::OpenNewFile(path, &found);
  // A folder at the path answers "access denied", not "exists": whatever
  // stands there, link or not, is what tells.
  if (exists != nullptr) {
    *exists = file == nullptr && path != nullptr &&
              (found || AttributesAt(path) != INVALID_FILE_ATTRIBUTES);
  }
  return file;
}

bool QueryPathIdentity(const char* path, FileIdentity* id) {
  if (path == nullptr || id == nullptr) return false;
  const HANDLE handle = OpenForIdentity(path);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = sys.Information(handle, &info) != 0;
  sys.CloseHandle(handle);
  if (!known) return false;
  id->device = info.dwVolumeSerialNumber;
  id->inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool QueryIdentity(File* file, FileIdentity* id) {
  if (file == nullptr || id == nullptr) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!sys.Information(file->handle, &info)) return false;
  id->device = info.dwVolumeSerialNumber;
  id->inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// CREATE_ALWAYS without sharing fails on a file that is open elsewhere
// before it truncates anything.
File* CreateForWriting(const char* path) {
  return Open(path, GENERIC_WRITE, CREATE_ALWAYS, nullptr);
}

bool QuerySize(File* file, uint64_t* size) {
  if (file == nullptr || size == nullptr) return false;
  if (file->writing && !Flush(file)) return false;
  DWORD high = 0;
  // A low part of all ones is also a valid size; only the error code tells.
  SetLastError(NO_ERROR);
  const DWORD low = sys.Size(file->handle, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  *size = (static_cast<uint64_t>(high) << 32) | low;
  return true;
}

uint32_t ReadBytes(File* file, void* buffer, uint32_t count) {
  if (file == nullptr || file->writing || buffer == nullptr) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    if (file->begin == file->end) {
      const uint32_t rest = count - done;
      if (rest >= kFileBufferSize) return done + ReadFully(file, out + done, rest);
      const uint32_t got = ReadOnce(file, file->buffer, kFileBufferSize);
      if (got == 0) break;
      file->begin = 0;
      file->end = got;
    }
    uint32_t take = file->end - file->begin;
    if (take > count - done) take = count - done;
    memcpy(out + done, file->buffer + file->begin, take);
    file->begin += take;
    done += take;
  }
  return done;
}

bool FileFailed(File* file) { return file == nullptr || file->failed; }

int LastSystemError() { return static_cast<int>(GetLastError()); }

bool WriteBytes(File* file, const void* bytes, uint32_t count) {
  if (file == nullptr || !file->writing || file->failed) return false;
  if (count == 0) return true;
  if (bytes == nullptr) return false;
  if (count > kFileBufferSize - file->end && !Flush(file)) return false;
  if (count >= kFileBufferSize) {
    file->failed = !WriteFully(file->handle, static_cast<const uint8_t*>(bytes), count);
    return !file->failed;
  }
  memcpy(file->buffer + file->end, bytes, count);
  file->end += count;
  return true;
}

bool CloseFile(File* file) {
  if (file == nullptr) return false;
  bool stored = !file->writing || Flush(file);
  if (!sys.CloseHandle(file->handle)) stored = false;
  // Never named: it goes, and leaves nothing beside its file.
  if (file->unseenPath[0] != '\0') {
    // The failure that ended it is what its caller asks after.
    const DWORD error = GetLastError();
    DeleteAt(file->unseenPath);
    SetLastError(error);
  }
  delete file;
  return stored;
}

// Only files go: a reparse point (a link, a junction) is neither removed nor
// looked through, and neither Windows nor Wine deletes a device or, on drive
// Z:, a FIFO or a device node of the Linux file system this way.
bool RemoveFile(const char* path) {
  if (path == nullptr) return false;
  const DWORD attributes = AttributesAt(path);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return false;
  }
  return DeleteAt(path) != 0;
}

// MoveFileEx renames the link standing at toPath, not its target, and
// refuses a folder there.
bool RenameOver(const char* fromPath, const char* toPath, bool writeThrough) {
  return fromPath != nullptr && toPath != nullptr &&
         MoveAt(fromPath, toPath,
                MOVEFILE_REPLACE_EXISTING | (writeThrough ? MOVEFILE_WRITE_THROUGH : 0)) != 0;
}

bool SyncFile(File* file) {
  if (file == nullptr || (file->writing && !Flush(file))) return false;
  // A console, a pipe or a device written in place has nothing to flush.
  if (sys.Type(file->handle) != FILE_TYPE_DISK) return true;
  if (sys.FlushBuffers(file->handle)) return true;
  file->failed = true;
  return false;
}

// The system writes back as it sees fit; FlushFileBuffers waits for it.
void WriteBackEarly(File*) {}
void StartWriteBack(File*, uint64_t, uint64_t) {}
bool CanStartWriteBack() { return false; }

// A rename written through (and NTFS's journal of its folders) stands in
// for a sync of the folder.
bool SyncFolderOf(const char*) { return true; }

bool CanSyncFileSystem() { return false; }
bool SyncFileSystem(const char*) { return false; }

// Handles are counted in the millions here.
uint64_t OpenFilesLimit() { return 1u << 24; }

// A file another process still writes is held without sharing, and
// DeleteFile refuses it.
void backend::RemoveUnheld(const char* path) { RemoveFile(path); }

// No file can be made unnamed here: the archive is written under a
// temporary name that says which archive it is for.
File* CreateUnseen(const char* path, char (&tempPath)[kPathCapacity]) {
  tempPath[0] = '\0';
  if (path == nullptr || strnlen(path, kPathCapacity) >= kPathCapacity) return nullptr;
  backend::RemoveStaleTemporaries(path);
  return CreateBeside(path, tempPath);
}

Placement PlaceOver(File* file, const char* tempPath, const char* path, bool durable) {
  if (file == nullptr) return Placement::NotStored;
  const bool written = Flush(file) && (!durable || SyncFile(file));
  const bool stored = CloseFile(file) && written;
  if (!stored) {
    DeleteAt(tempPath);
    return Placement::NotStored;
  }
  if (!RenameOver(tempPath, path, durable)) {
    DeleteAt(tempPath);
    return Placement::NotRenamed;
  }
  return Placement::Placed;
}

void Discard(File* file, const char* tempPath) {
  if (file == nullptr) return;
  CloseFile(file);
  if (tempPath != nullptr && tempPath[0] != '\0') DeleteAt(tempPath);
}

bool MakeDirectory(const char* path) { return path != nullptr && MakeFolderAt(path) != 0; }

MakeFolderResult MakeFolder(const char* givenPath) {
  if (givenPath == nullptr) return MakeFolderResult::Failed;
  // Without separators at its end, but a root's: "dir\\" would tell what a
  // link at dir leads to, not the link.
  char path[kPathCapacity];
  const size_t length = strnlen(givenPath, kPathCapacity);
  if (length >= kPathCapacity) return MakeFolderResult::Failed;
  memcpy(path, givenPath, length + 1);
  for (size_t end = length;
       end > 1 && (path[end - 1] == '\\' || path[end - 1] == '/') && path[end - 2] != ':';) {
    path[--end] = '\0';
  }
  if (MakeFolderAt(path)) return MakeFolderResult::Made;
  if (GetLastError() != ERROR_ALREADY_EXISTS) return MakeFolderResult::Failed;
  const DWORD attributes = AttributesAt(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return MakeFolderResult::Failed;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return MakeFolderResult::IsLink;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? MakeFolderResult::Existed
                                                      : MakeFolderResult::NotFolder;
}

// GetFileAttributes reports a link's own attributes, not its target's.
EntryKind QueryEntry(const char* path) {
  if (path == nullptr) return EntryKind::Missing;
  // A device is no file that could be written beside and renamed over.
  if (NamesDevice(path)) return EntryKind::Other;
  const DWORD attributes = AttributesAt(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::Missing;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Directory;
  return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? EntryKind::Other : EntryKind::File;
}

bool NameAllowedHere(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  const size_t length = strlen(name);
  if (name[length - 1] == '.' || name[length - 1] == ' ') return false;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || strchr("<>\"|?*", c) != nullptr) return false;
  }
  // Device names stand for devices in every folder, whatever follows a dot
  // (or the spaces before it).
  size_t stem = 0;
  while (name[stem] != '\0' && name[stem] != '.' && name[stem] != ' ') ++stem;
  return !IsDeviceStem(name, stem);
}

// Folders held by handle. Windows has no calls relative to a folder's
// handle, so each Folder keeps its path to build its names' paths from, and
// holds itself open without delete sharing, and its parent with it, so that
// no folder on the way can be renamed or replaced while it is held.

struct Folder {
  HANDLE handle = INVALID_HANDLE_VALUE;
  Folder* parent = nullptr;  // held while this is
  // This folder's own holder and each folder opened below it; several
  // threads open folders below one parent.
  std::atomic<int> holders{1};
  char path[kPathCapacity] = {};  // no separator at its end but a root's
};

size_t backend::PathBytesAheadOfNames(const Folder* folder) {
  const size_t base = strlen(folder->path);
  const char last = base > 0 ? folder->path[base - 1] : '\\';
  // One backslash between, as the library joins every path.
  return base + (last == '\\' || last == '/' ? 0 : 1);
}

namespace {

bool IsComponent(const char* name) {
  if (name == nullptr || name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
    return false;
  }
  const size_t length = strnlen(name, kPathCapacity);
  return length < kPathCapacity && strpbrk(name, "\\/:") == nullptr;
}

// The path of name in folder; false when it does not fit.
bool JoinName(const Folder* folder, const char* name, char (&out)[kPathCapacity]) {
  if (folder == nullptr || !IsComponent(name)) return false;
  const size_t base = strlen(folder->path);
  const size_t ahead = backend::PathBytesAheadOfNames(folder);
  const size_t length = strlen(name);
  if (ahead + length >= kPathCapacity) {
    backend::NameTooLong();
    return false;
  }
  memcpy(out, folder->path, base);
  if (ahead > base) out[base] = '\\';
  memcpy(out + ahead, name, length + 1);
  return true;
}

void Release(Folder* folder) {
  while (folder != nullptr && folder->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    Folder* parent = folder->parent;
    sys.CloseHandle(folder->handle);
    delete folder;
    folder = parent;
  }
}

// Opens the folder at path, held without delete sharing; a reparse point
// (a link, a junction) is refused unless followLinks, whatever the path or
// the opened handle says it is. Null with what stands there in *found.
Folder* OpenHeld(const char* path, bool followLinks, MakeFolderResult* found) {
  *found = MakeFolderResult::Failed;
  if (!followLinks) {
    // Without a separator at its end: "dir\\" would name what a link leads
    // to.
    const DWORD attributes = AttributesAt(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return nullptr;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      *found = MakeFolderResult::IsLink;
      return nullptr;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      *found = MakeFolderResult::NotFolder;
      return nullptr;
    }
  }
  Folder* folder = new (std::nothrow) Folder;
  if (folder == nullptr) return nullptr;
  folder->handle = CreateAt(
      path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT));
  if (folder->handle == INVALID_HANDLE_VALUE) {
    delete folder;
    return nullptr;
  }
  // What was opened is looked at again: a link put there after the look.
  BY_HANDLE_FILE_INFORMATION info;
  if (!sys.Information(folder->handle, &info)) {
    *found = MakeFolderResult::Failed;
  } else if (!followLinks && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *found = MakeFolderResult::IsLink;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    *found = MakeFolderResult::NotFolder;
  } else {
    memcpy(folder->path, path, strlen(path) + 1);
    *found = MakeFolderResult::Existed;
    return folder;
  }
  sys.CloseHandle(folder->handle);
  delete folder;
  return nullptr;
}

}  // namespace

Folder* OpenFolder(const char* path) {
  if (path == nullptr) return nullptr;
  char trimmed[kPathCapacity];
  const size_t length = strnlen(path, kPathCapacity);
  if (length == 0 || length >= kPathCapacity) return nullptr;
  memcpy(trimmed, path, length + 1);
  // Separators at its end go, but a root's ("C:\\", "\\").
  size_t end = length;
  while (end > 1 && (trimmed[end - 1] == '\\' || trimmed[end - 1] == '/') &&
         trimmed[end - 2] != ':') {
    trimmed[--end] = '\0';
  }
  MakeFolderResult found = MakeFolderResult::Failed;
  return OpenHeld(trimmed, true, &found);
}

MakeFolderResult OpenFolderIn(Folder* parent, const char* name, Folder** opened) {
  *opened = nullptr;
  char path[kPathCapacity];
  if (!JoinName(parent, name, path)) return MakeFolderResult::Failed;
  MakeFolderResult found = MakeFolderResult::Failed;
  Folder* folder = OpenHeld(path, false, &found);
  if (folder == nullptr) return found;
  parent->holders.fetch_add(1, std::memory_order_relaxed);
  folder->parent = parent;
  *opened = folder;
  return MakeFolderResult::Existed;
}

MakeFolderResult MakeFolderIn(Folder* parent, const char* name, Folder** opened) {
  if (opened != nullptr) *opened = nullptr;
  char path[kPathCapacity];
  if (!JoinName(parent, name, path)) return MakeFolderResult::Failed;
  const bool made = MakeFolderAt(path) != 0;
  if (!made && GetLastError() != ERROR_ALREADY_EXISTS) return MakeFolderResult::Failed;
  if (opened == nullptr) {
    if (made) return MakeFolderResult::Made;
    // Without a separator at its end: "dir\\" would tell of what a link
    // leads to.
    const DWORD attributes = AttributesAt(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return MakeFolderResult::Failed;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return MakeFolderResult::IsLink;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? MakeFolderResult::Existed
                                                        : MakeFolderResult::NotFolder;
  }
  const MakeFolderResult found = OpenFolderIn(parent, name, opened);
  if (found != MakeFolderResult::Existed) return found;
  return made ? MakeFolderResult::Made : MakeFolderResult::Existed;
}

void CloseFolder(Folder* folder) { Release(folder); }

// Renames are written through here, so nothing waits for a later sync.
Folder* HoldFolder(Folder*) { return nullptr; }
bool FolderIdentityIn(Folder*, uint64_t*, uint64_t*) { return false; }
bool SyncFileSystemIn(Folder*) { return false; }

namespace backend {

File* OpenNewFileIn(Folder* folder, const char* name, bool* exists) {
  *exists = false;
  char path[kPathCapacity];
  return JoinName(folder, name, path) ? OpenNewFile(path, exists) : nullptr;
}

// Sharing is decided when a file is opened: the same as a new file.
File* OpenBesideFileIn(Folder* folder, const char* name, bool* exists) {
  return OpenNewFileIn(folder, name, exists);
}

}  // namespace backend

File* CreateNewIn(Folder* folder, const char* name, bool* exists) {
  if (exists != nullptr) *exists = false;
  char path[kPathCapacity];
  return JoinName(folder, name, path) ? CreateNew(path, exists) : nullptr;
}

// Windows has no unnamed files: a new file is written under a temporary
// name beside its own (".NAME.rotpack-XXXXXXXX.tmp", which says what it is
// for), with DELETE access so that its handle can rename it.
File* CreateUnseenIn(Folder* folder, const char* name) {
  char path[kPathCapacity];
  if (!JoinName(folder, name, path)) return nullptr;
  const size_t folderLength = strlen(path) - strlen(name);
  for (int attempt = 0; attempt < backend::kTemporaryAttempts; ++attempt) {
    char candidate[kPathCapacity];
    if (!backend::TemporaryCandidate(path, folderLength, static_cast<uint32_t>(attempt),
                                     candidate)) {
      return nullptr;
    }
    DWORD error = 0;
    File* file = OpenNew(candidate, &error, GENERIC_WRITE | DELETE);
    if (file != nullptr) {
      memcpy(file->unseenPath, candidate, strlen(candidate) + 1);
      return file;
    }
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return nullptr;
  }
  return nullptr;
}

// The rename goes through the file's own handle, so it moves this file and
// no other; ReplaceIfExists stays FALSE, so nothing that came to stand at
// the name meanwhile is replaced.
LinkResult LinkNewIn(Folder* folder, File* file, const char* name) {
  char path[kPathCapacity];
  if (file == nullptr || file->unseenPath[0] == '\0' || !JoinName(folder, name, path) ||
      !Flush(file)) {
    return LinkResult::Failed;
  }
  wchar_t wide[kPathCapacity];
  if (Utf8Paths()) {
    if (!WidePath(path, wide)) return LinkResult::Failed;
  } else {
    const int units = MultiByteToWideChar(CP_ACP, 0, path, -1, wide, kPathCapacity);
    if (units <= 0) return LinkResult::Failed;
  }
  const size_t units = wcslen(wide);
  alignas(FILE_RENAME_INFO) unsigned char room[sizeof(FILE_RENAME_INFO) + sizeof wide];
  memset(room, 0, sizeof room);
  FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(room);
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(units * sizeof(wchar_t));
  memcpy(rename->FileName, wide, (units + 1) * sizeof(wchar_t));
  if (sys.SetInformation(file->handle, FileRenameInfo, rename, sizeof room)) {
    file->unseenPath[0] = '\0';
    return LinkResult::Linked;
  }
  const DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? LinkResult::NameTaken
                                                                     : LinkResult::Failed;
}

// The file already stands beside name under its temporary name, which it
// keeps: closing it no longer removes it.
bool NameBesideIn(Folder* folder, File* file, const char* name, char (&tempName)[kPathCapacity]) {
  tempName[0] = '\0';
  char path[kPathCapacity];
  if (file == nullptr || file->unseenPath[0] == '\0' || !JoinName(folder, name, path)) {
    return false;
  }
  const char* temporary = file->unseenPath + backend::FolderPartLength(file->unseenPath);
  memcpy(tempName, temporary, strlen(temporary) + 1);
  file->unseenPath[0] = '\0';
  return true;
}

EntryKind QueryEntryIn(Folder* folder, const char* name) {
  char path[kPathCapacity];
  return JoinName(folder, name, path) ? QueryEntry(path) : EntryKind::Missing;
}

bool RenameOverIn(Folder* folder, const char* fromName, const char* toName, bool writeThrough) {
  char from[kPathCapacity];
  char to[kPathCapacity];
  return JoinName(folder, fromName, from) && JoinName(folder, toName, to) &&
         RenameOver(from, to, writeThrough);
}

bool RemoveFileIn(Folder* folder, const char* name) {
  char path[kPathCapacity];
  return JoinName(folder, name, path) && RemoveFile(path);
}

// Nothing is kept: a file open here could not be renamed over.
bool HeldIn(Folder* folder, const char* name, KeptFile* kept) {
  CloseKept(kept);
  char path[kPathCapacity];
  if (!JoinName(folder, name, path)) return false;
  OpenFailure why = OpenFailure::None;
  File* held = OpenForReading(path, &why);
  if (held != nullptr) CloseFile(held);
  return why == OpenFailure::Held;
}

void CloseKept(KeptFile* kept) {
  if (kept == nullptr || kept->Empty()) return;
  CloseHandle(reinterpret_cast<HANDLE>(kept->handle));
  kept->handle = -1;
}

void KeepIn(Folder*, const char*, KeptFile* kept) { CloseKept(kept); }

bool CanKeepOld() { return false; }

// Windows compares names without regard to case in every folder.
bool IgnoresCaseIn(Folder* folder) { return folder != nullptr; }

bool IsSameFile(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  const HANDLE first = OpenForIdentity(a);
  if (first == INVALID_HANDLE_VALUE) return false;
  bool same = false;
  const HANDLE second = OpenForIdentity(b);
  if (second != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION x;
    BY_HANDLE_FILE_INFORMATION y;
    same = sys.Information(first, &x) && sys.Information(second, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
    sys.CloseHandle(second);
  }
  sys.CloseHandle(first);
  return same;
}

namespace {

// Room for the one message the library reports, with its line end.
constexpr size_t kMessageCapacity = 512;

// Whether the process's window station is one a user sees. A service, an
// SSH session or a scheduled task runs in one that is not: a message box
// there waits for ever for a click nobody can give. When the flags cannot be
// read the station is taken as visible, as it always was.
bool WindowStationIsVisible() {
  HWINSTA station = GetProcessWindowStation();
  if (station == nullptr) return false;
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  if (!GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return true;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

// Writes line (Windows-1252, ending in CRLF) to standard error, if the
// process has one: a console gets it as characters, a file or pipe as the
// bytes themselves.
void WriteToStandardError(const char* line, DWORD length) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetConsoleMode(error, &mode)) {
    wchar_t wide[kMessageCapacity];
    const int count = MultiByteToWideChar(1252, 0, line, static_cast<int>(length), wide,
                                          static_cast<int>(kMessageCapacity));
    DWORD written = 0;
    if (count > 0 && WriteConsoleW(error, wide, static_cast<DWORD>(count), &written, nullptr)) {
      return;
    }
  }
  DWORD written = 0;
  WriteFile(error, line, length, &written, nullptr);
}

}  // namespace

void ShowMessage(const char* text) {
  if (text == nullptr) return;
  if (WindowStationIsVisible()) {
    MessageBoxA(nullptr, text, nullptr, MB_OK);
    return;
  }
  // No one can see a box: the text goes where a log or a debugger finds it,
  // cut to the line's capacity if it were ever longer.
  char line[kMessageCapacity];
  const size_t length = strnlen(text, kMessageCapacity - 3);
  memcpy(line, text, length);
  memcpy(line + length, "\r\n", 3);
  WriteToStandardError(line, static_cast<DWORD>(length + 2));
  OutputDebugStringA(line);
}

}  // namespace rotpack::platform
