// Copies the data of the files a filter takes, one after the other, to a
// byte sink (standard output, say), without writing anything to the disk.
#ifndef ROTPACK_ARCHIVE_READ_MEMBER_COPIER_H
#define ROTPACK_ARCHIVE_READ_MEMBER_COPIER_H

#include <stdint.h>

#include "archive/events/decode_events.h"
#include "archive/format/member_filter.h"
#include "archive/streams/byte_sink.h"

namespace rotpack {

class MemberCopier final : public DecodeEvents {
 public:
  MemberCopier(MemberFilter& filter, ByteSink& sink) : filter(filter), sink(sink) {}

  bool FolderEntry(DecodedTable table, int32_t folderId) override;
  bool FileBegins(DecodedTable table, const FileRecord& record) override;
  bool FileData(const uint8_t* bytes, uint32_t count) override;
  bool FileEnds() override { return true; }
  void Invalid(InvalidReason reason, uint64_t offset) override {
    invalid = true;
    why = reason;
    where = offset;
  }

  // Whether writing to the sink failed (which stopped the decoding).
  bool SinkFailed() const { return sinkFailed; }
  bool WasInvalid() const { return invalid; }
  InvalidReason Why() const { return why; }
  uint64_t Where() const { return where; }
  uint64_t BytesDone() const { return bytesDone; }

 private:
  MemberFilter& filter;
  ByteSink& sink;
  bool copying = false;
  bool sinkFailed = false;
  bool invalid = false;
  InvalidReason why = InvalidReason::BadHeader;
  uint64_t where = 0;
  uint64_t bytesDone = 0;
};

}  // namespace rotpack

#endif
