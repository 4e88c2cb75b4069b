// Windows side of the tool's OS seam.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <atomic>
#include <cwchar>
#include <mutex>

#include "escape_controls.h"
#include "interrupt_state.h"
#include "os/files.h"
#include "os/os.h"
#include "platform/platform.h"

namespace rotpack::tool::os {

namespace {

void (*interruptCleanup)() = nullptr;

// The console input mode while a password is asked with echo off, so that an
// interrupt can give the echo back.
std::mutex consoleMutex;
HANDLE echoOffConsole = INVALID_HANDLE_VALUE;
DWORD echoOnMode = 0;

void RestoreEcho() {
  std::lock_guard<std::mutex> lock(consoleMutex);
  if (echoOffConsole != INVALID_HANDLE_VALUE) {
    SetConsoleMode(echoOffConsole, echoOnMode);
    echoOffConsole = INVALID_HANDLE_VALUE;
  }
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      // Windows runs this on a thread of its own.
      RestoreEcho();
      if (AskToStop(130)) return TRUE;
      if (interruptCleanup != nullptr) interruptCleanup();
      ExitProcess(130);
    default:
      return FALSE;
  }
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

// The first failure of a write to standard output.
std::mutex stdoutMutex;
std::string stdoutFailure;
std::atomic<bool> stdoutGone{false};

std::string SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (length > 0 && text != nullptr) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                          nullptr, nullptr);
    out.resize(static_cast<size_t>(bytes > 0 ? bytes : 0));
    if (bytes > 0) {
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), bytes, nullptr,
                          nullptr);
    }
  }
  if (text != nullptr) LocalFree(text);
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  return out.empty() ? "error " + std::to_string(error) : out;
}

bool NoteStdoutFailure(DWORD error) {
  std::lock_guard<std::mutex> lock(stdoutMutex);
  // The pipe's reader has closed it (Wine says "not connected").
  if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
    stdoutGone = true;
  }
  if (stdoutFailure.empty()) stdoutFailure = SystemMessage(error);
  return false;
}

bool WriteAll(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    DWORD put = 0;
    const DWORD chunk = text.size() > 0x10000 ? 0x10000 : static_cast<DWORD>(text.size());
    if (!WriteFile(handle, text.data(), chunk, &put, nullptr) || put == 0) return false;
    text.remove_prefix(put);
  }
  return true;
}

std::wstring Widen(std::string_view text, UINT codePage) {
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) {
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
  }
  return wide;
}

// The bytes of text in codePage; false when some character has no byte form
// there (Windows would put a '?' in its place). With strict, UTF-8 too is
// refused for text that is not valid UTF-16 (a lone surrogate), which would
// otherwise become U+FFFD.
bool Narrow(std::wstring_view text, UINT codePage, std::string* bytes, bool strict = false) {
  bytes->clear();
  if (text.empty()) return true;
  BOOL usedDefault = FALSE;
  const bool exact = codePage != CP_UTF8;
  const DWORD flags = exact ? WC_NO_BEST_FIT_CHARS : strict ? WC_ERR_INVALID_CHARS : 0;
  BOOL* defaulted = exact ? &usedDefault : nullptr;
  const int length = WideCharToMultiByte(
      codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, defaulted);
  if (length <= 0) return false;
  bytes->resize(static_cast<size_t>(length));
  WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), bytes->data(),
                      length, nullptr, defaulted);
  return !usedDefault;
}

}  // namespace

void Initialize(void (*onInterrupt)()) {
  interruptCleanup = onInterrupt;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool StdinIsTerminal() { return IsConsole(GetStdHandle(STD_INPUT_HANDLE)); }
bool StdoutIsTerminal() { return IsConsole(GetStdHandle(STD_OUTPUT_HANDLE)); }
bool StderrIsTerminal() { return IsConsole(GetStdHandle(STD_ERROR_HANDLE)); }

// A process has one console at most.
bool StdoutSharesStderrTerminal() { return StdoutIsTerminal() && StderrIsTerminal(); }

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

// Text for a person: Windows line ends, and on a console the wide console
// functions, so that the UTF-8 the tool writes shows as the characters it
// stands for whatever the console's code page.
bool WriteText(HANDLE handle, std::string_view text) {
  std::string ended;
  ended.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ended += '\r';
    ended += text[i];
  }
  if (IsConsole(handle)) {
    const std::wstring wide = Widen(ended, CP_UTF8);
    DWORD put = 0;
    return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &put, nullptr) != 0;
  }
  return WriteAll(handle, ended);
}

