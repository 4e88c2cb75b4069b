// Codec (CLSID_CODEC): packer, unpacker and bit rotator, one object with three
// faces and one reference count.
#ifndef ROTPACK_COMPONENT_CODEC_H
#define ROTPACK_COMPONENT_CODEC_H

#include <rotpack/rotpack.h>

#include "component/archive_codec_base.h"

namespace rotpack {

class Codec final : public ICodec, public IRotator, public ArchiveCodecBase {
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

  ICodec* PrimaryFace() { return static_cast<ICodec*>(this); }
  IRotator* RotatorFace() { return static_cast<IRotator*>(this); }
  IArchiveCodec* ArchiveFace() { return static_cast<IArchiveCodec*>(this); }

  // For tests: the count shared by the three faces.
  int32_t RefCount() const { return refCount; }

 private:
  Codec() = default;
  ~Codec() override = default;

  int32_t refCount = 1;
};

}  // namespace rotpack

#endif
