/*
 * Gets the archive password from one source, tried in a fixed order: a password file, standard
 * input, an environment variable, then a prompt on the terminal. ObtainPassword is the way in; it
 * has ObtainPasswordText pick the source and, if asked, converts the result to the single-byte
 * code page. Text from each source passes through Accept, which refuses empty text and NUL bytes
 * before filling the caller's Secret. Failures are reported on the console where they are found
 * and come back as kExitUsage, so a caller only has to pass the code on.
 */
#include "password.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

#include "base/text_coding.h"
#include "console.h"
#include "exit_codes.h"
#include "os/files.h"
#include "os/os.h"

namespace rotpack::tool {

namespace {

constexpr char kEnvironmentVariable[] = "ROTPACK_PASSWORD";

// The first line without its line end.
void TakeFirstLine(std::istream& in, std::string* line) {
  // Input that ends without a newline still gives its last line; input with nothing in it leaves
  // the line empty, which Accept then refuses.
  std::getline(in, *line);
  if (!line->empty() && line->back() == '\r') line->pop_back();
}

// Appends code point c (no surrogate: the caller refused those) as UTF-8.
void AppendUtf8(uint32_t c, std::string* out) {
  uint8_t bytes[4];
  // The call to EncodeUtf8 is an argument, so it has filled the buffer before append reads it; its
  // result is the number of bytes to take.
  out->append(reinterpret_cast<const char*>(bytes), EncodeUtf8(c, bytes));
  // A password's bytes stay nowhere else.
  volatile uint8_t* wipe = bytes;
  // Written through a volatile pointer, since plain stores to an array that is never read again
  // could be optimised away.
  for (size_t i = 0; i < sizeof bytes; ++i) wipe[i] = 0;
}

// The first line of a password file. A file that begins with a byte-order
// mark is text in that encoding (an editor's UTF-8, or PowerShell's UTF-16),
// taken as UTF-8; one without is taken byte for byte, as before.
bool FirstLineOfFile(std::string& bytes, std::string* line) {
  const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const bool little = bytes.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE;
  const bool big = bytes.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF;
  if (!little && !big) {
    // The UTF-8 mark is skipped, not made part of the password: EF BB BF 'a' 'b' CR LF gives start
    // 3 and end 6, so three bytes are copied and "ab" is left once the CR is dropped.
    size_t start = bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF ? 3 : 0;
    const size_t end = bytes.find('\n', start);
    *line = bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line->empty() && line->back() == '\r') line->pop_back();
    Secret::Wipe(bytes);
    return true;
  }
  line->clear();
  bool valid = true;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    uint32_t unit = little ? at(i) | (at(i + 1) << 8) : (at(i) << 8) | at(i + 1);
    // The whole unit is compared, not its bytes: U+010A contains a 0A byte but does not end the
    // line.
    if (unit == '\n') break;
    // A high surrogate needs a complete second unit after it; one that ends the file falls through
    // to the next branch and is refused.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      const uint32_t low = little ? at(i + 2) | (at(i + 3) << 8) : (at(i + 2) << 8) | at(i + 3);
      if (low < 0xDC00 || low >= 0xE000) {
        valid = false;
        break;
      }
      // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of 2 skips
      // the low half, which would otherwise be refused as a stray surrogate.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      valid = false;
      break;
    }
    AppendUtf8(unit, line);
  }
  // Testing one byte is enough although the line is now UTF-8: 0x0D never occurs inside a
  // multi-byte sequence.
  if (!line->empty() && line->back() == '\r') line->pop_back();
  Secret::Wipe(bytes);
  return valid;
}

// Every byte of a password file; a FIFO (a shell's <(...)) is read to its end.
bool ReadWhole(const std::filesystem::path& path, std::string* bytes, std::string* why) {
  files::InputFile in;
  if (!in.Open(path, why)) return false;
  std::string chunk(4096, '\0');
  bool ok = true;
  for (;;) {
    const int64_t got = in.Read(chunk.data(), chunk.size());
    // Zero is the end of the file and a negative count an error; a short read is neither, so the
    // loop goes on, as a pipe requires.
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    bytes->append(chunk, 0, static_cast<size_t>(got));
  }
  Secret::Wipe(chunk);
  if (!ok) {
    Secret::Wipe(*bytes);
    *why = "reading it failed";
  }
  return ok;
}

int Refuse(const std::string& where) {
  Console::Get().Error("the password from " + where + " is empty; an empty password is refused");
  return kExitUsage;
}

// Takes over the caller's text: it is wiped whether it is accepted or refused, and password is
// assigned only on success.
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

// Tries for a password typed (twice the same way, for pack) before the tool
// gives up.
constexpr int kPromptTries = 3;

