/*
 * Drives one read of an archive from source to consumer. ReadArchive makes the pending buffer and
 * the decoder, then picks one block reader: a host rotator goes before read-ahead, and the batch
 * reader on the caller's thread is the fallback. RunBlocks pulls plain runs from that reader and
 * feeds them to the decoder until the source ends, the decoder stops or the observer cancels.
 */
#include "archive/read/archive_reading.h"

#include "archive/format/archive_decoder.h"
#include "archive/streams/batch_block_reader.h"
#include "archive/streams/host_block_reader.h"
#include "archive/streams/read_ahead_block_reader.h"
#include "base/ref.h"
#include "buffer/byte_buffer.h"

namespace rotpack {

namespace {

// How often, in archive bytes, progress is told.
constexpr uint64_t kReportEvery = 256 * 1024;

ReadOutcome RunBlocks(BlockReader& blocks, ArchiveDecoder& decoder, ByteSource& source,
                      ArchiveObserver* progress) {
  uint64_t reported = 0;
  for (;;) {
    const uint8_t* plain = nullptr;
    const uint32_t count = blocks.Next(&plain);
    if (count == 0) {
      // A read that failed is no end of the archive.
      if (source.Failed()) {
        // A failed read also gives a count of 0, so this is asked before Finish could take the
        // bytes so far for a whole archive.
        decoder.SourceFailed();
        return ReadOutcome::Invalid;
      }
      if (!decoder.Finish(blocks.EndedInsideBlock())) return ReadOutcome::Invalid;
      if (progress != nullptr && decoder.CutEntryBytes() > 0) {
        progress->EntryCutAtEnd(decoder.CutEntryOffset(), decoder.CutEntryBytes());
      }
      return ReadOutcome::Done;
    }
    if (!decoder.Feed(plain, count)) break;
    // Counted in whole blocks: after a first run of 262,000 bytes nothing is told, and after a
    // second of 262,100 the total of 524,100 is.
    if (progress != nullptr && blocks.Consumed() - reported >= kReportEvery) {
      reported = blocks.Consumed();
      progress->BytesDone(reported);
      if (progress->Cancelled()) return ReadOutcome::Cancelled;
    }
  }
  // Feed also stops when the consumer does, so a cancel is looked for first and wins over Refused
  // and Invalid.
  if (progress != nullptr && progress->Cancelled()) return ReadOutcome::Cancelled;
  return decoder.Refused() ? ReadOutcome::Refused : ReadOutcome::Invalid;
}

}  // namespace

ReadOutcome ReadArchive(ByteBuffer& staging, IRotator* hostRotator, KeyStream& keyStream,
                        ByteSource& source, DecodeEvents& consumer, ArchiveObserver* progress,
                        bool portableNames, WorkerPool* readAhead) {
  // Released on every path.
  Ref<IByteBuffer> pending;
  staging.CreateBuffer(IID_MAIN, pending.Out(), 0);
  // The buffer itself tells whether the call worked; the decoder below takes it by reference and
  // needs it to exist.
  if (!pending) return ReadOutcome::NoMemory;
  ArchiveDecoder decoder(*pending.Get(), consumer, portableNames);
  if (hostRotator != nullptr) {
    HostBlockReader blocks(*hostRotator, keyStream, source);
    return RunBlocks(blocks, decoder, source, progress);
  }
  if (readAhead != nullptr) {
    ReadAheadBlockReader blocks(keyStream, source, *readAhead);
    // Without memory or a thread for it, the caller's thread reads alone.
    if (blocks.Prepare()) return RunBlocks(blocks, decoder, source, progress);
  }
  BatchBlockReader blocks(keyStream, source);
  if (!blocks.Prepare()) return ReadOutcome::NoMemory;
  return RunBlocks(blocks, decoder, source, progress);
}

}  // namespace rotpack
