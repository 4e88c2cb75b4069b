// Names shown to a person, as ls and git show them: control characters as
// escapes, so that a name cannot drive the terminal; the rest as it is. The
// text is UTF-8, as the tool shows every name.
#ifndef ROTPACK_TOOL_ESCAPE_CONTROLS_H
#define ROTPACK_TOOL_ESCAPE_CONTROLS_H

#include <stdint.h>

#include <string>
#include <string_view>

#include "base/text_coding.h"

namespace rotpack::tool {

// Characters that act on a terminal or turn the text around it: the C0 and
// C1 controls, DEL, and the bidirectional embeddings, overrides and
// isolates (U+202A-U+202E, U+2066-U+2069).
inline bool IsControlCharacter(uint32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

inline std::string EscapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    uint32_t c = 0;
    const size_t length =
        DecodeUtf8(reinterpret_cast<const uint8_t*>(text.data()), text.size(), at, &c);
    if (length == 0 || (length == 1 && IsControlCharacter(byte))) {
      // A byte that is no character of its own (not UTF-8) or a C0 control.
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 15];
      ++at;
      continue;
    }
    if (IsControlCharacter(c)) {
      shown += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) shown += kHex[(c >> shift) & 15];
    } else {
      shown.append(text.data() + at, length);
    }
    at += length;
  }
  return shown;
}

}  // namespace rotpack::tool

#endif
