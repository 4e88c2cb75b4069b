// The archive face's implementation: the binding made by Init, and Pack and
// Unpack working with it. The IBase operations come from the Codec.
#ifndef ROTPACK_COMPONENT_ARCHIVE_CODEC_BASE_H
#define ROTPACK_COMPONENT_ARCHIVE_CODEC_BASE_H

#include <rotpack/rotpack.h>

namespace rotpack {

class ArchiveCodecBase : public IArchiveCodec {
 public:
  uint8_t ROTPACK_CALL Init(IBase* bufferSource, IBase* rotatorSource) override;
  uint8_t ROTPACK_CALL Pack(const char* sourcePath, const char* archivePath,
                            const char* password) override;
  uint8_t ROTPACK_CALL Unpack(const char* archivePath, const char* targetDirectory,
                              const char* password) override;

  // Releases the rotator, then the staging buffer.
  virtual ~ArchiveCodecBase();

  // For tests: the binding.
  IByteBuffer* StagingBuffer() const { return stagingBuffer; }
  IRotator* BoundRotator() const { return rotator; }

 protected:
  ArchiveCodecBase() = default;

 private:
  void DropBinding();

  // Each null or holding one reference. stagingBuffer is always a buffer that
  // Init made through one of this library's own ByteBuffers.
  IByteBuffer* stagingBuffer = nullptr;
  IRotator* rotator = nullptr;
};

}  // namespace rotpack

#endif
