#include "password.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "console.h"
#include "exit_codes.h"
#include "os.h"

namespace rotpack::tool {

namespace {

constexpr char kEnvironmentVariable[] = "ROTPACK_PASSWORD";

// The first line without its line end.
void TakeFirstLine(std::istream& in, std::string* line) {
  std::getline(in, *line);
  if (!line->empty() && line->back() == '\r') line->pop_back();
}

int Refuse(const std::string& where) {
  Console::Get().Error("the password from " + where + " is empty; an empty password is refused");
  return kExitUsage;
}

int Accept(std::string& text, const std::string& where, Secret* password) {
  if (text.empty()) return Refuse(where);
  // The engine takes a zero-terminated password: a NUL byte would cut it
  // short without a word, and the archive would open with less.
  if (text.find('\0') != std::string::npos) {
    Secret::Wipe(text);
    Console::Get().Error("the password from " + where +
                         " holds a NUL byte, which a password cannot hold; it is refused");
    return kExitUsage;
  }
  password->Assign(text);
  Secret::Wipe(text);
  return kExitSuccess;
}

// Tries for a password typed twice the same way.
constexpr int kConfirmTries = 3;

int AskOnTerminal(bool confirm, Secret* password) {
  Console& console = Console::Get();
  std::string first;
  switch (os::ReadSecretLine("Password: ", &first)) {
    case os::PromptResult::Ok:
      break;
    case os::PromptResult::NoTerminal:
      console.Error(
          "no password given and no terminal to ask on; use --password-file FILE, "
          "--password-stdin or ROTPACK_PASSWORD");
      return kExitUsage;
    case os::PromptResult::Failed:
      Secret::Wipe(first);
      console.Error("the password cannot be read from the terminal");
      return kExitUsage;
  }
  if (first.empty()) return Refuse("the terminal");
  if (!confirm) return Accept(first, "the terminal", password);
  for (int tries = 1;; ++tries) {
    std::string second;
    const os::PromptResult again = os::ReadSecretLine("Password again: ", &second);
    const bool same = again == os::PromptResult::Ok && second == first;
    Secret::Wipe(second);
    if (same) return Accept(first, "the terminal", password);
    if (again != os::PromptResult::Ok || tries == kConfirmTries) {
      Secret::Wipe(first);
      console.Error(again == os::PromptResult::Ok
                        ? "the passwords typed differ, " + std::to_string(kConfirmTries) +
                              " times; nothing was done"
                        : "the password cannot be read from the terminal");
      return kExitUsage;
    }
    Secret::Wipe(first);
    console.Warning("the two passwords typed differ; type it again");
    if (os::ReadSecretLine("Password: ", &first) != os::PromptResult::Ok) {
      Secret::Wipe(first);
      console.Error("the password cannot be read from the terminal");
      return kExitUsage;
    }
    if (first.empty()) return Refuse("the terminal");
  }
}

}  // namespace

int ObtainPassword(const PasswordSource& source, bool confirm, Secret* password) {
  std::string text;
  if (source.file) {
    const std::string where = "the file " + *source.file;
    const std::filesystem::path file = os::PathFromArgument(*source.file);
    std::error_code error;
    std::ifstream in;
    if (!std::filesystem::is_directory(file, error)) in.open(file, std::ios::binary);
    if (!in.is_open()) {
      Console::Get().Error(*source.file + ": the password file cannot be read");
      return kExitPath;
    }
    TakeFirstLine(in, &text);
    return Accept(text, where, password);
  }
  if (source.fromStdin) {
    TakeFirstLine(std::cin, &text);
    return Accept(text, "standard input", password);
  }
  if (const char* value = std::getenv(kEnvironmentVariable)) {
    text = value;
    return Accept(text, std::string("the environment variable ") + kEnvironmentVariable, password);
  }
  return AskOnTerminal(confirm, password);
}

}  // namespace rotpack::tool