bool WriteStdout(std::string_view text) {
  return WriteText(GetStdHandle(STD_OUTPUT_HANDLE), text) || NoteStdoutFailure(GetLastError());
}

std::string StdoutFailure() {
  std::lock_guard<std::mutex> lock(stdoutMutex);
  return stdoutFailure;
}

bool StdoutGone() { return stdoutGone; }

// Windows says whether a file can be made only by making one: a probe that
// goes again when its handle closes, whatever ends the process.
std::string WhyNotWritable(const std::filesystem::path& folder) {
  static std::atomic<unsigned> counter{0};
  wchar_t name[64];
  swprintf(name, 64, L".rotpack-probe-%lu-%u.tmp", GetCurrentProcessId(), counter.fetch_add(1));
  const std::wstring probe = (folder / name).wstring();
  const HANDLE handle = CreateFileW(
      probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return std::string();
  }
  const DWORD error = GetLastError();
  // A name that is taken, or a folder that is not there, tells nothing of
  // whether files can be made.
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
      error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) {
    return std::string();
  }
  return SystemMessage(error);
}
std::string SystemErrorText(int code) { return SystemMessage(static_cast<DWORD>(code)); }
void WriteStderr(std::string_view text) { WriteText(GetStdHandle(STD_ERROR_HANDLE), text); }

PromptResult ReadSecretLine(std::string_view prompt, std::string* line) {
  line->clear();
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return PromptResult::NoTerminal;
  HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (output == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) {
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    CloseHandle(input);
    return PromptResult::NoTerminal;
  }
  {
    std::lock_guard<std::mutex> lock(consoleMutex);
    echoOnMode = mode;
    echoOffConsole = input;
  }
  PromptResult result = PromptResult::Failed;
  if (SetConsoleMode(input, (mode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT)) {
    const std::wstring shown = Widen(prompt, CP_UTF8);
    DWORD put = 0;
    WriteConsoleW(output, shown.data(), static_cast<DWORD>(shown.size()), &put, nullptr);
    std::wstring typed;
    result = PromptResult::Ok;
    for (;;) {
      wchar_t c = 0;
      DWORD got = 0;
      if (!ReadConsoleW(input, &c, 1, &got, nullptr)) {
        result = PromptResult::Failed;
        break;
      }
      if (got == 0 || c == L'\n') break;
      if (c != L'\r') typed.push_back(c);
    }
    // UTF-8, as on every system, so that the same typed password opens the
    // same archive everywhere (--password-ansi takes the code page instead).
    if (result == PromptResult::Ok && !Narrow(typed, CP_UTF8, line)) result = PromptResult::Failed;
    SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
    WriteConsoleW(output, L"\r\n", 2, &put, nullptr);
  }
  RestoreEcho();
  CloseHandle(output);
  CloseHandle(input);
  return result;
}

bool MakePrivateTempDir(std::filesystem::path* dir, std::string* error) {
  wchar_t base[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, base);
  if (length == 0 || length > MAX_PATH) {
    *error = "the temporary folder cannot be found";
    return false;
  }
  static std::atomic<unsigned> counter{0};
  std::string why;
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t name[64];
    swprintf(name, 64, L"rotpack-verify-%lu-%u", GetCurrentProcessId(), counter.fetch_add(1));
    const std::filesystem::path candidate = std::filesystem::path(base) / name;
    // The folder inherits the user's temporary folder's protection; made
    // through a \\?\ path, so that a deep temporary folder is no limit.
    if (files::MakeFolder(candidate, &why)) {
      *dir = candidate;
      return true;
    }
    if (files::LookAt(candidate, false).kind == files::Kind::Missing) break;
  }
  *error = "a folder cannot be made in " + Display(base) + (why.empty() ? "" : ": " + why);
  return false;
}

