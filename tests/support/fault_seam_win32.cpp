// The fault seam of the Win32 backend: wrappers that count each call and
// fail the chosen one as the system would, with its failure value and the
// thread's last error.
#include "platform/win32_calls.h"
#include "support/fault_counter.h"

namespace rotpack::platform::fault {

namespace {

SystemCalls& sys = systemCalls;

// The counter hands over a plain int, which becomes the last error of the calling thread alone;
// without a failure the last error is not touched. After Arm(CallKind::Write, 2, ERROR_DISK_FULL)
// the first WriteFile reaches the system and the second gives FALSE with that code.
bool Failing(CallKind kind) {
  int error = 0;
  if (!Faults().Trip(kind, &error)) return false;
  SetLastError(static_cast<DWORD>(error));
  return true;
}

// Failure is INVALID_HANDLE_VALUE, not null, so a null test would take it for a handle. WINAPI on
// each wrapper matches the calling convention of the function it replaces; on 32-bit x86 a
// mismatch would upset the stack.
HANDLE WINAPI FaultyCreateFile(LPCSTR path, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                               HANDLE templateFile) {
  return Failing(CallKind::Open)
             ? INVALID_HANDLE_VALUE
             : sys.Create.System()(path, access, share, security, disposition, flags, templateFile);
}
// An injected failure writes neither buffer nor got, so after FALSE got still holds what the
// caller put there.
BOOL WINAPI FaultyReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD got,
                           LPOVERLAPPED overlapped) {
  return Failing(CallKind::Read) ? FALSE
                                 : sys.ReadFile.System()(handle, buffer, count, got, overlapped);
}
BOOL WINAPI FaultyWriteFile(HANDLE handle, LPCVOID bytes, DWORD count, LPDWORD put,
                            LPOVERLAPPED overlapped) {
  return Failing(CallKind::Write) ? FALSE
                                  : sys.WriteFile.System()(handle, bytes, count, put, overlapped);
}
// CloseHandle gives the handle back even when it reports an error.
BOOL WINAPI FaultyCloseHandle(HANDLE handle) {
  const bool failing = Failing(CallKind::Close);
  // When failing, this is the injected code, kept because the real CloseHandle may set another.
  const DWORD saved = GetLastError();
  const BOOL result = sys.CloseHandle.System()(handle);
  if (!failing) return result;
  SetLastError(saved);
  return FALSE;
}
// INVALID_FILE_ATTRIBUTES has every bit set, so a caller must compare with it before testing a
// single bit, or a failure would look like a directory.
DWORD WINAPI FaultyGetFileAttributes(LPCSTR path) {
  return Failing(CallKind::Query) ? INVALID_FILE_ATTRIBUTES : sys.Attributes.System()(path);
}
BOOL WINAPI FaultyGetFileInformation(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION info) {
  return Failing(CallKind::Query) ? FALSE : sys.Information.System()(handle, info);
}
// INVALID_FILE_SIZE is also the low half of some real sizes, such as 4,294,967,295 bytes, so a
// caller needs the last error to tell them apart. An injected failure does not write high.
DWORD WINAPI FaultyGetFileSize(HANDLE handle, LPDWORD high) {
  return Failing(CallKind::Query) ? INVALID_FILE_SIZE : sys.Size.System()(handle, high);
}
// FILE_TYPE_UNKNOWN can be a true answer too; the last error tells it from a failure.
DWORD WINAPI FaultyGetFileType(HANDLE handle) {
  return Failing(CallKind::Query) ? FILE_TYPE_UNKNOWN : sys.Type.System()(handle);
}
HANDLE WINAPI FaultyFindFirstFile(LPCSTR pattern, LPWIN32_FIND_DATAA found) {
  return Failing(CallKind::ListStart) ? INVALID_HANDLE_VALUE
                                      : sys.FindFirst.System()(pattern, found);
}
// FALSE means the end or a failure, and ERROR_NO_MORE_FILES is the end, so injecting that code
// cuts a listing short with no error to see. The first entry comes from FindFirstFile: three
// entries read through make one ListStart and three ListNext calls, the last of which finds the
// end.
BOOL WINAPI FaultyFindNextFile(HANDLE handle, LPWIN32_FIND_DATAA found) {
  return Failing(CallKind::ListNext) ? FALSE : sys.FindNext.System()(handle, found);
}
BOOL WINAPI FaultyFindClose(HANDLE handle) {
  const bool failing = Failing(CallKind::ListEnd);
  const DWORD saved = GetLastError();
  // The search handle is closed even when failing, so none leaks and the caller must not close it
  // again.
  const BOOL result = sys.FindEnd.System()(handle);
  if (!failing) return result;
  SetLastError(saved);
  return FALSE;
}
BOOL WINAPI FaultyCreateDirectory(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
  return Failing(CallKind::MakeFolder) ? FALSE : sys.MakeFolder.System()(path, security);
}
BOOL WINAPI FaultyMoveFileEx(LPCSTR from, LPCSTR to, DWORD flags) {
  return Failing(CallKind::Rename) ? FALSE : sys.Move.System()(from, to, flags);
}
BOOL WINAPI FaultyDeleteFile(LPCSTR path) {
  return Failing(CallKind::Remove) ? FALSE : sys.Delete.System()(path);
}
// The wide wrappers count under the same kinds as the narrow ones, so nth runs across both in the
// order of the calls.
HANDLE WINAPI FaultyCreateFileWide(LPCWSTR path, DWORD access, DWORD share,
                                   LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                   HANDLE templateFile) {
  return Failing(CallKind::Open) ? INVALID_HANDLE_VALUE
                                 : sys.CreateWide.System()(path, access, share, security,
                                                           disposition, flags, templateFile);
}
DWORD WINAPI FaultyGetFileAttributesWide(LPCWSTR path) {
  return Failing(CallKind::Query) ? INVALID_FILE_ATTRIBUTES : sys.AttributesWide.System()(path);
}
HANDLE WINAPI FaultyFindFirstFileWide(LPCWSTR pattern, LPWIN32_FIND_DATAW found) {
  return Failing(CallKind::ListStart) ? INVALID_HANDLE_VALUE
                                      : sys.FindFirstWide.System()(pattern, found);
}
BOOL WINAPI FaultyFindNextFileWide(HANDLE handle, LPWIN32_FIND_DATAW found) {
  return Failing(CallKind::ListNext) ? FALSE : sys.FindNextWide.System()(handle, found);
}
BOOL WINAPI FaultyCreateDirectoryWide(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
  return Failing(CallKind::MakeFolder) ? FALSE : sys.MakeFolderWide.System()(path, security);
}
BOOL WINAPI FaultyMoveFileExWide(LPCWSTR from, LPCWSTR to, DWORD flags) {
  return Failing(CallKind::Rename) ? FALSE : sys.MoveWide.System()(from, to, flags);
}
BOOL WINAPI FaultyDeleteFileWide(LPCWSTR path) {
  return Failing(CallKind::Remove) ? FALSE : sys.DeleteWide.System()(path);
}

// A failed flush undoes no earlier write; the data is just not forced to the disk by this call.
BOOL WINAPI FaultyFlushFileBuffers(HANDLE handle) {
  return Failing(CallKind::Sync) ? FALSE : sys.FlushBuffers.System()(handle);
}

}  // namespace

