// The Win32 backend's table of system calls. Every file-system call of
// win32.cpp goes through one of these slots; a test may swap a slot for a
// wrapper that fails chosen calls (see call_slot.h for what is safe while
// calls are in flight). The shipped library never swaps one.
#ifndef ROTPACK_PLATFORM_WIN32_CALLS_H
#define ROTPACK_PLATFORM_WIN32_CALLS_H

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/call_slot.h"

namespace rotpack::platform {

struct SystemCalls {
  CallSlot<decltype(&::CreateFileA)> Create;
  CallSlot<decltype(&::ReadFile)> ReadFile;
  CallSlot<decltype(&::WriteFile)> WriteFile;
  CallSlot<decltype(&::CloseHandle)> CloseHandle;
  CallSlot<decltype(&::GetFileAttributesA)> Attributes;
  CallSlot<decltype(&::GetFileInformationByHandle)> Information;
  CallSlot<decltype(&::GetFileSize)> Size;
  CallSlot<decltype(&::GetFileType)> Type;
  CallSlot<decltype(&::FindFirstFileA)> FindFirst;
  CallSlot<decltype(&::FindNextFileA)> FindNext;
  CallSlot<decltype(&::FindClose)> FindEnd;
  CallSlot<decltype(&::CreateDirectoryA)> MakeFolder;
  CallSlot<decltype(&::MoveFileExA)> Move;
  CallSlot<decltype(&::DeleteFileA)> Delete;
  CallSlot<decltype(&::CreateFileW)> CreateWide;
  CallSlot<decltype(&::GetFileAttributesW)> AttributesWide;
  CallSlot<decltype(&::FindFirstFileW)> FindFirstWide;
  CallSlot<decltype(&::FindNextFileW)> FindNextWide;
  CallSlot<decltype(&::CreateDirectoryW)> MakeFolderWide;
  CallSlot<decltype(&::MoveFileExW)> MoveWide;
  CallSlot<decltype(&::DeleteFileW)> DeleteWide;
  CallSlot<decltype(&::FlushFileBuffers)> FlushBuffers;
  CallSlot<decltype(&::SetFileInformationByHandle)> SetInformation;
};

extern SystemCalls systemCalls;

}  // namespace rotpack::platform

#endif