// The tool hands the engine UTF-8 paths (the platform layer then calls the
// wide functions); with the switch off, as for the library's own faces, the
// ANSI code page.
std::optional<std::string> LibraryPath(const std::filesystem::path& path, std::string* why) {
  std::string bytes;
  if (platform::Utf8Paths()) {
    if (!Narrow(path.native(), CP_UTF8, &bytes, true)) {
      *why = "it holds a character that is not valid UTF-16 (a lone surrogate)";
      return std::nullopt;
    }
    return bytes;
  }
  if (!Narrow(path.native(), CP_ACP, &bytes)) {
    *why = "it holds characters that the system's single-byte code page cannot express";
    return std::nullopt;
  }
  return bytes;
}

namespace {

// The plain spelling of a \\?\ or \\.\ path to a drive or a share, or
// nothing when the argument is no such path.
std::optional<std::string> PlainSpelling(std::string argument) {
  for (char& c : argument) {
    if (c == '/') c = '\\';
  }
  if (argument.rfind("\\\\?\\", 0) != 0 && argument.rfind("\\\\.\\", 0) != 0) {
    return std::nullopt;
  }
  const std::string rest = argument.substr(4);
  const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (rest.size() >= 2 && isLetter(rest[0]) && rest[1] == ':') return rest;
  if (rest.size() > 4 && _strnicmp(rest.c_str(), "UNC\\", 4) == 0) return "\\\\" + rest.substr(4);
  return std::nullopt;
}

}  // namespace

std::filesystem::path PathFromArgument(const std::string& argument) {
  const std::optional<std::string> plain = PlainSpelling(argument);
  // One separator in everything the tool shows: "a/b" is shown as "a\b".
  std::filesystem::path path(Widen(plain ? *plain : argument, CP_UTF8));
  return path.make_preferred();
}

std::optional<std::string> ArgumentPathProblem(const std::string& argument) {
  std::string slashed = argument;
  for (char& c : slashed) {
    if (c == '/') c = '\\';
  }
  if (slashed.rfind("\\\\?\\", 0) != 0 || PlainSpelling(argument)) return std::nullopt;
  return std::string(
      "a \\\\?\\ path is taken only to a drive (\\\\?\\C:\\...) or a share "
      "(\\\\?\\UNC\\server\\share\\...)");
}

std::vector<std::string> Arguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) {
    std::string text;
    Narrow(wide[i], CP_UTF8, &text);
    arguments.push_back(std::move(text));
  }
  LocalFree(wide);
  return arguments;
}

std::optional<std::string> Environment(const char* name) {
  const std::wstring wideName = Widen(name, CP_UTF8);
  const wchar_t* value = _wgetenv(wideName.c_str());
  if (value == nullptr) return std::nullopt;
  std::string text;
  Narrow(value, CP_UTF8, &text);
  return text;
}

bool PasswordToAnsi(std::string* text) {
  std::wstring wide = Widen(*text, CP_UTF8);
  std::string narrow;
  const bool ok = Narrow(wide, CP_ACP, &narrow);
  SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
  if (!ok) return false;
  SecureZeroMemory(text->data(), text->size());
  *text = std::move(narrow);
  return true;
}

std::filesystem::path PathFromLibrary(const std::string& bytes) {
  return Widen(bytes, platform::Utf8Paths() ? CP_UTF8 : CP_ACP);
}

std::string Display(const std::filesystem::path& path) {
  std::string bytes;
  Narrow(path.native(), CP_UTF8, &bytes);
  return EscapeControls(bytes);
}

uint32_t ReadStdin(void* buffer, uint32_t count, bool* failed) {
  DWORD got = 0;
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, count, &got, nullptr)) {
    // A pipe whose writer is gone has simply ended.
    if (GetLastError() != ERROR_BROKEN_PIPE) *failed = true;
    return 0;
  }
  return got;
}

bool WriteStdoutBytes(const void* bytes, uint32_t count) {
  const auto* at = static_cast<const unsigned char*>(bytes);
  while (count > 0) {
    DWORD put = 0;
    if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), at, count, &put, nullptr) || put == 0) {
      return NoteStdoutFailure(GetLastError());
    }
    at += put;
    count -= put;
  }
  return true;
}

unsigned UsableCores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  unsigned count = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    for (; process != 0; process &= process - 1) ++count;
  }
  return count == 0 ? 1 : count;
}

}  // namespace rotpack::tool::os
