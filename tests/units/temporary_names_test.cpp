// The one rule for temporary names: ".NAME.rotpack-XXXXXXXX.tmp" beside
// NAME, the name cut (never inside a character, and marked so) so that the
// whole fits one name component and the path, and the bare form where
// nothing of it fits.
#include "platform/temporary_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace pf = rotpack::platform;
using rotpack::kPathCapacity;

constexpr uint32_t kStamp = 0x1234abcd;
const std::string kTail = ".rotpack-1234abcd.tmp";
const std::string kCutTail = ".rotpack-cut-1234abcd.tmp";

std::string Repeated(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(TemporaryNames, NameTheirFileAndFitOneComponentAndThePath) {
  const std::string longAscii(255, 'x');
  const std::string longUtf8 = Repeated("\xe4\xb8\xad", 85);           // 255 bytes
  const std::string pairedCodePage = "a" + Repeated("\x82\xa0", 127);  // not UTF-8
  const std::string deepFolder = Repeated("d/", 115);                  // 230 bytes
  struct Case {
    const char* what;
    std::string folder;
    std::string name;
    std::string expected;  // folder part and name
    size_t before = 0;     // bytes of the system's path ahead of the folder part
  } cases[] = {
      {"a name alone", "", "a.txt", ".a.txt" + kTail},
      {"beside a folder part", "dir/sub/", "a", "dir/sub/.a" + kTail},
      {"the longest name left whole", "", longAscii.substr(0, 233),
       "." + longAscii.substr(0, 233) + kTail},
      {"a longest name, cut to fit", "", longAscii, "." + std::string(229, 'x') + kCutTail},
      {"UTF-8 cut between characters", "", longUtf8, "." + longUtf8.substr(0, 228) + kCutTail},
      {"a code page's pairs kept whole", "", pairedCodePage, ".a" + kCutTail},
      {"cut to fit the path", deepFolder, "abcdefghij", deepFolder + ".abc" + kCutTail},
      {"cut to fit the path a folder's own path begins", "", "abcdefghij", ".abc" + kCutTail,
       deepFolder.size()},
      {"no name at all", "dir/", "", "dir/" + kTail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.folder + c.name;
    char out[kPathCapacity];
    ASSERT_TRUE(pf::TemporaryPath(path.c_str(), c.folder.size(), kStamp, out, c.before));
    EXPECT_EQ(std::string(out), c.expected);
    EXPECT_LT(c.before + std::string(out).size(), kPathCapacity);
    EXPECT_LE(std::string(out).size() - c.folder.size(), pf::kLongestName);
  }
  // Where not even the bare form fits the path, there is none.
  const std::string deeper = Repeated("d/", 120) + "file";
  char out[kPathCapacity];
  EXPECT_FALSE(pf::TemporaryPath(deeper.c_str(), 240, kStamp, out));
  EXPECT_FALSE(pf::TemporaryPath("file", 0, kStamp, out, 240));
}

// The next pack of an archive removes only names that say whole that they
// are its own.
TEST(TemporaryNames, AreKnownByTheirWholeName) {
  EXPECT_TRUE(pf::IsTemporaryNameOf("a.rp", (".a.rp" + kTail).c_str()));
  EXPECT_FALSE(pf::IsTemporaryNameOf("a.rp", (".b.rp" + kTail).c_str()));
  EXPECT_FALSE(pf::IsTemporaryNameOf("a.rp", kTail.c_str()));
  EXPECT_FALSE(pf::IsTemporaryNameOf("a.rp", ".a.rp.rotpack-1234ABCD.tmp"));
  EXPECT_FALSE(pf::IsTemporaryNameOf("a.rp", ".a.rp.rotpack-1234abcd.tmp.x"));
  const std::string longName(255, 'x');
  char cut[kPathCapacity];
  ASSERT_TRUE(pf::TemporaryPath(longName.c_str(), 0, kStamp, cut));
  EXPECT_FALSE(pf::IsTemporaryNameOf(longName.c_str(), cut));
  // Nor is a cut name ever the whole temporary name of a shorter file (the
  // long name cut where it is cut), so that a file's temporary name never
  // equals another's, and the next pack of that shorter archive never
  // removes what was written for the long one.
  for (size_t kept = 200; kept <= 233; ++kept) {
    EXPECT_FALSE(pf::IsTemporaryNameOf(longName.substr(0, kept).c_str(), cut)) << kept;
  }
  const std::string deepFolder = Repeated("d/", 115);
  ASSERT_TRUE(
      pf::TemporaryPath((deepFolder + "abcdefghij").c_str(), deepFolder.size(), kStamp, cut));
  for (const char* shorter : {"abcdefg", "abcdef", "abc"}) {
    char whole[kPathCapacity];
    ASSERT_TRUE(
        pf::TemporaryPath((deepFolder + shorter).c_str(), deepFolder.size(), kStamp, whole));
    EXPECT_STRNE(whole, cut) << shorter;
    EXPECT_FALSE(pf::IsTemporaryNameOf(shorter, cut + deepFolder.size())) << shorter;
  }
}

}  // namespace
