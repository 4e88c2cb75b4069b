// The Codec a fault or resource test drives: bound by Init to its own
// rotator or to a host's, whose calls are not recorded (recording would
// allocate and write while a test counts or fails exactly that).
#ifndef ROTPACK_TESTS_SUPPORT_CODEC_UNDER_TEST_H
#define ROTPACK_TESTS_SUPPORT_CODEC_UNDER_TEST_H

#include <memory>

#include "support/host_objects.h"
#include "support/rotator_kind.h"
#include "support/scratch.h"

namespace rotpack::testing {

struct CodecUnderTest {
  explicit CodecUnderTest(RotatorKind kind)
      : host(MakeHost()), codec(kind == RotatorKind::Host ? host.get() : nullptr) {}
  static std::unique_ptr<HostRotator> MakeHost() {
    auto rotator = std::make_unique<HostRotator>();
    rotator->recordCalls = false;
    return rotator;
  }
  std::unique_ptr<HostRotator> host;
  BoundCodec codec;
};

}  // namespace rotpack::testing

#endif
