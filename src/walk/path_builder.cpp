/*
 * Measures both strings with a bound and checks the total before writing, so a join can be refused
 * without undoing anything.
 */
#include "walk/path_builder.h"

#include <string.h>

namespace rotpack {

namespace {

// Length of a path held in a buffer; kPathCapacity when it holds no
// terminator, which no operation accepts.
size_t BoundedLength(const char* path) { return strnlen(path, kPathCapacity); }

}  // namespace

bool CopyPath(char* path, const char* source) {
  // A null source gets the length of an unterminated one, so both leave by the same refusal.
  const size_t length = source == nullptr ? kPathCapacity : BoundedLength(source);
  if (length >= kPathCapacity) {
    path[0] = '\0';
    return false;
  }
  memcpy(path, source, length + 1);
  return true;
}

bool JoinPath(char* path, const char* part) {
  const size_t length = BoundedLength(path);
  if (length >= kPathCapacity || part == nullptr) return false;
  const size_t separator = length > 0 && path[length - 1] == '\\' ? 0 : 1;
  const size_t partLength = strnlen(part, kPathCapacity);
  // The total must leave a byte for the terminator: with 260, a 200-byte path, a separator and 58
  // bytes fit, 59 do not.
  if (length + separator + partLength >= kPathCapacity) return false;
  if (separator != 0) path[length] = '\\';
  memcpy(path + length + separator, part, partLength);
  path[length + separator + partLength] = '\0';
  return true;
}

bool AddSeparator(char* path) { return JoinPath(path, ""); }

bool IsSingleComponent(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  return strpbrk(name, "\\/:") == nullptr;
}

}  // namespace rotpack
