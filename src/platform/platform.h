// The library's one seam to the operating system: the file, directory and
// message operations that walking, packing and unpacking need. posix.cpp and
// win32.cpp implement it; the build picks one. Nothing outside this folder
// includes an OS header.
//
// Paths are zero-terminated single-byte strings with the backslash as
// separator. The Win32 backend hands them to the system as they are; the
// POSIX backend maps every backslash to '/' first (into a kPathCapacity
// buffer: a longer path names nothing there).
//
// What is the same on every system is written once (portable.cpp, over the
// few hooks of backend.h). Each backend makes every file-system call through
// its table of system calls (posix_calls.h, win32_calls.h), where tests put
// wrappers that fail chosen calls; the shipped library holds no wrapper.
//
// Threads. Every operation blocks the calling thread until it is done, and
// keeps no state between calls outside the object it is given, so:
// - The operations on paths (QueryPath, OpenForReading, CreateForWriting,
//   CreateNew, CreateBeside, QueryPathIdentity, RenameOver, RemoveFile,
//   MakeDirectory, MakeFolder, QueryEntry, IsSameFile, StartFind), those on
//   names (CompareNames, NameAllowedHere) and ShowMessage may be called from
//   several threads at once. Calls on one path race as they would for any
//   two programs; CreateBeside never gives two callers the same name.
// - A File is one thread's at a time: its buffer and its failure mark are
//   not guarded, so two threads must never be inside calls on one File at
//   once. It may pass from the thread that opened it to another (the lock
//   that keeps others out belongs to the open file, not to a thread), when
//   the handing over orders memory (a mutex, a queue), and any thread may
//   close it. The same holds for a Finder.
// - UseUtf8Paths is set once, before any file is touched; Utf8Paths may then
//   be read from any thread.
//
// Paths and found names are UTF-8 once UseUtf8Paths is on: the Win32
// backend then calls the wide (W) functions, converting each path to UTF-16
// and each found name back; the limits stay in bytes. The library's own
// faces never switch it on: hosts give paths in the ANSI code page.
#ifndef ROTPACK_PLATFORM_PLATFORM_H
#define ROTPACK_PLATFORM_PLATFORM_H

#include <stdint.h>

#include "base/limits.h"

