#include "std_streams.h"

#include "os/os.h"

namespace rotpack::tool {

uint32_t StdinSource::Read(uint8_t* buffer, uint32_t count) {
  // A pipe hands out what it holds; the engine asks again.
  const uint32_t got = os::ReadStdin(buffer, count, &failed_);
  read_ += got;
  return got;
}

bool StdoutSink::Write(const uint8_t* bytes, uint32_t count) {
  return os::WriteStdoutBytes(bytes, count);
}

std::vector<std::string> EngineMembers(const std::vector<std::string>& operands, size_t first) {
  std::vector<std::string> members;
  for (size_t i = first; i < operands.size(); ++i) {
    // In the bytes the engine names entries by (the ANSI code page on
    // Windows); a member no name can match stays as given, and is not found.
    std::string why;
    std::string member =
        os::LibraryPath(os::PathFromArgument(operands[i]), &why).value_or(operands[i]);
    for (char& c : member) {
      if (c == '/') c = '\\';
    }
    while (member.rfind(".\\", 0) == 0) member.erase(0, 2);
    while (!member.empty() && member.back() == '\\') member.pop_back();
    members.push_back(member);
  }
  return members;
}

}  // namespace rotpack::tool