// Empty answers and mismatched pairs draw on the same count of tries: an empty line, a mismatch
// and another empty line use up all three. A failed read ends the asking at once.
int AskOnTerminal(const PasswordPrompt& prompt, Secret* password) {
  Console& console = Console::Get();
  auto cannotRead = [&console] {
    console.Error("the password cannot be read from the terminal");
    return kExitUsage;
  };
  for (int tries = 1;; ++tries) {
    std::string first;
    switch (os::ReadSecretLine(prompt.text, &first)) {
      case os::PromptResult::Ok:
        break;
      case os::PromptResult::NoTerminal:
        console.Error(
            "no password given and no terminal to ask on; use --password-file FILE, "
            "--password-stdin or ROTPACK_PASSWORD");
        return kExitUsage;
      case os::PromptResult::Failed:
        Secret::Wipe(first);
        return cannotRead();
    }
    const bool last = tries == kPromptTries;
    if (first.empty()) {
      if (last) return Refuse("the terminal");
      console.Warning("an empty password is refused; type one");
      continue;
    }
    if (!prompt.confirm) return Accept(first, "the terminal", password);
    std::string second;
    const os::PromptResult again = os::ReadSecretLine("Password again: ", &second);
    const bool same = again == os::PromptResult::Ok && second == first;
    // Only after the comparison above, which still needs both texts.
    Secret::Wipe(second);
    if (same) return Accept(first, "the terminal", password);
    Secret::Wipe(first);
    if (again != os::PromptResult::Ok) return cannotRead();
    if (last) {
      console.Error("the passwords typed differ, " + std::to_string(kPromptTries) +
                    " times; nothing was done");
      return kExitUsage;
    }
    console.Warning("the two passwords typed differ; type it again");
  }
}

// The first source present decides. If it fails, the error is returned and no later source is
// tried, so a bad password file never leads to a prompt.
int ObtainPasswordText(const PasswordSource& source, const PasswordPrompt& prompt,
                       Secret* password) {
  std::string text;
  if (source.file) {
    const std::string where = "the file " + *source.file;
    const std::filesystem::path file = os::PathFromArgument(*source.file);
    std::string bytes;
    std::string why;
    if (!ReadWhole(file, &bytes, &why)) {
      // An unusable password, whatever made it so.
      Console::Get().Error(os::Display(file) + ": the password file cannot be read: " + why);
      return kExitUsage;
    }
    if (!FirstLineOfFile(bytes, &text)) {
      Secret::Wipe(text);
      Console::Get().Error(*source.file + ": the password file is not valid UTF-16 text");
      return kExitUsage;
    }
    return Accept(text, where, password);
  }
  if (source.fromStdin) {
    TakeFirstLine(std::cin, &text);
    return Accept(text, "standard input", password);
  }
  // A variable that yields an empty value still counts as the source: Accept refuses it and the
  // terminal is not asked.
  if (std::optional<std::string> value = os::Environment(kEnvironmentVariable)) {
    text = std::move(*value);
    return Accept(text, std::string("the environment variable ") + kEnvironmentVariable, password);
  }
  return AskOnTerminal(prompt, password);
}

}  // namespace

PasswordPrompt PasswordPrompt::ForPack(const std::string& archive) {
  PasswordPrompt prompt;
  prompt.text = archive == "-" ? std::string("Password for the new archive: ")
                               : "Password for the new archive " + archive + ": ";
  // Makes AskOnTerminal ask twice, as there is no archive yet against which a mistyped password
  // would show.
  prompt.confirm = true;
  return prompt;
}

PasswordPrompt PasswordPrompt::ForReading(const std::string& verb, const std::string& archive) {
  PasswordPrompt prompt;
  prompt.text = "Password to " + verb + " " +
                (archive == "standard input" ? "the archive on standard input" : archive) + ": ";
  return prompt;
}

// The conversion comes after Accept, so the checks for empty text and NUL bytes see the password
// as it was given. When the conversion fails, password still holds the unconverted text; go by the
// returned code.
int ObtainPassword(const PasswordSource& source, const PasswordPrompt& prompt, Secret* password) {
  const int code = ObtainPasswordText(source, prompt, password);
  if (code != kExitSuccess || !source.ansi) return code;
  std::string text = password->Text();
  if (!os::PasswordToAnsi(&text)) {
    Secret::Wipe(text);
    Console::Get().Error(
        "--password-ansi: the password holds a character the single-byte code page lacks");
    return kExitUsage;
  }
  password->Assign(text);
  Secret::Wipe(text);
  return kExitSuccess;
}

}  // namespace rotpack::tool
