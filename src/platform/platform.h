// The library's one seam to the operating system: the file, directory and
// message operations that walking, packing and unpacking need. posix.cpp and
// win32.cpp implement it; the build picks one. Nothing outside this folder
// includes an OS header.
//
// Paths are zero-terminated single-byte strings with the backslash as
// separator. The Win32 backend hands them to the system as they are; the
// POSIX backend maps every backslash to '/' first (into a kPathCapacity
// buffer: a longer path names nothing there).
#ifndef ROTPACK_PLATFORM_PLATFORM_H
#define ROTPACK_PLATFORM_PLATFORM_H

#include <stdint.h>

#include "lists/limits.h"

namespace rotpack::platform {

// Every path and entry name buffer holds kPathCapacity bytes, terminator
// included.
using rotpack::kPathCapacity;

enum class PathKind { Missing, File, Directory };

// What a path names (GetFileAttributesA); a directory link counts as a
// directory.
PathKind QueryPath(const char* path);

struct FindData {
  char name[kPathCapacity];  // one path component, zero-terminated
  bool isDirectory;          // follows symbolic links
};

struct Finder;  // an open enumeration

// Starts an enumeration (FindFirstFileA). A pattern of a directory, a
// backslash and "*" yields every entry, "." and ".." included, in the file
// system's order; a plain file path yields that one file, named as the file
// system has it. Entries whose names cannot be represented (longer than 259
// bytes; on POSIX, holding a backslash) are left out. Null when it cannot
// start; else the first entry is in *entry.
Finder* StartFind(const char* pattern, FindData* entry);
// The next entry (FindNextFileA); false at the end.
bool NextFind(Finder* finder, FindData* entry);
// Ends an enumeration (FindClose); once per successful start.
void EndFind(Finder* finder);

// lstrcmpA: 0 exactly when the two names are equal.
int CompareNames(const char* a, const char* b);

struct File;  // an open file, held without sharing

// Opens an existing file for reading, without sharing. Null when it cannot be
// opened (missing, a directory, no access, held open elsewhere; on POSIX
// also anything but a regular file) or without memory, which *noMemory, when
// given, tells apart (nothing was opened then).
File* OpenForReading(const char* path, bool* noMemory = nullptr);
// Creates or replaces a file for writing, without sharing. An existing file
// is truncated only once it is held, so a file that is in use is never
// damaged. Null when it cannot be created (a directory, no access, held open
// elsewhere).
File* CreateForWriting(const char* path);
// The full size of an open file; false when it cannot be had.
bool QuerySize(File* file, uint64_t* size);
// Reads up to count bytes; returns the number read, fewer than count only at
// the end of the file or when reading fails.
uint32_t ReadBytes(File* file, void* buffer, uint32_t count);
// Writes count bytes at the current position; false when they cannot all be
// written (a failure may also surface only at CloseFile).
bool WriteBytes(File* file, const void* bytes, uint32_t count);
// Closes the file; false when bytes written earlier could not be stored.
bool CloseFile(File* file);

// Removes a file that is not open (DeleteFileA); true when it was removed.
// Only regular files are removed, never a device standing at the path.
bool RemoveFile(const char* path);

// Creates a directory (CreateDirectoryA, default security); true when it
// was made.
bool MakeDirectory(const char* path);

// True when both paths name one existing file, however they are spelled.
bool IsSameFile(const char* a, const char* b);

// Reports text, encoded in Windows-1252, to the user and returns once they
// have seen it (a message box; standard error on POSIX).
void ShowMessage(const char* text);

}  // namespace rotpack::platform

#endif
