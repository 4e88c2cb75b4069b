#include "support/host_objects.h"

namespace rotpack::testing {

// Relies on Release returning the new count: 1 goes to 2 and back to 1. A HostBase records both
// calls, and a HostRotator runs its onRelease.
int32_t CountOf(IBase* object) {
  object->AddRef();
  return object->Release();
}

int32_t HostBase::AddRef() {
  calls.push_back("AddRef");
  return ++refCount;
}
int32_t HostBase::Release() {
  calls.push_back("Release");
  return --refCount;
}
uint8_t HostBase::QueryInterface(uint32_t interfaceId, void** out) {
  calls.push_back("QueryInterface " + std::to_string(interfaceId));
  *out = nullptr;
  if (interfaceId != IID_BASE && interfaceId != IID_MAIN) return 0;
  *out = static_cast<IBase*>(this);
  // Counted directly, not through AddRef, so calls gains only the QueryInterface entry.
  ++refCount;
  return 1;
}
int32_t HostBase::Probe() {
  calls.push_back("Probe");
  return 1;
}

HostRotator::HostRotator() {
  void* out = nullptr;
  CreateInstance(CLSID_CODEC, IID_ROTATOR, &out);
  target = static_cast<IRotator*>(out);
}
HostRotator::~HostRotator() {
  if (target != nullptr) target->Release();
}
int32_t HostRotator::AddRef() { return ++refCount; }
int32_t HostRotator::Release() {
  if (onRelease) onRelease();
  return --refCount;
}
uint8_t HostRotator::QueryInterface(uint32_t interfaceId, void** out) {
  *out = nullptr;
  if (interfaceId != IID_BASE && interfaceId != IID_MAIN && interfaceId != IID_ROTATOR) return 0;
  *out = static_cast<IRotator*>(this);
  ++refCount;
  return 1;
}
int32_t HostRotator::Probe() { return 1; }
uint8_t HostRotator::RotateRight(uint8_t* buffer, int32_t length, int32_t bits) {
  if (recordCalls) calls.push_back(Call{true, buffer, length, bits});
  return target->RotateRight(buffer, length, bits);
}
uint8_t HostRotator::RotateLeft(uint8_t* buffer, int32_t length, int32_t bits) {
  if (recordCalls) calls.push_back(Call{false, buffer, length, bits});
  return target->RotateLeft(buffer, length, bits);
}

}  // namespace rotpack::testing
