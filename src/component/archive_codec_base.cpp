#include "component/archive_codec_base.h"

#include "archive/pack.h"
#include "archive/unpack.h"
#include "buffer/byte_buffer.h"
#include "component/codec.h"

namespace rotpack {

ArchiveCodecBase::~ArchiveCodecBase() { DropBinding(); }

void ArchiveCodecBase::DropBinding() {
  // The rotator goes before the staging buffer.
  if (rotator != nullptr) {
    IRotator* held = rotator;
    rotator = nullptr;
    held->Release();
  }
  if (stagingBuffer != nullptr) {
    IByteBuffer* held = stagingBuffer;
    stagingBuffer = nullptr;
    held->Release();
  }
}

uint8_t ArchiveCodecBase::Init(IBase* bufferSource, IBase* rotatorSource) {
  DropBinding();
  if (bufferSource == nullptr && rotatorSource == nullptr) return 1;

  // Only one of this library's own buffers can be asked for CreateBuffer: a
  // foreign object's answer to IID_BASE need not have that operation.
  if (bufferSource != nullptr && ByteBuffer::IsOwn(bufferSource)) {
    void* base = nullptr;
    bufferSource->QueryInterface(IID_BASE, &base);
    if (base != nullptr) {
      auto* source = static_cast<IByteBuffer*>(base);
      void* created = nullptr;
      source->CreateBuffer(IID_MAIN, &created, 0);
      stagingBuffer = static_cast<IByteBuffer*>(created);
      source->Release();
    }
  }

  if (rotatorSource != nullptr) {
    void* face = nullptr;
    rotatorSource->QueryInterface(IID_ROTATOR, &face);
    rotator = static_cast<IRotator*>(face);
  }

  return stagingBuffer != nullptr && rotator != nullptr ? 1 : 0;
}

uint8_t ArchiveCodecBase::Pack(const char* sourcePath, const char* archivePath,
                               const char* password) {
  if (password == nullptr || stagingBuffer == nullptr || rotator == nullptr) return 0;
  return PackArchive(static_cast<ByteBuffer*>(stagingBuffer), rotator, Codec::IsOwnRotator(rotator),
                     sourcePath, archivePath, password);
}

uint8_t ArchiveCodecBase::Unpack(const char* archivePath, const char* targetDirectory,
                                 const char* password) {
  if (password == nullptr || stagingBuffer == nullptr || rotator == nullptr) return 0;
  return UnpackArchive(static_cast<ByteBuffer*>(stagingBuffer), rotator,
                       Codec::IsOwnRotator(rotator), archivePath, targetDirectory, password);
}

}  // namespace rotpack
