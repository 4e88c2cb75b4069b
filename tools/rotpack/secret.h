// A password held in memory: wiped when it goes.
#ifndef ROTPACK_TOOL_SECRET_H
#define ROTPACK_TOOL_SECRET_H

#include <string>

namespace rotpack::tool {

class Secret {
 public:
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { Wipe(text_); }

  // Takes over text, wiping the caller's copy.
  void Assign(std::string& text) {
    Wipe(text_);
    text_ = text;
    Wipe(text);
  }
  const std::string& Text() const { return text_; }
  bool Empty() const { return text_.empty(); }

  static void Wipe(std::string& text) {
    // volatile, so that the stores are not dropped as dead.
    volatile char* bytes = text.data();
    for (size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
    text.clear();
  }

 private:
  std::string text_;
};

}  // namespace rotpack::tool

#endif
