// The scratch kit's operations for the Windows tests, under the kit's names
// (support/scratch.h) in namespace win32: they call the Win32 API directly,
// not the library's backend nor the C++ library, so that a test can check
// the backend against the system itself. Paths are backslashed strings.
#ifndef ROTPACK_TESTS_SUPPORT_WIN_SCRATCH_H
#define ROTPACK_TESTS_SUPPORT_WIN_SCRATCH_H

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <map>
#include <string>

namespace rotpack::testing::win32 {

// Deletes path and, for a directory, everything below it; read-only entries
// too, and under Wine the FIFOs and device nodes that have no attributes.
inline void RemoveTree(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    WIN32_FIND_DATAA found;
    const HANDLE finder = FindFirstFileA((path + "\\*").c_str(), &found);
    if (finder != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") RemoveTree(path + "\\" + name);
      } while (FindNextFileA(finder, &found));
      FindClose(finder);
    }
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryA(path.c_str());
    return;
  }
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(path.c_str());
}

// A new, empty directory below the user's temporary folder (a drive-letter
// path), removed with its contents when the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    char temp[MAX_PATH];
    const DWORD length = GetTempPathA(MAX_PATH, temp);
    std::string base = length > 0 && length < MAX_PATH ? std::string(temp, length) : ".\\";
    if (base.back() != '\\') base += '\\';
    static unsigned serial = 0;
    for (;;) {
      path_ = base + "rotpack-" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(GetTickCount()) + "-" + std::to_string(serial++);
      if (CreateDirectoryA(path_.c_str(), nullptr) || GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
  }
  ~ScratchDir() { RemoveTree(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path_; }
  // The path of relative (backslash separated) below the directory.
  std::string operator/(const std::string& relative) const { return path_ + "\\" + relative; }

 private:
  std::string path_;
};

inline bool WriteFile(const std::string& path, const std::string& bytes) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      bytes.empty() ||
      (::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
       written == bytes.size());
  return CloseHandle(file) && ok;
}

// The file's bytes; empty when it cannot be read (check existence apart).
inline std::string ReadFile(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  char chunk[16384];
  DWORD got = 0;
  while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(file);
  return bytes;
}

// Every folder and file below root by relative path ("sub\\file"): a
// folder maps to "<dir>", a file to its bytes.
inline std::map<std::string, std::string> ReadTree(const std::string& root,
                                                   const std::string& prefix = {}) {
  std::map<std::string, std::string> tree;
  WIN32_FIND_DATAA found;
  const HANDLE finder = FindFirstFileA((root + "\\*").c_str(), &found);
  if (finder == INVALID_HANDLE_VALUE) return tree;
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    const std::string relative = prefix.empty() ? name : prefix + "\\" + name;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      tree[relative] = "<dir>";
      tree.merge(ReadTree(root + "\\" + name, relative));
    } else {
      tree[relative] = ReadFile(root + "\\" + name);
    }
  } while (FindNextFileA(finder, &found));
  FindClose(finder);
  return tree;
}

// Creates every folder and file of a tree as ReadTree gives it; folders
// must come before what they hold, as they do in the map's order.
inline bool WriteTree(const std::string& root, const std::map<std::string, std::string>& tree) {
  for (const auto& [relative, bytes] : tree) {
    const std::string path = root + "\\" + relative;
    const bool made =
        bytes == "<dir>" ? CreateDirectoryA(path.c_str(), nullptr) != 0 : WriteFile(path, bytes);
    if (!made) return false;
  }
  return true;
}

// The Unix path that Wine's Z: drive maps, for a path of this process, or
// empty when not running under Wine.
inline std::string WineUnixPath(const std::string& path) {
  using ToUnix = char*(CDECL*)(const WCHAR*);
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  const auto toUnix = kernel == nullptr ? nullptr
                                        : reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(
                                              GetProcAddress(kernel, "wine_get_unix_file_name")));
  if (toUnix == nullptr) return {};
  WCHAR wide[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH) == 0) return {};
  char* unix = toUnix(wide);
  if (unix == nullptr) return {};
  std::string result = unix;
  HeapFree(GetProcessHeap(), 0, unix);
  return result;
}

// Starts a Linux program under Wine, which runs Unix executables as they
// are, but gives no handle to wait on: the caller waits for the program's
// effect. commandLine starts with the program's Unix path; true when it
// started.
inline bool StartUnix(const std::string& commandLine) {
  std::string line = "Z:" + commandLine;
  const size_t programEnd = line.find(' ');
  for (size_t i = 0; i < programEnd && i < line.size(); ++i) {
    if (line[i] == '/') line[i] = '\\';
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  if (process.hThread != nullptr && process.hThread != INVALID_HANDLE_VALUE) {
    CloseHandle(process.hThread);
  }
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  return true;
}

// The same location spelled through Wine's Z: drive ("Z:\tmp\..."), or empty
// when not running under Wine.
inline std::string ThroughDriveZ(const std::string& path) {
  std::string unix = WineUnixPath(path);
  if (unix.empty() || unix[0] != '/') return {};
  for (char& c : unix) {
    if (c == '/') c = '\\';
  }
  return "Z:" + unix;
}

}  // namespace rotpack::testing::win32

namespace rotpack::testing {

// Older names of the same things, kept for tests written against them.
using ScratchDirectory = win32::ScratchDir;
inline bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  return win32::WriteFile(path, bytes);
}
inline std::string ReadWholeFile(const std::string& path) { return win32::ReadFile(path); }
using win32::ReadTree;
using win32::RemoveTree;
using win32::StartUnix;
using win32::ThroughDriveZ;
using win32::WineUnixPath;
using win32::WriteTree;

}  // namespace rotpack::testing

#endif
