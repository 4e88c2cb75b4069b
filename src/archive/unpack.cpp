#include "archive/unpack.h"

#include "archive/extractor.h"
#include "buffer/byte_buffer.h"
#include "platform/platform.h"
#include "scramble/key_stream.h"
#include "walk/path_builder.h"

namespace rotpack {

uint8_t UnpackArchive(ByteBuffer* stagingBuffer, IRotator* hostRotator,
                      const UnpackRequest& request, UnpackOutcome* outcome) {
  UnpackOutcome ignored;
  if (outcome == nullptr) outcome = &ignored;
  *outcome = UnpackOutcome{};
  const char* password = request.password;
  if (password == nullptr || stagingBuffer == nullptr) return 0;
  // An empty password has no key byte to cut the stream with.
  if (password[0] == '\0' || request.targetDirectory == nullptr) return 0;
  if (request.source == nullptr && request.archivePath == nullptr) return 0;
  stagingBuffer->Clear();

  if (request.source == nullptr &&
      platform::QueryPath(request.archivePath) != platform::PathKind::File) {
    outcome->archiveMissing = true;
    return 0;
  }

  char target[kPathCapacity];
  const bool targetFits = CopyPath(target, request.targetDirectory);
  if (targetFits) platform::MakeDirectory(target);

  KeyStream keyStream;
  if (!keyStream.Make(password)) {
    outcome->read = ReadOutcome::NoMemory;
    return 0;
  }

  platform::File* archive = nullptr;
  if (request.source == nullptr) {
    archive = platform::OpenForReading(request.archivePath);
    if (archive == nullptr) {
      outcome->cannotOpen = true;
      return 0;
    }
  }
  FileSource fileSource(archive);
  ByteSource& source = request.source != nullptr ? *request.source : fileSource;

  Extractor extractor(targetFits ? target : nullptr, request.observer, request.filter,
                      request.keepGoing);
  outcome->read = ReadArchive(*stagingBuffer, hostRotator, keyStream, source, extractor,
                              request.observer, request.portableNames);
  // A new file cut short keeps what arrived; one that replaces a file
  // leaves the old one whole.
  extractor.Abandon();
  if (archive != nullptr) platform::CloseFile(archive);

  // Something the archive holds that was not made is no success, though
  // the archive itself was sound.
  if (outcome->read == ReadOutcome::Done && extractor.HadFailures()) {
    outcome->read = ReadOutcome::Refused;
  }
  switch (outcome->read) {
    case ReadOutcome::Done:
      return 1;
    case ReadOutcome::Invalid:
    case ReadOutcome::Refused:
      // Shown only now, with the archive and every output file closed: a
      // message the user waits on must not hold them.
      if (request.showMessage) platform::ShowMessage(kInvalidArchiveMessage);
      return 0;
    case ReadOutcome::Cancelled:
    case ReadOutcome::NoMemory:
      return 0;
  }
  return 0;
}

}  // namespace rotpack
