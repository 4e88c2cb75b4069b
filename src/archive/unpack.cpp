#include "archive/unpack.h"

#include "archive/block_reader.h"
#include "archive/plain_stream_reader.h"
#include "buffer/byte_buffer.h"
#include "lists/entry_list.h"
#include "platform/platform.h"
#include "scramble/key_stream.h"
#include "walk/path_builder.h"

namespace rotpack {

namespace {

// Releases the pending buffer on every path.
struct PendingBuffer {
  IByteBuffer* buffer = nullptr;
  PendingBuffer() = default;
  PendingBuffer(const PendingBuffer&) = delete;
  PendingBuffer& operator=(const PendingBuffer&) = delete;
  ~PendingBuffer() {
    if (buffer != nullptr) buffer->Release();
  }
};

}  // namespace

uint8_t UnpackArchive(ByteBuffer* stagingBuffer, IRotator* rotator, bool rotatorIsOwn,
                      const char* archivePath, const char* targetDirectory, const char* password) {
  if (password == nullptr || stagingBuffer == nullptr || rotator == nullptr) return 0;
  // An empty password has no key byte to cut the stream with.
  if (password[0] == '\0' || archivePath == nullptr || targetDirectory == nullptr) return 0;
  stagingBuffer->Clear();

  if (platform::QueryPath(archivePath) != platform::PathKind::File) return 0;

  char target[kPathCapacity];
  const bool targetFits = CopyPath(target, targetDirectory);
  if (targetFits) platform::MakeDirectory(target);

  KeyStream keyStream;
  if (!keyStream.Make(password)) return 0;
  EntryList folderTable;

  platform::File* archive = platform::OpenForReading(archivePath);
  if (archive == nullptr) return 0;
  PendingBuffer pending;
  void* created = nullptr;
  stagingBuffer->CreateBuffer(IID_MAIN, &created, 0);
  pending.buffer = static_cast<IByteBuffer*>(created);
  BlockReader blocks(*rotator, rotatorIsOwn, keyStream, archive);
  if (pending.buffer == nullptr || !blocks.Prepare()) {
    platform::CloseFile(archive);
    return 0;
  }

  PlainStreamReader reader(*pending.buffer, folderTable, targetFits ? target : nullptr);
  bool invalid = false;
  for (;;) {
    const uint8_t* plain = nullptr;
    const uint32_t count = blocks.Next(&plain);
    if (count == 0) {
      // An end at a block boundary is accepted only where an archive may end.
      invalid = blocks.EndedInsideBlock() || !reader.MayEndHere();
      break;
    }
    if (!reader.Feed(plain, count)) {
      invalid = true;
      break;
    }
  }

  if (invalid) platform::ShowMessage(kInvalidArchiveMessage);
  platform::CloseFile(archive);
  reader.CloseOutput();
  return invalid ? 0 : 1;
}

}  // namespace rotpack
