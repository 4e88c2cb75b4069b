#include "component/codec.h"

#include <new>

#include "buffer/byte_buffer.h"
#include "scramble/rotation.h"

namespace rotpack {

Codec* Codec::Create() { return new (std::nothrow) Codec(); }

bool Codec::IsOwnRotator(const IRotator* rotator) {
  if (rotator == nullptr) return false;
  // Every face begins with its table pointer; a Codec's rotator face has the
  // table of this class's IRotator part, which no other object has.
  const Codec probe;
  const IRotator* own = &probe;
  return *reinterpret_cast<void* const*>(rotator) == *reinterpret_cast<void* const*>(own);
}

uint8_t Codec::Rotate(uint8_t* buffer, int32_t length, int32_t bits) {
  return RotateBits(buffer, length, bits);
}

class Codec::CallScope {
 public:
  explicit CallScope(Codec& codec) : codec(codec), entered(!codec.inCall.exchange(true)) {}
  ~CallScope() {
    if (!entered) return;
    codec.inCall.store(false);
    if (codec.releasedInCall) delete static_cast<ArchiveCodecBase*>(&codec);
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  explicit operator bool() const { return entered; }

 private:
  Codec& codec;
  const bool entered;
};

int32_t Codec::AddRef() { return ++refCount; }

int32_t Codec::Release() {
  const int32_t count = --refCount;
  if (count != 0) return count;
  if (inCall.load()) {
    // A callback gave back the last reference while a call runs on this
    // object: it goes when the call returns.
    releasedInCall = true;
    return 0;
  }
  // Deleted through the archive face's virtual destructor, which gives back
  // the rotator and then the staging buffer.
  delete static_cast<ArchiveCodecBase*>(this);
  return 0;
}

uint8_t Codec::QueryInterface(uint32_t interfaceId, void** out) {
  *out = nullptr;
  switch (interfaceId) {
    case IID_BASE:
    case IID_MAIN:
      *out = PrimaryFace();
      break;
    case IID_ROTATOR:
      *out = RotatorFace();
      break;
    case IID_ARCHIVE_CODEC:
      *out = ArchiveFace();
      break;
    case IID_ARCHIVE_CODEC_EX:
      *out = ArchiveExFace();
      break;
    default:
      return 0;
  }
  AddRef();
  return 1;
}

int32_t Codec::Probe() { return 1; }

uint8_t Codec::RotateRight(uint8_t* buffer, int32_t length, int32_t bits) {
  return Rotate(buffer, length, bits);
}

uint8_t Codec::RotateLeft(uint8_t* buffer, int32_t length, int32_t bits) {
  // Two's-complement negation: the most negative amount stays itself.
  const int32_t negated = static_cast<int32_t>(0u - static_cast<uint32_t>(bits));
  return Rotate(buffer, length, negated);
}

uint8_t Codec::Init(IBase* bufferSource, IBase* rotatorSource) {
  CallScope scope(*this);
  return scope ? ArchiveCodecBase::Init(bufferSource, rotatorSource) : 0;
}

uint8_t Codec::Pack(const char* sourcePath, const char* archivePath, const char* password) {
  CallScope scope(*this);
  return scope ? ArchiveCodecBase::Pack(sourcePath, archivePath, password) : 0;
}

uint8_t Codec::Unpack(const char* archivePath, const char* targetDirectory, const char* password) {
  CallScope scope(*this);
  return scope ? ArchiveCodecBase::Unpack(archivePath, targetDirectory, password) : 0;
}

CallBinding Codec::Binding() const {
  CallBinding binding;
  // A partial binding is no binding: the call then stands on its own.
  if (StagingBuffer() == nullptr || BoundRotator() == nullptr) return binding;
  binding.staging = static_cast<ByteBuffer*>(StagingBuffer());
  binding.hostRotator = IsOwnRotator(BoundRotator()) ? nullptr : BoundRotator();
  return binding;
}

template <typename Run>
uint8_t Codec::Extended(const RotpackRequest* request, Run run) {
  CallScope scope(*this);
  if (!scope) return RefuseCall(request, ROTPACK_STATUS_IN_CALL);
  return run(Binding(), request);
}

uint8_t Codec::PackEx(const RotpackRequest* request) { return Extended(request, RunPack); }
uint8_t Codec::UnpackEx(const RotpackRequest* request) { return Extended(request, RunUnpack); }
uint8_t Codec::List(const RotpackRequest* request) { return Extended(request, RunList); }
uint8_t Codec::Test(const RotpackRequest* request) { return Extended(request, RunTest); }
uint8_t Codec::Copy(const RotpackRequest* request) { return Extended(request, RunCopy); }

}  // namespace rotpack
