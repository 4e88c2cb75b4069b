// Names what the decoder finds without writing anything: every folder and
// file in archive order, with paths relative to the archive's root.
#ifndef ROTPACK_ARCHIVE_READ_LISTER_H
#define ROTPACK_ARCHIVE_READ_LISTER_H

#include <stdint.h>

#include "archive/events/decode_events.h"
#include "archive/format/member_filter.h"

namespace rotpack {

class ListObserver {
 public:
  // path: relative, with backslashes; resolved false for a folder id that
  // does not resolve (the extractor puts such files in the target itself)
  // or a path too long to name.
  virtual bool Listed(bool isFolder, const char* path, uint32_t size, bool resolved) = 0;
  virtual void Invalid(InvalidReason reason, uint64_t offset) {
    (void)reason;
    (void)offset;
  }

 protected:
  ~ListObserver() = default;
};

class Lister final : public DecodeEvents {
 public:
  // filter may be null: everything.
  Lister(ListObserver& observer, MemberFilter* filter) : observer(observer), filter(filter) {}

  bool FolderEntry(DecodedTable table, int32_t folderId) override;
  bool FileBegins(DecodedTable table, const FileRecord& record) override;
  bool FileData(const uint8_t*, uint32_t) override { return true; }
  bool FileEnds() override { return true; }
  void Invalid(InvalidReason reason, uint64_t offset) override { observer.Invalid(reason, offset); }

 private:
  ListObserver& observer;
  MemberFilter* filter;
};

}  // namespace rotpack

#endif