// Wraps the narrow and wide slots alike, whichever the backend uses. Calls the system makes inside
// its own functions do not pass through the table, so a narrow function that works through its
// wide twin counts once.
void PutWrappers(bool wrap) {
  Put(sys.Create, FaultyCreateFile, wrap);
  Put(sys.ReadFile, FaultyReadFile, wrap);
  Put(sys.WriteFile, FaultyWriteFile, wrap);
  Put(sys.CloseHandle, FaultyCloseHandle, wrap);
  Put(sys.Attributes, FaultyGetFileAttributes, wrap);
  Put(sys.Information, FaultyGetFileInformation, wrap);
  Put(sys.Size, FaultyGetFileSize, wrap);
  Put(sys.Type, FaultyGetFileType, wrap);
  Put(sys.FindFirst, FaultyFindFirstFile, wrap);
  Put(sys.FindNext, FaultyFindNextFile, wrap);
  Put(sys.FindEnd, FaultyFindClose, wrap);
  Put(sys.MakeFolder, FaultyCreateDirectory, wrap);
  Put(sys.Move, FaultyMoveFileEx, wrap);
  Put(sys.Delete, FaultyDeleteFile, wrap);
  Put(sys.CreateWide, FaultyCreateFileWide, wrap);
  Put(sys.AttributesWide, FaultyGetFileAttributesWide, wrap);
  Put(sys.FindFirstWide, FaultyFindFirstFileWide, wrap);
  Put(sys.FindNextWide, FaultyFindNextFileWide, wrap);
  Put(sys.MakeFolderWide, FaultyCreateDirectoryWide, wrap);
  Put(sys.MoveWide, FaultyMoveFileExWide, wrap);
  Put(sys.DeleteWide, FaultyDeleteFileWide, wrap);
  Put(sys.FlushBuffers, FaultyFlushFileBuffers, wrap);
}

}  // namespace rotpack::platform::fault
