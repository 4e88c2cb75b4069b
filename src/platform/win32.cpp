// The Win32 backend: every operation is one of the system's single-byte (A)
// functions, given the caller's path as it stands.
//
// Packing reads its sources 1 to 8 bytes at a time and unpacking writes one
// block at a time, so each open file keeps a buffer here: small requests are
// served from it, and only requests at least as large as the buffer go
// straight to the system.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string.h>

#include <new>

#include "platform/platform.h"

namespace rotpack::platform {

namespace {

constexpr uint32_t kFileBufferSize = 64 * 1024;

// The A functions report names of at most MAX_PATH - 1 bytes, so every name
// fits an entry whole.
static_assert(sizeof(WIN32_FIND_DATAA::cFileName) == kPathCapacity);

void FillEntry(const WIN32_FIND_DATAA& found, FindData* entry) {
  memcpy(entry->name, found.cFileName, kPathCapacity);
  entry->name[kPathCapacity - 1] = '\0';
  entry->isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// ReadFile until count bytes have come, the file ends or reading fails.
uint32_t ReadFully(HANDLE handle, uint8_t* out, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    DWORD got = 0;
    if (!ReadFile(handle, out + done, count - done, &got, nullptr) || got == 0) break;
    done += got;
  }
  return done;
}

// WriteFile until every byte is stored; false when the system stops taking
// them (disk full, device gone).
bool WriteFully(HANDLE handle, const uint8_t* bytes, uint32_t count) {
  while (count > 0) {
    DWORD put = 0;
    if (!WriteFile(handle, bytes, count, &put, nullptr) || put == 0) return false;
    bytes += put;
    count -= put;
  }
  return true;
}

// A handle that asks for no access, so it conflicts with no other opening,
// not even one without sharing; directories open too.
HANDLE OpenForIdentity(const char* path) {
  return CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

// A find handle is the whole state of an enumeration, so it serves as the
// Finder itself.
static_assert(sizeof(Finder*) == sizeof(HANDLE));

struct File {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool writing = false;
  // A write failed: every later write and the closing report it.
  bool failed = false;
  // Reading: the unread bytes are buffer[begin, end). Writing: buffer[0, end)
  // waits to be written.
  uint32_t begin = 0;
  uint32_t end = 0;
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
  file->handle = CreateFileA(path, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file->handle == INVALID_HANDLE_VALUE) {
    delete file;
    return nullptr;
  }
  file->writing = access == GENERIC_WRITE;
  return file;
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
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory : PathKind::File;
}

Finder* StartFind(const char* pattern, FindData* entry) {
  if (pattern == nullptr || entry == nullptr) return nullptr;
  WIN32_FIND_DATAA found;
  const HANDLE handle = FindFirstFileA(pattern, &found);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  FillEntry(found, entry);
  return reinterpret_cast<Finder*>(handle);
}

bool NextFind(Finder* finder, FindData* entry) {
  if (finder == nullptr || entry == nullptr) return false;
  WIN32_FIND_DATAA found;
  if (!FindNextFileA(reinterpret_cast<HANDLE>(finder), &found)) return false;
  FillEntry(found, entry);
  return true;
}

void EndFind(Finder* finder) {
  if (finder != nullptr) FindClose(reinterpret_cast<HANDLE>(finder));
}

int CompareNames(const char* a, const char* b) { return lstrcmpA(a, b); }

File* OpenForReading(const char* path, bool* noMemory) {
  return Open(path, GENERIC_READ, OPEN_EXISTING, noMemory);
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
  const DWORD low = GetFileSize(file->handle, &high);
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
      if (rest >= kFileBufferSize) return done + ReadFully(file->handle, out + done, rest);
      DWORD got = 0;
      if (!ReadFile(file->handle, file->buffer, kFileBufferSize, &got, nullptr) || got == 0) break;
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
  if (!CloseHandle(file->handle)) stored = false;
  delete file;
  return stored;
}

// Neither Windows nor Wine deletes a device or, on drive Z:, a FIFO or a
// device node of the Linux file system this way, so only files go.
bool RemoveFile(const char* path) { return path != nullptr && DeleteFileA(path) != 0; }

bool MakeDirectory(const char* path) {
  return path != nullptr && CreateDirectoryA(path, nullptr) != 0;
}

bool IsSameFile(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  const HANDLE first = OpenForIdentity(a);
  if (first == INVALID_HANDLE_VALUE) return false;
  bool same = false;
  const HANDLE second = OpenForIdentity(b);
  if (second != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION x;
    BY_HANDLE_FILE_INFORMATION y;
    same = GetFileInformationByHandle(first, &x) && GetFileInformationByHandle(second, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
    CloseHandle(second);
  }
  CloseHandle(first);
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
