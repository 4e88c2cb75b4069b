/*
 * Decides which archive paths the chosen members cover and marks the members that were met.
 * TakesFolder and TakesFile run MatchOf over the whole list instead of stopping at the first hit,
 * so overlapping members are all marked. The marks exist only after Prepare succeeds; without them
 * matching still works, but Found gives false.
 */
#include "archive/format/member_filter.h"

#include <string.h>

#include <new>

namespace rotpack {

namespace {

// Length of a member without its trailing separators.
size_t TrimmedLength(const char* member) {
  size_t length = strlen(member);
  while (length > 0 && member[length - 1] == '\\') --length;
  return length;
}

}  // namespace

MemberFilter::MemberFilter(const char* const* chosen, size_t chosenCount)
    : members(chosen), count(chosenCount) {}

MemberFilter::~MemberFilter() { delete[] found; }

bool MemberFilter::Prepare() {
  found = new (std::nothrow) bool[count > 0 ? count : 1]();
  return found != nullptr;
}

MemberFilter::Match MemberFilter::MatchOf(size_t i, const char* path) const {
  const char* member = members[i];
  const size_t memberLength = TrimmedLength(member);
  const size_t pathLength = strlen(path);
  if (memberLength == 0) return Match::Below;  // the root: everything
  if (pathLength == memberLength) {
    return memcmp(path, member, pathLength) == 0 ? Match::Same : Match::None;
  }
  if (pathLength > memberLength) {
    // The byte after the shared prefix must be a separator: member "A" covers "A\x" but not "AB".
    return memcmp(path, member, memberLength) == 0 && path[memberLength] == '\\' ? Match::Below
                                                                                 : Match::None;
  }
  return memcmp(member, path, pathLength) == 0 && member[pathLength] == '\\' ? Match::Above
                                                                             : Match::None;
}

bool MemberFilter::TakesFolder(const char* path) {
  bool takes = false;
  for (size_t i = 0; i < count; ++i) {
    const Match match = MatchOf(i, path);
    if (match == Match::None) continue;
    takes = true;
    // A folder above the member does not prove that the member exists: with "A\B" chosen, "A" is
    // taken but leaves the mark unset.
    if (match != Match::Above && found != nullptr) found[i] = true;
  }
  return takes;
}

bool MemberFilter::TakesFile(const char* path) {
  bool takes = false;
  for (size_t i = 0; i < count; ++i) {
    const Match match = MatchOf(i, path);
    if (match != Match::Same && match != Match::Below) continue;
    takes = true;
    if (found != nullptr) found[i] = true;
  }
  return takes;
}

}  // namespace rotpack
