// Objects a host might make itself, to see what the library calls on them.
#ifndef ROTPACK_TESTS_SUPPORT_HOST_OBJECTS_H
#define ROTPACK_TESTS_SUPPORT_HOST_OBJECTS_H

#include <rotpack/rotpack.h>

#include <functional>
#include <string>
#include <vector>

namespace rotpack::testing {

// Reads an object's count without changing it.
int32_t CountOf(IBase* object);

// A host object with only the IBase operations, recording every call.
class HostBase final : public IBase {
 public:
  int32_t ROTPACK_CALL AddRef() override;
  int32_t ROTPACK_CALL Release() override;
  uint8_t ROTPACK_CALL QueryInterface(uint32_t interfaceId, void** out) override;
  int32_t ROTPACK_CALL Probe() override;

  std::vector<std::string> calls;
  int32_t refCount = 1;
};

// A host rotator forwarding every rotation to a Codec's rotator face and
// recording each call, in order.
class HostRotator final : public IRotator {
 public:
  struct Call {
    bool right;
    const uint8_t* buffer;
    int32_t length;
    int32_t bits;
  };

  HostRotator();  // makes its own Codec to forward to
  ~HostRotator();
  HostRotator(const HostRotator&) = delete;
  HostRotator& operator=(const HostRotator&) = delete;

  int32_t ROTPACK_CALL AddRef() override;
  int32_t ROTPACK_CALL Release() override;
  uint8_t ROTPACK_CALL QueryInterface(uint32_t interfaceId, void** out) override;
  int32_t ROTPACK_CALL Probe() override;
  uint8_t ROTPACK_CALL RotateRight(uint8_t* buffer, int32_t length, int32_t bits) override;
  uint8_t ROTPACK_CALL RotateLeft(uint8_t* buffer, int32_t length, int32_t bits) override;

  std::vector<Call> calls;
  bool recordCalls = true;
  int32_t refCount = 1;
  // Runs inside Release, before the count changes.
  std::function<void()> onRelease;

 private:
  IRotator* target = nullptr;
};

}  // namespace rotpack::testing

#endif
