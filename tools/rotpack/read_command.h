// What the commands that only read an archive (list, test, cat) share:
// finding the archive (a file, or standard input), the password, the engine
// and the progress bar, and the failures every one of them reports alike.
#ifndef ROTPACK_TOOL_READ_COMMAND_H
#define ROTPACK_TOOL_READ_COMMAND_H

#include <string>

#include "archive/events/decode_events.h"
#include "cli.h"

namespace rotpack::tool {

struct ArchiveRead {
  // kExitSuccess, or a failure that has been reported.
  int code = 0;
  // The archive is invalid (exit 3): the consumer heard why, and the caller
  // says so with InvalidText.
  bool invalid = false;
  // The consumer stopped the reading (its sink failed, say).
  bool refused = false;
  // The archive as messages name it.
  std::string shownName;
  // Bytes of a file entry's cut header at the archive's end (see
  // ArchiveObserver::EntryCutAtEnd), and where they begin; 0: none.
  uint32_t cutEntryBytes = 0;
  uint64_t cutEntryOffset = 0;
};

// The archive options.operands[0] names, as messages name it.
std::string ArchiveShownName(const Options& options);

// Reads the archive options.operands[0] names (- for standard input)
// through consumer; writes nothing to the disk.
ArchiveRead ReadArchiveThrough(const Options& options, const char* label, DecodeEvents& consumer);

// "NAME: wrong password or damaged archive (why, at byte N of its contents)".
std::string InvalidText(const std::string& shownName, InvalidReason why, uint64_t where);
// "NAME: damaged archive: it ends inside a file entry's header ...".
std::string CutText(const std::string& shownName, uint64_t where, uint32_t bytes);

}  // namespace rotpack::tool

#endif
