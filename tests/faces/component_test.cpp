// The factory and the component rules: which class answers which id, one
// count per object shared by its faces, and Init's binding.
#include <gtest/gtest.h>
#include <rotpack/rotpack.h>

#include "buffer/byte_buffer.h"
#include "component/codec.h"
#include "support/host_objects.h"

namespace rotpack {
namespace {

using testing::CountOf;
using testing::HostBase;
using testing::HostRotator;

// The void pointer is cast to Face unchecked, so Face must be the interface type that interfaceId
// stands for. A failed creation is reported by EXPECT, since ASSERT cannot be used in a function
// that returns a value. The caller owns the one reference that comes with the face.
template <typename Face>
Face* Make(uint32_t classId, uint32_t interfaceId) {
  void* out = nullptr;
  EXPECT_EQ(CreateInstance(classId, interfaceId, &out), 1);
  return static_cast<Face*>(out);
}

// A downcast with no runtime check: it holds for faces of an object built on ArchiveCodecBase, as
// those made with CLSID_CODEC are, and would be undefined for a host's own IArchiveCodec.
ArchiveCodecBase* Binding(IArchiveCodec* face) { return static_cast<ArchiveCodecBase*>(face); }

struct FactoryCase {
  uint32_t classId;
  uint32_t interfaceId;
  uint8_t result;
};

class FactoryTest : public ::testing::TestWithParam<FactoryCase> {};

TEST_P(FactoryTest, AnswersExactlyTheIdsItsClassHas) {
  const FactoryCase& c = GetParam();
  void* out = reinterpret_cast<void*>(0x1234);  // must be cleared even on failure
  EXPECT_EQ(CreateInstance(c.classId, c.interfaceId, &out), c.result);
  if (c.result == 0) {
    EXPECT_EQ(out, nullptr);
    return;
  }
  ASSERT_NE(out, nullptr);
  // The ids yield faces of different types, yet each is read as IBase here. That works while IBase
  // lies at the very start of every interface.
  auto* face = static_cast<IBase*>(out);
  EXPECT_EQ(face->Probe(), 1);
  // A new object starts with one reference, so AddRef answers 2 and the two releases answer 1 and
  // 0. After the 0 the pointer is dead.
  EXPECT_EQ(face->AddRef(), 2);
  EXPECT_EQ(face->Release(), 1);
  EXPECT_EQ(face->Release(), 0);
}

// The rows expecting 0 cover two refusals: a known class asked for an interface it lacks, and the
// class ids 2 and 0xFFFFFFFF, refused even with an interface id that both real classes answer.
INSTANTIATE_TEST_SUITE_P(
    Ids, FactoryTest,
    ::testing::Values(
        FactoryCase{CLSID_CODEC, IID_BASE, 1}, FactoryCase{CLSID_CODEC, IID_MAIN, 1},
        FactoryCase{CLSID_CODEC, IID_ROTATOR, 1}, FactoryCase{CLSID_CODEC, IID_ARCHIVE_CODEC, 1},
        FactoryCase{CLSID_CODEC, 4, 0}, FactoryCase{CLSID_CODEC, 0xFFFFFFFFu, 0},
        FactoryCase{CLSID_BYTE_BUFFER, IID_BASE, 1}, FactoryCase{CLSID_BYTE_BUFFER, IID_MAIN, 1},
        FactoryCase{CLSID_BYTE_BUFFER, IID_ROTATOR, 0},
        FactoryCase{CLSID_BYTE_BUFFER, IID_ARCHIVE_CODEC, 0}, FactoryCase{CLSID_BYTE_BUFFER, 4, 0},
        FactoryCase{2, IID_BASE, 0}, FactoryCase{0xFFFFFFFFu, IID_MAIN, 0}));

TEST(Codec, FacesShareOneCountAndAnswerForTheWholeObject) {
  auto* primary = Make<ICodec>(CLSID_CODEC, IID_MAIN);
  void* rotator = nullptr;
  ASSERT_EQ(primary->QueryInterface(IID_ROTATOR, &rotator), 1);
  void* archive = nullptr;
  ASSERT_EQ(static_cast<IRotator*>(rotator)->QueryInterface(IID_ARCHIVE_CODEC, &archive), 1);
  // One reference from Make and one from each of the two queries.
  EXPECT_EQ(CountOf(primary), 3);

  // Three distinct faces of one object.
  EXPECT_NE(static_cast<void*>(primary), rotator);
  EXPECT_NE(rotator, archive);
  void* base = nullptr;
  void* main = nullptr;
  ASSERT_EQ(static_cast<IArchiveCodec*>(archive)->QueryInterface(IID_BASE, &base), 1);
  ASSERT_EQ(static_cast<IArchiveCodec*>(archive)->QueryInterface(IID_MAIN, &main), 1);
  // IID_BASE and IID_MAIN lead to the primary face even when asked through the archive face, so
  // comparing IID_BASE pointers tells whether two faces belong to one object.
  EXPECT_EQ(base, static_cast<void*>(primary));
  EXPECT_EQ(main, static_cast<void*>(primary));
  void* again = nullptr;
  ASSERT_EQ(primary->QueryInterface(IID_ROTATOR, &again), 1);
  EXPECT_EQ(again, rotator);
  // 3 plus the three queries since: a query that returns an address already handed out still adds
  // a reference.
  EXPECT_EQ(CountOf(primary), 6);

  // Each void pointer is first cast to the interface it was queried as, then up to IBase; casting
  // it to another interface would call through the wrong table.
  for (IBase* face :
       {static_cast<IBase*>(primary), static_cast<IBase*>(static_cast<IRotator*>(rotator)),
        static_cast<IBase*>(static_cast<IArchiveCodec*>(archive))}) {
    EXPECT_EQ(face->Probe(), 1);
  }

  // Any face gives back any reference.
  EXPECT_EQ(static_cast<IRotator*>(again)->Release(), 5);
  EXPECT_EQ(static_cast<IBase*>(main)->Release(), 4);
  EXPECT_EQ(static_cast<IBase*>(base)->Release(), 3);
  EXPECT_EQ(static_cast<IArchiveCodec*>(archive)->Release(), 2);
  // The primary face goes before the rotator face, so the object must survive on a reference held
  // through another face.
  EXPECT_EQ(primary->Release(), 1);
  EXPECT_EQ(static_cast<IRotator*>(rotator)->Release(), 0);
}

TEST(Codec, RefusedQueryLeavesOutNullAndTheCountUnchanged) {
  auto* archive = Make<IArchiveCodec>(CLSID_CODEC, IID_ARCHIVE_CODEC);
  for (uint32_t id : {4u, 0xFFFFFFFFu, 1000u}) {
    // Starts non-null, so the null check below proves that the refused query wrote to it.
    void* out = archive;
    EXPECT_EQ(archive->QueryInterface(id, &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CountOf(archive), 1);
  }
  EXPECT_EQ(archive->Release(), 0);
}

TEST(Codec, RecognisesOnlyItsOwnRotatorFace) {
  auto* rotator = Make<IRotator>(CLSID_CODEC, IID_ROTATOR);
  HostRotator host;
  EXPECT_TRUE(Codec::IsOwnRotator(rotator));
  EXPECT_FALSE(Codec::IsOwnRotator(&host));
  EXPECT_FALSE(Codec::IsOwnRotator(nullptr));
  rotator->Release();
}

// Gives each test an unbound codec, a buffer and a second Codec's rotator face, each with a count
// of 1. TearDown expects to drop the last references, so a test must give back whatever it takes.
class InitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    codec = Make<IArchiveCodec>(CLSID_CODEC, IID_ARCHIVE_CODEC);
    buffer = Make<IByteBuffer>(CLSID_BYTE_BUFFER, IID_MAIN);
    other = Make<IRotator>(CLSID_CODEC, IID_ROTATOR);
  }
  void TearDown() override {
    // The codec goes first: if it is still bound to other, its destruction gives that reference
    // back, and other can then reach 0 below.
    EXPECT_EQ(codec->Release(), 0);
    EXPECT_EQ(buffer->Release(), 0);
    EXPECT_EQ(other->Release(), 0);
  }

