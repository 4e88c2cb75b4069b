#include "library.h"

namespace rotpack::tool {

std::unique_ptr<Library> Library::Open() {
  void* bufferFace = nullptr;
  if (!CreateInstance(CLSID_BYTE_BUFFER, IID_MAIN, &bufferFace)) return nullptr;
  IByteBuffer* buffer = static_cast<IByteBuffer*>(bufferFace);
  void* codecFace = nullptr;
  if (!CreateInstance(CLSID_CODEC, IID_ARCHIVE_CODEC, &codecFace)) {
    buffer->Release();
    return nullptr;
  }
  IArchiveCodec* codec = static_cast<IArchiveCodec*>(codecFace);
  // The Codec makes its own staging buffer from ours and rotates through its
  // own rotator face, so that the library keeps its fast path; ours is no
  // longer needed once Init has returned.
  const bool bound = codec->Init(buffer, codec) == 1;
  buffer->Release();
  std::unique_ptr<Library> library(new Library(codec));
  if (!bound) return nullptr;  // the destructor drops what Init took
  return library;
}

Library::~Library() {
  // The Codec holds a reference on itself through its rotator; without
  // dropping the binding first, the last Release would not free it.
  codec_->Init(nullptr, nullptr);
  codec_->Release();
}

bool Library::Pack(const std::string& source, const std::string& archive,
                   const std::string& password) {
  return codec_->Pack(source.c_str(), archive.c_str(), password.c_str()) == 1;
}

bool Library::Unpack(const std::string& archive, const std::string& target,
                     const std::string& password) {
  return codec_->Unpack(archive.c_str(), target.c_str(), password.c_str()) == 1;
}

}  // namespace rotpack::tool
