// The members a host asked for, by their paths relative to the archive's
// root (backslashes): a file, or a folder with everything below it. The
// folders above a chosen member are taken too, so that it has a place.
#ifndef ROTPACK_ARCHIVE_FORMAT_MEMBER_FILTER_H
#define ROTPACK_ARCHIVE_FORMAT_MEMBER_FILTER_H

#include <stddef.h>
#include <stdint.h>

namespace rotpack {

class MemberFilter final {
 public:
  // members: count paths, borrowed for the filter's life; a trailing
  // separator is ignored.
  MemberFilter(const char* const* members, size_t count);
  ~MemberFilter();
  MemberFilter(const MemberFilter&) = delete;
  MemberFilter& operator=(const MemberFilter&) = delete;

  // False without memory for the marks.
  bool Prepare();

  // Whether a folder is taken: chosen, below a chosen one, or above one.
  bool TakesFolder(const char* path);
  // Whether a file is taken: chosen, or below a chosen folder.
  bool TakesFile(const char* path);

  // Whether member i was named by anything in the archive.
  bool Found(size_t i) const { return found != nullptr && found[i]; }
  size_t Count() const { return count; }
  const char* Member(size_t i) const { return members[i]; }

 private:
  enum class Match { None, Same, Below, Above };
  Match MatchOf(size_t i, const char* path) const;

  const char* const* members;
  size_t count;
  bool* found = nullptr;
};

}  // namespace rotpack

#endif
