/*
 * Turns the members named on the command line into the engine's filter and, after the engine has
 * used it, reports those it did not find; with none named there is no filter and nothing can be
 * missing.
 */
#include "member_support.h"

#include "console.h"
#include "os/os.h"
#include "std_streams.h"

namespace rotpack::tool {

Members::Members(const std::vector<std::string>& operands, size_t first)
    : members_(EngineMembers(operands, first)) {
  if (members_.empty()) return;
  for (size_t i = first; i < operands.size(); ++i) named_.push_back(operands[i]);
  // These point into the strings of members_, which must not change afterwards.
  for (const std::string& member : members_) pointers_.push_back(member.c_str());
  filter_ = std::make_unique<MemberFilter>(pointers_.data(), pointers_.size());
  if (!filter_->Prepare()) throw std::bad_alloc();
}

bool Members::ReportMissing(const std::string& archive) const {
  if (!filter_) return true;
  bool all = true;
  for (size_t i = 0; i < named_.size(); ++i) {
    if (filter_->Found(i)) continue;
    all = false;
    // A member is named as list shows it, with '/' between folders.
    Console::Get().Error(
        os::Display(std::filesystem::path(os::PathFromArgument(named_[i]).generic_u8string())) +
        ": not found in " + archive);
  }
  return all;
}

}  // namespace rotpack::tool