namespace rotpack::platform {

// Every path and entry name buffer holds kPathCapacity bytes, terminator
// included.
using rotpack::kPathCapacity;

// Switches the process to UTF-8 paths (on) or back to the ANSI code page
// (off, the default), for every thread: set once, before any file is
// touched, while no other thread is inside an operation. POSIX paths are
// bytes either way.
void UseUtf8Paths(bool on = true);
bool Utf8Paths();

enum class PathKind { Missing, File, Directory };

// What a path names (GetFileAttributesA); a directory link counts as a
// directory.
PathKind QueryPath(const char* path);

struct FindData {
  char name[kPathCapacity];  // one path component, zero-terminated
  bool isDirectory;          // follows symbolic links
  // The name cannot be addressed through the library's paths: on POSIX it
  // holds a backslash, which the library reads as a separator. Such a name
  // is given with '/' (which no POSIX name holds) in each backslash's place,
  // for reporting only.
  bool unaddressable;
  // The listing itself said this is a regular file, not a link (POSIX's
  // d_type); false where it cannot tell.
  bool listedRegular = false;
  // Windows: the size the listing gave (FoundSize); 0 elsewhere.
  uint64_t listedSize = 0;
};

struct Finder;  // an open enumeration: one thread's at a time, may pass on

// Starts an enumeration (FindFirstFileA). A pattern of a directory, a
// backslash and "*" yields every entry, "." and ".." included, in the file
// system's order; a plain file path yields that one file, named as the file
// system has it. Entries whose names cannot be represented (longer than 259
// bytes; on POSIX, holding a backslash) are left out. Null when it cannot
// start; else the first entry is in *entry.
Finder* StartFind(const char* pattern, FindData* entry);
// The next entry (FindNextFileA); false at the end, and when the system
// failed to give the next entry.
bool NextFind(Finder* finder, FindData* entry);
// As NextFind, telling the end from a failure: a listing that ends in
// Failed may lack entries.
enum class FindStep { Entry, End, Failed };
FindStep NextEntry(Finder* finder, FindData* entry);
// Ends an enumeration (FindClose); once per successful start.
void EndFind(Finder* finder);
// The size of the regular file the finder's last entry names (links
// followed), for a count of what a tree holds; false for anything else or
// when it cannot be had. POSIX looks at the file (one fstatat); Windows has
// it from the listing, a link's own size.
bool FoundSize(Finder* finder, const FindData& entry, uint64_t* size);

// lstrcmpA: 0 exactly when the two names are equal.
int CompareNames(const char* a, const char* b);

struct File;  // an open file, held without sharing: one thread's at a time,
              // may pass between threads

// Why a file could not be opened for reading.
enum class OpenFailure : uint8_t {
  None,        // it was opened
  Missing,     // nothing stands at the path (or the path names nothing here)
  NoAccess,    // the system refused access
  Held,        // another opening holds it without sharing
  NotRegular,  // a directory, FIFO, device or socket: never opened to find out
  NoMemory,    // no memory for the file's state; nothing was opened
  Other,
};

// Opens an existing regular file for reading, without sharing, following
// links. What stands at the path is looked at first, and only a regular file
// is opened (a device is never opened to probe it); what was opened is looked
// at again, so that a swap between the look and the open is caught. Null
// when it cannot be opened, with the reason in *why when given.
File* OpenForReading(const char* path, OpenFailure* why);
// As above, telling only a failure for lack of memory (*noMemory) apart.
File* OpenForReading(const char* path, bool* noMemory = nullptr);
// As OpenForReading, for a file its folder's listing has just reported as a
// regular file that is no link (FindData::listedRegular): that listing was
// the look before opening. What was opened is still looked at, and what
// stands there now is opened only if it is no link, else it is looked at
// and opened as OpenForReading does.
File* OpenListedFile(const char* path, OpenFailure* why);
// Creates or replaces a file for writing, without sharing. An existing file
// is truncated only once it is held, so a file that is in use is never
// damaged. Null when it cannot be created (a directory, no access, held open
// elsewhere).
File* CreateForWriting(const char* path);
// Creates path as a new file for writing, without sharing, never opening
// anything that already stands there (not even a dangling link). Null when
// it cannot: with *exists set when something (a file, folder, or link)
// stands at path, clear for any other failure.
File* CreateNew(const char* path, bool* exists);
// Creates a new file for writing, under a unique temporary name in the
// folder of path (so that RenameOver can move it onto path atomically), as
// CreateNew does. Its path, in the library's form, goes to tempPath. Null
// when it cannot be made, also when the temporary path would not fit.
File* CreateBeside(const char* path, char (&tempPath)[kPathCapacity]);

// Which file an open file is, whatever path it was reached by: the device
// and inode (Windows: the volume serial number and file index).
struct FileIdentity {
  uint64_t device;
  uint64_t inode;
};
inline bool operator==(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}
// False when it cannot be had.
bool QueryIdentity(File* file, FileIdentity* id);
// The identity of what path names, following links (a folder too); false
// when it cannot be had.
bool QueryPathIdentity(const char* path, FileIdentity* id);

// The full size of an open file; false when it cannot be had.
bool QuerySize(File* file, uint64_t* size);
// Reads up to count bytes; returns the number read, fewer than count only at
// the end of the file or when reading fails.
uint32_t ReadBytes(File* file, void* buffer, uint32_t count);
// True when a file being read is known to stand at its end without asking
// the system again: nothing read ahead is left, and the last read from the
// system came short of what it asked for, which for a regular file means it
// met the end as the file stood then. False when that is not known.
bool ReachedEnd(File* file);
// True once a read or a write of the file failed: a read that came short
// because the system failed, not because the file ended, or a write that
// could not be stored.
bool FileFailed(File* file);
// The code of the system's last failure on this thread (errno, or
// GetLastError on Windows), for telling it in the system's own words; read
// right after the call that failed.
int LastSystemError();
// Writes count bytes at the current position; false when they cannot all be
// written (a failure may also surface only at CloseFile).
bool WriteBytes(File* file, const void* bytes, uint32_t count);
// Closes the file; false when bytes written earlier could not be stored.
bool CloseFile(File* file);

// Renames a closed file onto toPath atomically: toPath is either as it was
// or the renamed file. A file or a link standing at toPath is replaced (the
// link itself, never what it leads to); a folder is not. With writeThrough,
// Windows returns only once the rename is on the disk (POSIX makes it so by
// a sync of the folder, SyncFolderOf or SyncFileSystem).
bool RenameOver(const char* fromPath, const char* toPath, bool writeThrough = false);

// Durability: what a rename or a report of success depends on is on the disk
// first, so that a power cut leaves the old state or the new one, whole.
//
// Makes the bytes written to the file, and its length, durable (fdatasync;
// FlushFileBuffers). False when they could not be stored; a file that cannot
// be synced by its nature (a device, a pipe) counts as synced.
bool SyncFile(File* file);
// From now on, writing the file's bytes to the disk begins as each chunk of
// them is written, so that the sync at the end finds little left to do
// (sync_file_range on Linux; nothing elsewhere).
void WriteBackEarly(File* file);
// Begins writing count bytes of the file from offset to the disk, of those
// the system has taken (sync_file_range on Linux; nothing elsewhere). Only a
// hint, and safe on any thread while another writes the file: it touches
// nothing of the file but its descriptor.
void StartWriteBack(File* file, uint64_t offset, uint64_t count);
// Whether StartWriteBack does anything here: where it does not, no thread
// is started to call it.
bool CanStartWriteBack();
// Makes the entries of the folder that holds path durable: a file created,
// renamed or linked there (fsync of the folder). Nothing to do on Windows,
// where renames are written through and folders are journaled.
bool SyncFolderOf(const char* path);
// Whether SyncFileSystem can make files durable that were closed unsynced.
bool CanSyncFileSystem();
// How many files and folders this process may hold open at once: what a
// call that keeps many open must leave room under.
uint64_t OpenFilesLimit();
// Makes everything written so far on the file system that holds the folder
// path durable, files and folders alike, in one call (syncfs on Linux).
// False when it failed, or where the system has no such call.
bool SyncFileSystem(const char* folderPath);

// The new archive of path is made where no one sees it until it is whole:
// on Linux an unnamed file in path's folder (O_TMPFILE), elsewhere (and where
// the file system refuses one) a new file under a temporary name beside path
// that names the archive it is for. tempPath gets that name, or is empty for
// an unnamed file. Temporary files of earlier packs of path that were never
// placed (the pack was killed) are removed first, unless a process holds
// them. Null when it cannot be made.
File* CreateUnseen(const char* path, char (&tempPath)[kPathCapacity]);
// Puts a file made by CreateUnseen at path, replacing the file or link that
// stands there, and closes it. Where not even the shortest temporary name
// fits beside path, an unnamed file is linked in under path only where
// nothing stands there; else it is NotRenamed, the name too long the
// system's error. With durable, its bytes are synced before the
// rename and its folder after.
enum class Placement {
  Placed,
  NotStored,   // its bytes could not all be stored (or synced): it is gone,
               // and what stood at path is as it was
  NotRenamed,  // it could not be renamed over path: likewise
  NotSynced,   // it stands at path, but its folder could not be synced
};
Placement PlaceOver(File* file, const char* tempPath, const char* path, bool durable);
// Closes a file made by CreateUnseen and removes it.
void Discard(File* file, const char* tempPath);

// Removes a regular file that is not open (DeleteFileA); true when it was
// removed. Nothing else is removed: not a device, FIFO or folder standing at
// the path, and not a link (nor what it leads to).
bool RemoveFile(const char* path);

// Creates a directory (CreateDirectoryA, default security); true when it
// was made.
bool MakeDirectory(const char* path);

enum class MakeFolderResult {
  Made,       // the folder was created
  Existed,    // a real folder stood there already
  IsLink,     // a link stands there, to a folder or anything else
  NotFolder,  // something else stands there: a file, a device
  Failed,     // nothing stood there and none could be made
};
// Creates a folder, telling what stood at path when it could not: a folder
// reached through a link is not taken for a folder, so that nothing is ever
// written through a link found below a target.
MakeFolderResult MakeFolder(const char* path);

// What stands at a path, without following a link at its last component
// (lstat; on Windows a reparse point, such as a junction, is a link).
enum class EntryKind { Missing, File, Directory, Link, Other };
EntryKind QueryEntry(const char* path);

// Folders held open, for making a tree below a target that others may change
// meanwhile. Every folder and file is made relative to its parent's handle,
// so that a folder swapped for a link during an unpack fails to open
// instead of leading elsewhere. On POSIX a Folder is a descriptor (mkdirat,
// openat with O_NOFOLLOW, renameat, unlinkat). Windows has no such calls:
// paths are still built from the folder's own, but each folder opened below
// another is held open without delete sharing, with every folder above it,
// and a reparse point is refused, so that none can be renamed or replaced
// while it is held. Names are single path components. A Folder is used by
// one thread at a time, but folders may be opened below one parent on
// several threads at once, and a Folder may pass between threads.
struct Folder;

// Opens the directory at path, which is followed as the caller gave it
// (links included). Null when it cannot be opened or is no directory.
Folder* OpenFolder(const char* path);
// Makes the folder name in parent, or finds a real folder there, and opens
// it without following a link; *opened gets it for Made and Existed, and is
// null otherwise. With opened null the folder is only made (or found), to
// be opened when something is made in it.
MakeFolderResult MakeFolderIn(Folder* parent, const char* name, Folder** opened);
// Opens the folder name in parent without following a link: Existed with
// *opened set, or what stands there instead (Failed: nothing, or it cannot
// be opened).
MakeFolderResult OpenFolderIn(Folder* parent, const char* name, Folder** opened);
void CloseFolder(Folder* folder);
// Another handle to folder, open until it is closed whatever becomes of the
// first (a duplicated descriptor). Null when none can be had, and always on
// Windows, which has no use for one.
Folder* HoldFolder(Folder* folder);
// Which folder this is, the same for every handle of it while they are
// open: its file system (device) and its node there (inode). False when it
// cannot be found out, and on Windows.
bool FolderIdentityIn(Folder* folder, uint64_t* fileSystem, uint64_t* node);
// SyncFileSystem for the file system that holds folder.
bool SyncFileSystemIn(Folder* folder);
// CreateNew, CreateBeside (tempName gets the temporary name alone),
// QueryEntry, RenameOver and RemoveFile for names in folder.
File* CreateNewIn(Folder* folder, const char* name, bool* exists);
File* CreateBesideIn(Folder* folder, const char* name, char (&tempName)[kPathCapacity]);
EntryKind QueryEntryIn(Folder* folder, const char* name);
bool RenameOverIn(Folder* folder, const char* fromName, const char* toName,
                  bool writeThrough = false);
bool RemoveFileIn(Folder* folder, const char* name);
// A new file for name in folder that no one sees under name until
// LinkNewIn names it: on Linux an unnamed file (O_TMPFILE), on Windows one
// under a temporary name beside it that says which file it is for. Closing
// it before it is named removes it again. Null where the system or the file
// system has none (then the caller creates the name at once).
File* CreateUnseenIn(Folder* folder, const char* name);
// Names a file made by CreateUnseenIn in folder, once its bytes are stored
// (they are handed to the system first); it stays open. Whatever stands at
// name already is never replaced: NameTaken.
enum class LinkResult { Linked, NameTaken, Failed };
LinkResult LinkNewIn(Folder* folder, File* file, const char* name);
// Names a file made by CreateUnseenIn under a temporary name beside name in
// folder (the name alone goes to tempName), where LinkNewIn found name
// taken: from then on it is as a file CreateBesideIn made, to be closed and
// renamed over name (RenameOverIn) or removed. On Windows it keeps the
// temporary name it was written under. False when it cannot be named; it
// then stays unnamed.
bool NameBesideIn(Folder* folder, File* file, const char* name, char (&tempName)[kPathCapacity]);
// An old file kept open from the held-file check until it was replaced, so
// that the system frees what it holds only once it is let go (CloseKept),
// not within the rename over it: that wait can then be had elsewhere.
// Empty when none is kept.
struct KeptFile {
  intptr_t handle = -1;
  // The disk space it holds until it is let go, as far as it is known
  // (UINT64_MAX: not known).
  uint64_t bytes = 0;
  bool Empty() const { return handle < 0; }
};
// Whether the regular file name in folder is held open elsewhere without
// sharing (the lock another opening holds), so that it is not replaced. The
// caller has looked at what stands there (QueryEntryIn): only a regular
// file is opened to find out. With kept given, a file not held stays open
// in *kept (what *kept held before is closed first), its lock let go,
// until CloseKept, if it is a regular file still; never on Windows, which
// cannot rename over an open file.
bool HeldIn(Folder* folder, const char* name, KeptFile* kept = nullptr);
// Closes a kept file, if any, and empties *kept.
void CloseKept(KeptFile* kept);
// Keeps whatever stands at name in folder open in *kept (what it held
// before is closed first) as a handle to the entry alone, never opened for
// reading or writing (a device or FIFO there sees nothing of it), so that
// renaming over name frees nothing until CloseKept. Nothing is kept where
// nothing stands, or on Windows.
void KeepIn(Folder* folder, const char* name, KeptFile* kept);
// Whether HeldIn and KeepIn keep anything here: where they do not, no
// thread is started to close kept files.
bool CanKeepOld();
// Whether names in folder that differ only in letter case name one entry
// (Windows; elsewhere a case-blind file system, such as FAT, or folder). On
// POSIX a probe finds out: a temporary file is made there and looked for
// under its name in capitals, then removed.
bool IgnoresCaseIn(Folder* folder);

// Whether this system can hold a file or folder of that name at all. POSIX
// holds every name the archive can carry; Windows refuses a name that ends
// in a dot or a space (it would silently become another name), reserved
// device names (con, nul, com1, ...; with any extension), and the characters
// < > " | ? * and control characters.
bool NameAllowedHere(const char* name);

// True when both paths name one existing file, however they are spelled.
bool IsSameFile(const char* a, const char* b);

// Reports text, encoded in Windows-1252, to the user and returns once they
// have seen it: a message box, or standard error (and the debugger's output)
// on Windows where the process has no visible desktop, so that nothing waits
// for a click no one can give; standard error on POSIX.
void ShowMessage(const char* text);

}  // namespace rotpack::platform

#endif
