// Windows side of the tool's file-system seam: the wide functions, on paths
// that begin with \\?\ and so reach past 260 characters whatever the
// system's long-path setting is.
#include <windows.h>

#include <system_error>

#include "os/files.h"

namespace rotpack::tool::files {

namespace fs = std::filesystem;

namespace {

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The path, absolute and with the \\?\ prefix that turns off the 260
// limit. Devices (NUL, CON, \\.\...) stay as the system spells them.
std::wstring Extended(const fs::path& path) {
  std::wstring text = path.native();
  if (text.empty() || StartsWith(text, L"\\\\?\\") || StartsWith(text, L"\\\\.\\")) return text;
  const DWORD needed = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return text;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(text.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return text;
  full.resize(length);
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return full;
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string Message(DWORD code) { return std::system_category().message(static_cast<int>(code)); }

bool IsMissing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH || code == ERROR_DIRECTORY;
}

struct Opened {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~Opened() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// Opens the path for looking at only: that conflicts with no one's sharing,
// so a file another program holds can be looked at too.
HANDLE OpenToLook(const std::wstring& path, bool followLinks) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // folders too
  if (!followLinks) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     flags, nullptr);
}

}  // namespace

Look LookAt(const fs::path& path, bool followLinks) {
  Look look;
  Opened opened;
  opened.handle = OpenToLook(Extended(path), followLinks);
  if (opened.handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (IsMissing(code)) return look;
    look.kind = Kind::Unknown;
    look.error = Message(code);
    return look;
  }
  if (GetFileType(opened.handle) != FILE_TYPE_DISK) {
    look.kind = Kind::Other;
    return look;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(opened.handle, &info)) {
    look.kind = Kind::Unknown;
    look.error = Message(GetLastError());
    return look;
  }
  if (!followLinks && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    look.kind = Kind::Other;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    look.kind = Kind::Folder;
  } else {
    look.kind = Kind::File;
    look.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  return look;
}

bool ListFolder(const fs::path& folder, std::vector<fs::path>* names, std::string* error) {
  names->clear();
  std::wstring pattern = Extended(folder);
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE find =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // Only a drive's root can hold nothing at all, not even "." and "..".
    if (code == ERROR_FILE_NOT_FOUND) return true;
    *error = Message(code);
    return false;
  }
  bool ok = true;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names->emplace_back(name);
  } while (FindNextFileW(find, &found));
  const DWORD code = GetLastError();
  if (code != ERROR_NO_MORE_FILES) {
    *error = Message(code);
    ok = false;
  }
  FindClose(find);
  return ok;
}

bool SameFile(const fs::path& a, const fs::path& b) {
  Opened first;
  Opened second;
  first.handle = OpenToLook(Extended(a), true);
  second.handle = OpenToLook(Extended(b), true);
  if (first.handle == INVALID_HANDLE_VALUE || second.handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION one;
  BY_HANDLE_FILE_INFORMATION two;
  if (!GetFileInformationByHandle(first.handle, &one) ||
      !GetFileInformationByHandle(second.handle, &two)) {
    return false;
  }
  return one.dwVolumeSerialNumber == two.dwVolumeSerialNumber &&
         one.nFileIndexHigh == two.nFileIndexHigh && one.nFileIndexLow == two.nFileIndexLow;
}

bool MakeFolder(const fs::path& folder, std::string* error) {
  if (CreateDirectoryW(Extended(folder).c_str(), nullptr)) return true;
  *error = Message(GetLastError());
  return false;
}

namespace {

bool RemoveBelow(const std::wstring& folder, int depth) {
  // Deeper than anything the tool makes: stop rather than run away.
  if (depth > 256) return false;
  std::vector<fs::path> names;
  std::string error;
  if (!ListFolder(folder, &names, &error)) return false;
  bool all = true;
  for (const fs::path& name : names) {
    const std::wstring path = folder + L"\\" + name.native();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      all = false;
      continue;
    }
    const bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (isFolder && !isLink && !RemoveBelow(path, depth + 1)) all = false;
    // A link to a folder goes as a folder does, and what it leads to stays.
    const bool removed =
        isFolder ? RemoveDirectoryW(path.c_str()) != 0 : DeleteFileW(path.c_str()) != 0;
    if (!removed) all = false;
  }
  return all;
}

}  // namespace

bool RemoveTree(const fs::path& folder) {
  const std::wstring path = Extended(folder);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return IsMissing(GetLastError());
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) RemoveBelow(path, 0);
  RemoveDirectoryW(path.c_str());
  return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

InputFile::~InputFile() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
}

bool InputFile::Open(const fs::path& path, std::string* why) {
  HANDLE file = CreateFileW(Extended(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (why != nullptr) {
      *why = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION
                 ? "held open by another program"
                 : Message(code);
    }
    return false;
  }
  // A folder cannot be opened for reading without backup semantics; a
  // device can, and is read as it stands.
  handle_ = file;
  return true;
}

int64_t InputFile::Read(void* buffer, size_t count) {
  DWORD got = 0;
  const DWORD chunk = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
  if (!ReadFile(static_cast<HANDLE>(handle_), buffer, chunk, &got, nullptr)) {
    // A pipe whose writer is gone has simply ended.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return got;
}

}  // namespace rotpack::tool::files
