// Codec (CLSID_CODEC): packer, unpacker and bit rotator, one object with three
// specified faces, the additional archive face after them, and one reference
// count.
#ifndef ROTPACK_COMPONENT_CODEC_H
#define ROTPACK_COMPONENT_CODEC_H

#include <rotpack/rotpack.h>

#include <atomic>

#include "component/archive_codec_base.h"
#include "component/extended_calls.h"

namespace rotpack {

class Codec final : public ICodec,
                    public IRotator,
                    public ArchiveCodecBase,
                    public IArchiveCodecEx {
 public:
  // A new unbound Codec with a count of 1, or null without memory.
  static Codec* Create();

  // Whether rotator is the rotator face of one of this library's own Codecs.
  // Reads only the face's table pointer, so it is safe on any object.
  static bool IsOwnRotator(const IRotator* rotator);

  // The primary face's operation after IBase.
  uint8_t ROTPACK_CALL Rotate(uint8_t* buffer, int32_t length, int32_t bits) override;

  int32_t ROTPACK_CALL AddRef() override;
  int32_t ROTPACK_CALL Release() override;
  uint8_t ROTPACK_CALL QueryInterface(uint32_t interfaceId, void** out) override;
  int32_t ROTPACK_CALL Probe() override;

  uint8_t ROTPACK_CALL RotateRight(uint8_t* buffer, int32_t length, int32_t bits) override;
  uint8_t ROTPACK_CALL RotateLeft(uint8_t* buffer, int32_t length, int32_t bits) override;

  // The archive face's operations, one call at a time: a callback that
  // comes back into this Codec is refused, not let in under a running call.
  uint8_t ROTPACK_CALL Init(IBase* bufferSource, IBase* rotatorSource) override;
  uint8_t ROTPACK_CALL Pack(const char* sourcePath, const char* archivePath,
                            const char* password) override;
  uint8_t ROTPACK_CALL Unpack(const char* archivePath, const char* targetDirectory,
                              const char* password) override;

  // The additional face.
  uint8_t ROTPACK_CALL PackEx(const RotpackRequest* request) override;
  uint8_t ROTPACK_CALL UnpackEx(const RotpackRequest* request) override;
  uint8_t ROTPACK_CALL List(const RotpackRequest* request) override;
  uint8_t ROTPACK_CALL Test(const RotpackRequest* request) override;
  uint8_t ROTPACK_CALL Copy(const RotpackRequest* request) override;

  ICodec* PrimaryFace() { return static_cast<ICodec*>(this); }
  IRotator* RotatorFace() { return static_cast<IRotator*>(this); }
  IArchiveCodec* ArchiveFace() { return static_cast<IArchiveCodec*>(this); }
  IArchiveCodecEx* ArchiveExFace() { return static_cast<IArchiveCodecEx*>(this); }

  // For tests: the count shared by the three faces.
  int32_t RefCount() const { return refCount; }

 private:
  Codec() = default;
  ~Codec() override = default;

  // Marks the Codec as in a call for its scope; false when it was already.
  // A Release that ends the object during the call deletes it at the end.
  class CallScope;
  // What an extended call works with.
  CallBinding Binding() const;
  template <typename Run>
  uint8_t Extended(const RotpackRequest* request, Run run);

  int32_t refCount = 1;
  std::atomic<bool> inCall{false};
  bool releasedInCall = false;
};

}  // namespace rotpack

#endif
