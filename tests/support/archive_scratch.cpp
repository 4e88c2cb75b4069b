/*
 * Drives the codec through its exported interfaces and judges the archives it writes by a separate
 * model of the format. A session creates the buffer and the codec, can bind them to a rotator, and
 * gives them back when it goes out of scope; packing with both rotators runs one session after the
 * other and compares the files. The archive check decodes the bytes once, then works inward:
 * blocks, header, zero fill, folder table, file entries. Later stages index by ids that earlier
 * ones have checked, so their order matters.
 */
#include "support/archive_scratch.h"

#include "support/unpack_recorder.h"

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

namespace rotpack::testing {

void WriteFile(const fs::path& path, const Bytes& content) {
  WriteFile(path, model::ToString(content));
}

Bytes ReadBytes(const fs::path& path) { return model::ToBytes(ReadFile(path)); }

std::ostream& operator<<(std::ostream& out, RotatorKind kind) {
  return out << (kind == RotatorKind::Own ? "own rotator" : "host rotator");
}

ArchiveSession::ArchiveSession(RotatorKind kind, bool bind, unsigned threads) : jobs(threads) {
  void* out = nullptr;
  EXPECT_EQ(CreateInstance(CLSID_BYTE_BUFFER, IID_MAIN, &out), 1);
  buffer = static_cast<IByteBuffer*>(out);
  // Without the reset, a second call that failed without writing out would leave codec pointing at
  // the buffer object.
  out = nullptr;
  EXPECT_EQ(CreateInstance(CLSID_CODEC, IID_ARCHIVE_CODEC, &out), 1);
  codec = static_cast<IArchiveCodec*>(out);
  if (kind == RotatorKind::Host) {
    host = std::make_unique<HostRotator>();
    // Recording every block of a large archive costs memory; the tests that
    // look at the calls switch it on.
    host->recordCalls = false;
  }
  // EXPECT_EQ records a failure but lets the constructor go on, so a null buffer or codec can get
  // this far.
  if (bind && buffer != nullptr && codec != nullptr) {
    IBase* rotatorSource =
        kind == RotatorKind::Own ? static_cast<IBase*>(codec) : static_cast<IBase*>(host.get());
    EXPECT_EQ(codec->Init(buffer, rotatorSource), 1);
  }
}

ArchiveSession::~ArchiveSession() {
  if (codec != nullptr) {
    // A Codec bound to its own rotator face holds itself until this.
    codec->Init(nullptr, nullptr);
    codec->Release();
  }
  if (buffer != nullptr) buffer->Release();
  // Asked only after the releases above, while the host is still alive: its unique_ptr destroys it
  // after this body.
  if (host) EXPECT_EQ(host->refCount, 1) << "the host rotator's references were not given back";
}

uint8_t ArchiveSession::Pack(const fs::path& source, const fs::path& archive,
                             const std::string& password) {
  return codec->Pack(Lib(source).c_str(), Lib(archive).c_str(), password.c_str());
}

UnpackOutcome ArchiveSession::Unpack(const fs::path& archive, const fs::path& target,
                                     const std::string& password) {
  StandardErrorCapture capture;
  // A session with a host rotator goes through the Codec whatever jobs is. The result is stored
  // before the captured text is read, so the text covers the whole call.
  const uint8_t result =
      jobs > 1 && !host
          ? UnpackWithJobs(archive, target, password, jobs, nullptr, false, nullptr, true).result
          : codec->Unpack(Lib(archive).c_str(), Lib(target).c_str(), password.c_str());
  return UnpackOutcome{result, capture.Text()};
}

Bytes PackBoth(const ScratchDir& scratch, const fs::path& source, const std::string& password) {
  // Shared by the whole process, so repeated calls in one scratch directory use new names:
  // packed-0-own and packed-0-host, then packed-1-own and packed-1-host.
  static std::atomic<unsigned> serial{0};
  const std::string stem = "packed-" + std::to_string(serial++);
  Bytes archives[2];
  for (RotatorKind kind : kBothRotators) {
    ArchiveSession session(kind);
    const fs::path archive = scratch / (stem + (kind == RotatorKind::Own ? "-own" : "-host"));
    if (session.Pack(source, archive, password) != 1) {
      ADD_FAILURE() << "Pack with the " << kind << " failed";
      return {};
    }
    archives[kind == RotatorKind::Own ? 0 : 1] = ReadBytes(archive);
  }
  // A mismatch is reported but does not stop the caller, who then gets the own rotator's bytes.
  EXPECT_EQ(archives[0], archives[1]) << "the two rotators wrote different archives";
  return archives[0];
}

model::Parsed ParseArchive(const Bytes& archive, const std::string& password) {
  return model::Parse(model::Unscramble(password, archive).plain);
}

::testing::AssertionResult ArchiveDescribes(const Bytes& archive, const std::string& password,
                                            const Tree& tree) {
  using ::testing::AssertionFailure;
  const model::Unscrambled unscrambled = model::Unscramble(password, archive);
  if (unscrambled.endedInsideBlock) {
    return AssertionFailure() << "the archive ends inside a block";
  }
  const model::Parsed parsed = model::Parse(unscrambled.plain);
  if (!parsed.ok) return AssertionFailure() << "the plain stream breaks off in " << parsed.error;
  if (parsed.magic != model::kMagic || parsed.version != 256 || parsed.headerLength != 12 ||
      parsed.headerReserved != 0 || parsed.tableReserved != 0) {
    return AssertionFailure() << "header or reserved word differ";
  }
  const size_t plainLength = unscrambled.plain.size() - parsed.rest.size();
  // Zero bytes alone prove too little: a surplus block of zeros would pass the first test, so the
  // size must also be the one plainLength scrambles to.
  if (std::any_of(parsed.rest.begin(), parsed.rest.end(), [](uint8_t b) { return b != 0; }) ||
      archive.size() != model::ScrambledLength(password, plainLength)) {
    return AssertionFailure() << "the zero fill is not the one that completes the last block ("
                              << archive.size() << " archive bytes for " << plainLength
                              << " plain bytes)";
  }

  // Folders: ids by position, parents earlier, in depth-first pre-order.
  std::vector<std::string> folderPaths;  // by id - 1
  std::vector<uint16_t> parents;
  std::set<std::string> folders;
  for (size_t p = 0; p < parsed.folders.size(); ++p) {
    const model::FolderEntry& entry = parsed.folders[p];
    // Ids count from 1, so entry 2 must have id 3 and a parent of 0, 1 or 2. That keeps the
    // lookups in parents and folderPaths within what earlier rounds have filled.
    if (entry.folderId != p + 1 || entry.parentId > p) {
      return AssertionFailure() << "folder entry " << p << " is " << entry;
    }
    // With entries a, a/b and c (parents 0, 1, 0), a fourth entry climbs from id 3 straight to 0.
    // It may hang under c or the root, but parent 1 is refused, because a's subtree ended when c
    // began.
    if (entry.parentId != 0) {
      // The parent is the previous entry or one of its ancestors.
      uint16_t up = static_cast<uint16_t>(p);
      while (up != 0 && up != entry.parentId) up = parents[up - 1];
      if (up != entry.parentId) return AssertionFailure() << "entry " << p << " breaks pre-order";
    }
    const std::string path =
        entry.parentId == 0 ? entry.name : folderPaths[entry.parentId - 1] + "/" + entry.name;
    folderPaths.push_back(path);
    parents.push_back(entry.parentId);
    folders.insert(path);
  }
  std::set<std::string> treeFolders;
  Tree treeFiles;
  for (const auto& [path, content] : tree) {
    if (content)
      treeFiles[path] = content;
    else
      treeFolders.insert(path);
  }
  if (folders != treeFolders) {
    std::ostringstream message;
    message << "the folder table holds";
    for (const std::string& path : folders) message << " " << path;
    return AssertionFailure() << message.str();
  }

  // Files: grouped by folder in id order, each once.
  Tree files;
  uint16_t lastFolder = 0;
  for (const model::FileEntry& entry : parsed.files) {
    // Equal ids may follow one another but a lower one may not: 0, 0, 2 passes, 0, 2, 1 fails. The
    // upper bound keeps the folderPaths lookup in range.
    if (entry.folderId < lastFolder || entry.folderId > parsed.folders.size()) {
      return AssertionFailure() << "file entry " << entry << " out of folder order";
    }
    lastFolder = entry.folderId;
    const std::string path =
        entry.folderId == 0 ? entry.name : folderPaths[entry.folderId - 1] + "/" + entry.name;
    if (!files.emplace(path, entry.data).second) {
      return AssertionFailure() << path << " is stored twice";
    }
  }
  if (files != treeFiles) {
    return AssertionFailure() << "the file entries hold " << Describe(files) << "\nnot "
                              << Describe(treeFiles);
  }

  // Nothing else: the same entries written afresh give the same bytes.
  if (model::Scramble(password, model::PlainArchive(parsed.folders, parsed.files)) != archive) {
    return AssertionFailure() << "the archive differs from its entries scrambled afresh";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace rotpack::testing
