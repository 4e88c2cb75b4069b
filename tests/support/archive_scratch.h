// What the packing and unpacking tests share over the scratch kit
// (support/scratch.h): a host's session with a Codec (bound to its own
// rotator or to a recording host rotator), the message an invalid archive
// gives, and checks of an archive through the model.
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
#include "support/scratch.h"

namespace rotpack::testing {

using model::Bytes;

// The archive's bytes as a file, and a file's bytes as the archive model's.
void WriteFile(const fs::path& path, const Bytes& content);
Bytes ReadBytes(const fs::path& path);

std::ostream& operator<<(std::ostream& out, RotatorKind kind);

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
