#include <rotpack/rotpack.h>

#include "buffer/byte_buffer.h"
#include "component/codec.h"

extern "C" ROTPACK_EXPORT uint8_t ROTPACK_CALL CreateInstance(uint32_t classId,
                                                              uint32_t interfaceId, void** out) {
  using namespace rotpack;
  *out = nullptr;
  IBase* first = nullptr;
  switch (classId) {
    case CLSID_CODEC:
      if (Codec* codec = Codec::Create()) first = codec->PrimaryFace();
      break;
    case CLSID_BYTE_BUFFER:
      first = ByteBuffer::Create();
      break;
    default:
      return 0;
  }
  if (first == nullptr) return 0;
  const uint8_t result = first->QueryInterface(interfaceId, out);
  // Gives back construction's reference: the caller holds the only one, or
  // the object is gone when the class does not answer interfaceId.
  first->Release();
  return result;
}
