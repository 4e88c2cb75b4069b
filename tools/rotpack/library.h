// The library as the tool uses it: one Codec bound to a staging buffer and
// to its own rotator face, reached through the public header only.
#ifndef ROTPACK_TOOL_LIBRARY_H
#define ROTPACK_TOOL_LIBRARY_H

#include <rotpack/rotpack.h>

#include <memory>
#include <string>

namespace rotpack::tool {

class Library {
 public:
  // Null when the objects cannot be made or bound.
  static std::unique_ptr<Library> Open();
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool Pack(const std::string& source, const std::string& archive, const std::string& password);
  bool Unpack(const std::string& archive, const std::string& target, const std::string& password);

 private:
  explicit Library(IArchiveCodec* codec) : codec_(codec) {}
  IArchiveCodec* codec_;
};

}  // namespace rotpack::tool

#endif
