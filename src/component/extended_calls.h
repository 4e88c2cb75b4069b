// The additional face's operations, translated to the engine's requests:
// the engine does the work, these only map a host's request and its
// callbacks onto it and the engine's outcome back.
#ifndef ROTPACK_COMPONENT_EXTENDED_CALLS_H
#define ROTPACK_COMPONENT_EXTENDED_CALLS_H

#include <rotpack/rotpack.h>

namespace rotpack {

class ByteBuffer;

// What a call works with: the Codec's binding, or nulls when it has none
// (then the call makes its own staging buffer and the library rotates).
struct CallBinding {
  ByteBuffer* staging = nullptr;
  IRotator* hostRotator = nullptr;  // a host's rotator, or null for the library's own
};

uint8_t RunPack(const CallBinding& binding, const RotpackRequest* request);
uint8_t RunUnpack(const CallBinding& binding, const RotpackRequest* request);
uint8_t RunList(const CallBinding& binding, const RotpackRequest* request);
uint8_t RunTest(const CallBinding& binding, const RotpackRequest* request);
uint8_t RunCopy(const CallBinding& binding, const RotpackRequest* request);

// Tells the request's observer, if any, that the call was refused with
// status before anything was done; returns 0.
uint8_t RefuseCall(const RotpackRequest* request, uint32_t status);

}  // namespace rotpack

#endif
