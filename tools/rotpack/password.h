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

// Fills password from the first source given; asks on the terminal when
// none is, twice when confirm is set. Returns an exit code: kExitSuccess, or
// the failure, which has then been reported.
int ObtainPassword(const PasswordSource& source, bool confirm, Secret* password);

}  // namespace rotpack::tool

#endif