  IArchiveCodec* codec = nullptr;
  IByteBuffer* buffer = nullptr;
  IRotator* other = nullptr;
};

TEST_F(InitTest, TwoNullsOnANewCodecLeaveItUnbound) {
  // Two nulls count as success, while a single null makes Init answer 0, as
  // PartlyBoundStatesKeepWhatWasObtained shows.
  EXPECT_EQ(codec->Init(nullptr, nullptr), 1);
  EXPECT_EQ(Binding(codec)->StagingBuffer(), nullptr);
  EXPECT_EQ(Binding(codec)->BoundRotator(), nullptr);
}

TEST_F(InitTest, BindsANewBufferAndTheRotatorFace) {
  ASSERT_EQ(codec->Init(buffer, other), 1);
  IByteBuffer* staging = Binding(codec)->StagingBuffer();
  ASSERT_NE(staging, nullptr);
  EXPECT_NE(staging, buffer);  // a new buffer, never the source itself
  EXPECT_EQ(CountOf(staging), 1);
  EXPECT_EQ(Binding(codec)->BoundRotator(), other);
  // The source keeps its count of 1, so Init holds no reference to it, whereas the rotator gains
  // the binding's.
  EXPECT_EQ(CountOf(buffer), 1);
  EXPECT_EQ(CountOf(other), 2);

  // Dropping the binding gives back exactly what it took.
  EXPECT_EQ(codec->Init(nullptr, nullptr), 1);
  EXPECT_EQ(CountOf(other), 1);
  EXPECT_EQ(Binding(codec)->StagingBuffer(), nullptr);
}

TEST_F(InitTest, PartlyBoundStatesKeepWhatWasObtained) {
  EXPECT_EQ(codec->Init(buffer, nullptr), 0);
  EXPECT_NE(Binding(codec)->StagingBuffer(), nullptr);
  EXPECT_EQ(Binding(codec)->BoundRotator(), nullptr);

  // Each Init replaces the whole binding: the staging buffer from the call before is gone although
  // this call also answers 0.
  EXPECT_EQ(codec->Init(nullptr, other), 0);
  EXPECT_EQ(Binding(codec)->StagingBuffer(), nullptr);
  EXPECT_EQ(Binding(codec)->BoundRotator(), other);
  EXPECT_EQ(CountOf(other), 2);

  // A ByteBuffer has no rotator face.
  EXPECT_EQ(codec->Init(buffer, buffer), 0);
  EXPECT_NE(Binding(codec)->StagingBuffer(), nullptr);
  EXPECT_EQ(Binding(codec)->BoundRotator(), nullptr);
  // Down from 2 to 1: the old rotator was given back even though no new one could be bound.
  EXPECT_EQ(CountOf(other), 1);
  EXPECT_EQ(CountOf(buffer), 1);
}

TEST_F(InitTest, ABufferSourceThatIsNoOwnBufferIsNeverCalled) {
  // A Codec answers IID_BASE with a face that has no CreateBuffer.
  EXPECT_EQ(codec->Init(other, other), 0);
  EXPECT_EQ(Binding(codec)->StagingBuffer(), nullptr);
  EXPECT_EQ(Binding(codec)->BoundRotator(), other);

  HostBase host;
  EXPECT_EQ(codec->Init(&host, other), 0);
  // Not even a query may reach the host object, so Init has to tell a foreign source from its own
  // buffers without asking it.
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(host.refCount, 1);
  EXPECT_EQ(Binding(codec)->StagingBuffer(), nullptr);
}

TEST_F(InitTest, AHostRotatorIsBoundAndGivenBack) {
  HostRotator host;
  ASSERT_EQ(codec->Init(buffer, &host), 1);
  EXPECT_EQ(Binding(codec)->BoundRotator(), &host);
  EXPECT_EQ(host.refCount, 2);
  // Needed before the test ends: TearDown releases the codec after host has left scope, and a
  // binding still held would then call Release on a dead object.
  EXPECT_EQ(codec->Init(nullptr, nullptr), 1);
  EXPECT_EQ(host.refCount, 1);
}

TEST_F(InitTest, ReleasesTheRotatorBeforeTheStagingBuffer) {
  HostRotator host;
  ASSERT_EQ(codec->Init(buffer, &host), 1);
  IByteBuffer* staging = Binding(codec)->StagingBuffer();
  staging->AddRef();  // keep it alive to look at it from the rotator's Release
  // No live count is -1, so a callback that did not run shows up.
  int32_t stagingCountSeen = -1;
  host.onRelease = [&] { stagingCountSeen = CountOf(staging); };

  // Rebinding drops the old binding first, rotator before buffer.
  ASSERT_EQ(codec->Init(buffer, other), 1);
  // The binding's reference and the test's own. Had the buffer been released first, the callback
  // would have seen 1.
  EXPECT_EQ(stagingCountSeen, 2);
  EXPECT_EQ(staging->Release(), 0);
  EXPECT_EQ(host.refCount, 1);
  EXPECT_EQ(CountOf(other), 2);
  EXPECT_EQ(CountOf(buffer), 1);

  // Destruction keeps the same order.
  auto* second = Make<IArchiveCodec>(CLSID_CODEC, IID_ARCHIVE_CODEC);
  ASSERT_EQ(second->Init(buffer, &host), 1);
  staging = Binding(second)->StagingBuffer();
  staging->AddRef();
  stagingCountSeen = -1;
  EXPECT_EQ(second->Release(), 0);
  EXPECT_EQ(stagingCountSeen, 2);
  EXPECT_EQ(staging->Release(), 0);
  EXPECT_EQ(host.refCount, 1);
  // The callback reads staging, which now points to a destroyed buffer, and captures locals that
  // die before host does.
  host.onRelease = nullptr;
}

TEST_F(InitTest, SuccessiveBindingsLeaveTheCountsOfOne) {
  ASSERT_EQ(codec->Init(buffer, other), 1);
  IByteBuffer* first = Binding(codec)->StagingBuffer();
  // Keeps the first buffer alive past the rebinding, so that its count can still be read.
  first->AddRef();
  ASSERT_EQ(codec->Init(buffer, other), 1);
  EXPECT_EQ(first->Release(), 0);  // the first staging buffer was given back
  EXPECT_NE(Binding(codec)->StagingBuffer(), nullptr);
  // 2 and not 3: the second Init gave back the first binding's reference.
  EXPECT_EQ(CountOf(other), 2);
  EXPECT_EQ(CountOf(buffer), 1);
}

TEST_F(InitTest, DestroyingABoundCodecGivesBackItsReferences) {
  auto* second = Make<IArchiveCodec>(CLSID_CODEC, IID_ARCHIVE_CODEC);
  ASSERT_EQ(second->Init(buffer, other), 1);
  EXPECT_EQ(CountOf(other), 2);
  EXPECT_EQ(second->Release(), 0);
  EXPECT_EQ(CountOf(other), 1);
}

TEST(InitSelf, ASelfBoundCodecLivesUntilTheBindingIsDropped) {
  auto* codec = Make<IArchiveCodec>(CLSID_CODEC, IID_ARCHIVE_CODEC);
  auto* buffer = Make<IByteBuffer>(CLSID_BYTE_BUFFER, IID_MAIN);
  // The codec is its own rotator source, so the binding adds a reference to the very object that
  // holds it.
  ASSERT_EQ(codec->Init(buffer, codec), 1);
  EXPECT_EQ(CountOf(codec), 2);  // the host's and the binding's
  EXPECT_EQ(codec->AddRef(), 3);
  EXPECT_EQ(codec->Release(), 2);  // the host's releases cannot reach 0 now
  // Dropping the binding takes the count from 2 to 1; the host's reference keeps the codec alive
  // during the call, and the next release ends it.
  EXPECT_EQ(codec->Init(nullptr, nullptr), 1);
  EXPECT_EQ(codec->Release(), 0);
  EXPECT_EQ(buffer->Release(), 0);
}

}  // namespace
}  // namespace rotpack
