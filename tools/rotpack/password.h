// Where the password comes from: a file, standard input, the environment or
// the terminal, never the command line.
#ifndef ROTPACK_TOOL_PASSWORD_H
#define ROTPACK_TOOL_PASSWORD_H

#include <optional>
#include <string>

#include "secret.h"

namespace rotpack::tool {

struct PasswordSource {
  std::optional<std::string> file;  // --password-file
  bool fromStdin = false;           // --password-stdin
  // --password-ansi: the password is UTF-8 text, handed to the engine in
  // the single-byte code page Windows hosts use.
  bool ansi = false;
};

// What a prompt on the terminal says the password is for.
struct PasswordPrompt {
  // "Password for the new archive a.rp: ", "Password to unpack a.rp: ".
  std::string text = "Password: ";
  // pack: the password is typed twice.
  bool confirm = false;

  static PasswordPrompt ForPack(const std::string& archive);
  // verb: what the command does with the archive ("unpack", "list").
  static PasswordPrompt ForReading(const std::string& verb, const std::string& archive);
};

// Fills password from the first source given; asks on the terminal when
// none is (an empty answer is asked again, as two answers that differ are).
// Returns an exit code: kExitSuccess, or the failure, which has then been
// reported.
int ObtainPassword(const PasswordSource& source, const PasswordPrompt& prompt, Secret* password);

}  // namespace rotpack::tool

#endif
