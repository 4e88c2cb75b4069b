// What the packing and unpacking tests share: a fresh scratch directory per
// test, whole-file helpers, snapshots of trees, a host's session with a Codec
// (bound to its own rotator or to a recording host rotator) and the capture of
// the message an invalid archive gives.
#ifndef ROTPACK_TESTS_SUPPORT_ARCHIVE_SCRATCH_H
#define ROTPACK_TESTS_SUPPORT_ARCHIVE_SCRATCH_H

#include <gtest/gtest.h>
#include <rotpack/rotpack.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/archive_model.h"
#include "support/host_objects.h"
#include "support/rotator_kind.h"

namespace rotpack::testing {

namespace fs = std::filesystem;
using model::Bytes;

// A new, empty directory below the system's temporary folder, removed with
// everything below it (whatever its permissions) when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& Path() const { return path; }
  fs::path operator/(const std::string& relative) const { return path / relative; }

 private:
  fs::path path;
};

// A path as the library takes it: every separator a backslash.
std::string Lib(const fs::path& path);

void WriteFile(const fs::path& path, const std::string& content);
void WriteFile(const fs::path& path, const Bytes& content);
std::string ReadFile(const fs::path& path);
Bytes ReadBytes(const fs::path& path);

// A tree below some root: relative path ('/' separated) to the file's content,
// or no content for a folder.
using Tree = std::map<std::string, std::optional<std::string>>;
// Its paths, one a line, with the sizes of files.
std::string Describe(const Tree& tree);

// Everything below root (not root itself); empty when root does not exist.
Tree Snapshot(const fs::path& root);
// Creates every folder and file of tree below root (creating root too).
void MakeTree(const fs::path& root, const Tree& tree);

// The names directly in a directory, sorted.
std::vector<std::string> Entries(const fs::path& directory);

std::ostream& operator<<(std::ostream& out, RotatorKind kind);

// The message an invalid archive gives, as standard error shows it.

// Collects what the library writes to standard error between its making and
// Text(). Where the message is a message box instead (Windows), nothing is
// collected and Text() gives no value.
class MessageCapture {
 public:
  MessageCapture();
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;
  // Ends the capture (once) and gives what arrived.
  std::optional<std::string> Text();

 private:
  int saved = -1;
  int sink = -1;
  std::optional<std::string> text;
};

struct UnpackOutcome {
  uint8_t result;
  std::optional<std::string> message;  // what standard error got, where it can be seen
};

// A host's use of the library: a ByteBuffer and a Codec made by
// CreateInstance, bound by Init to the Codec's own rotator face or to a
// HostRotator (which forwards to another Codec and records every call).
// With jobs above 1 (own rotator only), Unpack goes through the engine with
// that many threads, as the tool's does, but otherwise as the Codec's.
class ArchiveSession {
 public:
  explicit ArchiveSession(RotatorKind kind, bool bind = true, unsigned jobs = 1);
  ~ArchiveSession();
  ArchiveSession(const ArchiveSession&) = delete;
  ArchiveSession& operator=(const ArchiveSession&) = delete;

  uint8_t Pack(const fs::path& source, const fs::path& archive, const std::string& password);
  UnpackOutcome Unpack(const fs::path& archive, const fs::path& target,
                       const std::string& password);

  IArchiveCodec* Codec() { return codec; }
  // The host rotator (Host sessions only); its record is empty at the start.
  HostRotator* Host() { return host.get(); }

 private:
  IByteBuffer* buffer = nullptr;
  IArchiveCodec* codec = nullptr;
  std::unique_ptr<HostRotator> host;
  unsigned jobs = 1;
};

// Packs source with both rotators and expects the same archive from both;
// gives its bytes (empty when Pack failed, which is reported).
Bytes PackBoth(const ScratchDir& scratch, const fs::path& source, const std::string& password);

// Checks, through the model alone, that archive is what Pack must write for
// tree under password: whole blocks with the right zero fill; the header Pack
// writes; a folder table in pre-order whose paths are the tree's folders; file
// entries grouped by folder in id order, whose paths and bytes are the
// tree's files; and nothing else.
::testing::AssertionResult ArchiveDescribes(const Bytes& archive, const std::string& password,
                                            const Tree& tree);

// The parsed plain stream of an archive (through the model).
model::Parsed ParseArchive(const Bytes& archive, const std::string& password);

}  // namespace rotpack::testing

#endif
