#include "component/archive_codec_base.h"

#include "archive/pack/pack.h"
#include "archive/unpack/unpack.h"
#include "buffer/byte_buffer.h"
#include "component/codec.h"

namespace rotpack {

namespace {

// The rotator that must get every call, or null when it is one of this
// library's own Codecs, whose rotation the engine does itself.
IRotator* HostRotatorOf(IRotator* rotator) {
  return Codec::IsOwnRotator(rotator) ? nullptr : rotator;
}

}  // namespace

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
  PackRequest request;
  request.sourcePath = sourcePath;
  request.archivePath = archivePath;
  request.password = password;
  return PackArchive(static_cast<ByteBuffer*>(stagingBuffer), HostRotatorOf(rotator), request);
}

uint8_t ArchiveCodecBase::Unpack(const char* archivePath, const char* targetDirectory,
                                 const char* password) {
  if (password == nullptr || stagingBuffer == nullptr || rotator == nullptr) return 0;
  UnpackRequest request;
  request.archivePath = archivePath;
  request.targetDirectory = targetDirectory;
  request.password = password;
  return UnpackArchive(static_cast<ByteBuffer*>(stagingBuffer), HostRotatorOf(rotator), request);
}

}  // namespace rotpack
