// Names shown to a person, as ls and tar show them: control bytes as \xNN
// escapes, so that a name cannot drive the terminal; the rest as it is.
#ifndef ROTPACK_TOOL_ESCAPE_CONTROLS_H
#define ROTPACK_TOOL_ESCAPE_CONTROLS_H

#include <string>
#include <string_view>

namespace rotpack::tool {

inline std::string EscapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (const char byte : text) {
    const unsigned char c = static_cast<unsigned char>(byte);
    if (c < 0x20 || c == 0x7F) {
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    } else {
      shown += byte;
    }
  }
  return shown;
}

}  // namespace rotpack::tool

#endif
