// Members named on the command line: the filter the engine takes, and the
// report of those the archive does not hold.
#ifndef ROTPACK_TOOL_MEMBER_SUPPORT_H
#define ROTPACK_TOOL_MEMBER_SUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include "archive/format/member_filter.h"

namespace rotpack::tool {

class Members {
 public:
  // operands[first...] are the members; none: every member.
  Members(const std::vector<std::string>& operands, size_t first);
  // Null when no member is named.
  MemberFilter* Filter() { return filter_.get(); }
  // Reports each member named but not found; true when all were found.
  bool ReportMissing(const std::string& archive) const;

 private:
  std::vector<std::string> named_;    // as given
  std::vector<std::string> members_;  // as the engine names them
  std::vector<const char*> pointers_;
  std::unique_ptr<MemberFilter> filter_;
};

}  // namespace rotpack::tool

#endif
