// Every entry a platform enumeration yields, for the backends' own tests.
#ifndef ROTPACK_TESTS_SUPPORT_ENUMERATION_H
#define ROTPACK_TESTS_SUPPORT_ENUMERATION_H

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/platform.h"

namespace rotpack::testing {

// Every entry of an enumeration, by name, with its directory bit; started
// tells whether the enumeration could start at all.
inline std::map<std::string, bool> Enumerate(const std::string& pattern, bool* started) {
  std::map<std::string, bool> entries;
  platform::FindData entry{};
  platform::Finder* finder = platform::StartFind(pattern.c_str(), &entry);
  *started = finder != nullptr;
  if (finder == nullptr) return entries;
  do {
    EXPECT_EQ(entries.count(entry.name), 0u) << "reported twice: " << entry.name;
    entries[entry.name] = entry.isDirectory;
  } while (platform::NextFind(finder, &entry));
  platform::EndFind(finder);
  return entries;
}

}  // namespace rotpack::testing

#endif
