// Where the pack loop (pack_loop.h) gets each file's look, data and end: the
// loop adds the files in the archive's order and takes them in that order,
// one feed at a time. InlineSupply does each file on the caller's thread when
// the loop takes it; ReadAhead (read_ahead.h) has workers look at and read
// the files ahead of it. One loop, one set of rules, whatever the threads.
#ifndef ROTPACK_ARCHIVE_PACK_FILE_SUPPLY_H
#define ROTPACK_ARCHIVE_PACK_FILE_SUPPLY_H

#include <optional>

#include "archive/pack/source_file.h"
#include "base/limits.h"
#include "walk/path_builder.h"

namespace rotpack {

class FileSupply {
 public:
  // Whether another file can be added now.
  virtual bool Full() const = 0;
  // Queues the file at path (copied) to be looked at and read; listedRegular:
  // its folder's listing said it is a regular file (platform::OpenListedFile).
  virtual void Add(const char* path, bool listedRegular) = 0;
  // The feed of the oldest file added and not yet taken; once per file.
  virtual FileFeed& Front() = 0;
  // Done with the front file: its feed and whatever it holds go.
  virtual void Pop() = 0;

 protected:
  ~FileSupply() = default;
};

// One file at a time, looked at and read on the caller's thread as the loop
// asks for it: nothing is done ahead.
class InlineSupply final : public FileSupply {
 public:
  explicit InlineSupply(const SourceChecks& checks) : checks(checks) {}

  bool Full() const override { return held; }
  void Add(const char* path, bool listedRegular) override {
    CopyPath(this->path, path);
    this->listedRegular = listedRegular;
    held = true;
  }
  FileFeed& Front() override { return feed.emplace(checks, path, listedRegular); }
  void Pop() override {
    feed.reset();
    held = false;
  }

 private:
  const SourceChecks& checks;
  char path[kPathCapacity] = {};
  bool listedRegular = false;
  bool held = false;
  std::optional<InlineFeed> feed;
};

}  // namespace rotpack

#endif
