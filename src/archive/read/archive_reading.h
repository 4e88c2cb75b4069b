// Reading an archive from any byte source: the key stream's blocks are
// unscrambled on the path chosen once for the call and fed to the decoder,
// whose events go to one consumer (the extractor, the lister, the member
// copier).
#ifndef ROTPACK_ARCHIVE_READ_ARCHIVE_READING_H
#define ROTPACK_ARCHIVE_READ_ARCHIVE_READING_H

#include <rotpack/rotpack.h>
#include <stdint.h>

#include "archive/events/archive_observer.h"
#include "archive/events/decode_events.h"
#include "archive/streams/byte_source.h"
#include "archive/threads/worker_pool.h"
#include "scramble/key_stream.h"

namespace rotpack {

class ByteBuffer;

enum class ReadOutcome {
  Done,       // read to an end where an archive may end
  Invalid,    // the archive is invalid (the consumer heard why)
  Refused,    // the consumer stopped it (a file that cannot be created)
  Cancelled,  // the observer asked to stop
  NoMemory,   // nothing could be read for lack of memory
};

// Reads source to its end through consumer. hostRotator: the rotator that
// gets every key step and rotation, or null for this library's own
// rotation. staging makes the pending buffer. progress, when given, hears
// the scrambled bytes read and is asked whether to stop. portableNames: the
// consumer hears every name as UTF-8 (archive/name_coding.h), not as it is
// stored. readAhead, when given with this library's own rotation, lends a
// thread (one it runs no other long job on) that reads and unscrambles the
// source ahead of the decoder; source must then be one whose reads always
// return (a file).
ReadOutcome ReadArchive(ByteBuffer& staging, IRotator* hostRotator, KeyStream& keyStream,
                        ByteSource& source, DecodeEvents& consumer,
                        ArchiveObserver* progress = nullptr, bool portableNames = false,
                        WorkerPool* readAhead = nullptr);

}  // namespace rotpack

#endif
