/*
 * Checks the library's byte queue through its interface, first case by case and then in long
 * random runs against a plain model. The global operator new and delete are replaced, so that
 * tests can count live blocks and nothrow requests and can make nothrow requests fail. Those
 * counters and switches are shared by the whole program, so tests compare two readings rather than
 * absolute values and put a switch back after use. The fixture makes one buffer per test and
 * expects its last release to give zero, so a test has to hand back the extra references it takes.
 * The model keeps the expected bytes and lock tokens, predicts the result of each call and moves
 * on in step with the buffer.
 */
#include "buffer/byte_buffer.h"

#include <gtest/gtest.h>
#include <rotpack/rotpack.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <random>
#include <vector>

#include "support/host_objects.h"

// Every global allocation goes through these counters, so that a test can see
// whether the buffer allocates, frees or leaks, and can make the library's
// nothrow allocations fail.
namespace {

// Counts blocks from the vectors and gtest as well as from the buffer, so it means something only
// as a difference between two readings with no unrelated allocation in between.
long gLiveAllocations = 0;
// Goes up before the failure switches are looked at, so refused requests count too. An unchanged
// value therefore shows that no nothrow allocation was even tried.
long gNothrowRequests = 0;
bool gFailNothrow = false;
// When nonzero, every gFailNothrowEvery-th nothrow request fails.
long gFailNothrowEvery = 0;

void* CountedAllocate(std::size_t n) {
  // malloc(0) may return null, which the callers would take for exhausted memory; operator new has
  // to give a real pointer even for zero bytes.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p != nullptr) ++gLiveAllocations;
  return p;
}

void* NothrowAllocate(std::size_t n) {
  ++gNothrowRequests;
  if (gFailNothrow) return nullptr;
  // The remainder is taken of the program-wide count, not of a count per test. With 3 set after 7
  // earlier requests, request 8 succeeds and request 9 is the first to fail.
  if (gFailNothrowEvery != 0 && gNothrowRequests % gFailNothrowEvery == 0) return nullptr;
  return CountedAllocate(n);
}

// Kept out of line so that the compiler does not pair a free with a new.
[[gnu::noinline]] void CountedFree(void* p) {
  // Deleting null is legal and does nothing; without this return it would lower the live count
  // with no allocation to match.
  if (p == nullptr) return;
  --gLiveAllocations;
  std::free(p);
}

}  // namespace

// The throwing forms pass by the failure switches, so vectors, strings and gtest keep working
// while nothrow requests are refused.
void* operator new(std::size_t n) {
  if (void* p = CountedAllocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = CountedAllocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return NothrowAllocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return NothrowAllocate(n); }
// All these forms are replaced together because each block comes from malloc: one left to the
// default would skip the count and might not end in free.
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CountedFree(p); }

namespace rotpack {
namespace {

using testing::CountOf;

// Fails every nothrow allocation while alive.
class NoMemory {
 public:
  // The switch is a plain flag and not a depth count, so these objects must not be nested: the end
  // of an inner one would let allocations succeed again for the outer one.
  NoMemory() { gFailNothrow = true; }
  ~NoMemory() { gFailNothrow = false; }
  NoMemory(const NoMemory&) = delete;
  NoMemory& operator=(const NoMemory&) = delete;
};

std::vector<uint8_t> Pattern(std::size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> bytes(n);
  // i * 7 alone repeats every 256 bytes, so a copy displaced by 256 would go unnoticed; i >> 8
  // breaks that. With seed 1, index 0 gives 1, index 1 gives 8, and index 256 gives 2 instead of
  // 1.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

// The caller owns the one reference that comes with the new buffer. EXPECT records a failed
// creation but does not stop, so tests check the pointer for null themselves.
IByteBuffer* NewBuffer() {
  void* out = nullptr;
  EXPECT_EQ(CreateInstance(CLSID_BYTE_BUFFER, IID_MAIN, &out), 1);
  return static_cast<IByteBuffer*>(out);
}

// The held bytes, looked at without taking them.
std::vector<uint8_t> Held(IByteBuffer* buffer) {
  std::vector<uint8_t> bytes(buffer->GetSize());
  // An empty buffer refuses even a read of zero bytes, so the read is left out. It also fails
  // under a read lock, so tests unlock before they call this.
  if (!bytes.empty()) {
    EXPECT_EQ(buffer->Read(bytes.data(), buffer->GetSize(), 0), 1);
  }
  return bytes;
}

class ByteBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    buffer = NewBuffer();
    // A fatal failure in SetUp keeps the test body from running without a buffer.
    ASSERT_NE(buffer, nullptr);
  }
  void TearDown() override {
    // The fixture's reference is the only one left.
    EXPECT_EQ(buffer->Release(), 0);
  }

  // The bytes must not be empty and no append lock may be held, since either makes Append return
  // 0. ASSERT returns only from this helper, so the calling test runs on after a failure.
  void Put(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(buffer->Append(bytes.data(), static_cast<uint32_t>(bytes.size()), 0), 1);
  }
  // Gives access to Capacity(), which the tests reach through the concrete class. The cast holds
  // because the fixture's buffer comes from the library's own factory.
  ByteBuffer* Object() { return static_cast<ByteBuffer*>(buffer); }

  IByteBuffer* buffer = nullptr;
};

TEST_F(ByteBufferTest, NewBufferIsEmpty) {
  EXPECT_EQ(buffer->GetSize(), 0u);
  EXPECT_EQ(buffer->GetData(), nullptr);
  EXPECT_EQ(buffer->Probe(), 1);
  EXPECT_EQ(CountOf(buffer), 1);
}

TEST_F(ByteBufferTest, EmptyBufferRefusesEveryRead) {
  uint8_t dst[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  // Zero is among the counts on purpose: a read of zero bytes succeeds when something is held, but
  // fails on an empty buffer.
  for (uint32_t count : {0u, 1u, 8u, UINT32_MAX}) {
    for (uint8_t* target : {static_cast<uint8_t*>(nullptr), dst}) {
      for (uint8_t consume : {0, 1}) {
        // A count above 8 with a real target would be past dst if it were
        // copied; the buffer refuses before copying.
        if (target != nullptr && count > sizeof dst) continue;
        EXPECT_EQ(buffer->Read(target, count, consume), 0) << count << " " << int{consume};
      }
    }
  }
  EXPECT_EQ(dst[0], 0xAA);
  EXPECT_EQ(buffer->GetSize(), 0u);
}

TEST_F(ByteBufferTest, ReadOfMoreThanHeldCopiesNothing) {
  Put({1, 2, 3});
  // One byte more than is held: a read that copied the three bytes it has and then reported
  // failure would show among the nines.
  uint8_t dst[4] = {9, 9, 9, 9};
  EXPECT_EQ(buffer->Read(dst, 4, 1), 0);
  EXPECT_EQ(buffer->Read(dst, 4, 0), 0);
  EXPECT_EQ(buffer->Read(nullptr, 4, 1), 0);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), (std::vector<uint8_t>{9, 9, 9, 9}));
  EXPECT_EQ(Held(buffer), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(ByteBufferTest, PeekYieldsTheSameFrontBytesEachTime) {
  Put({10, 20, 30, 40, 50});
  for (int round = 0; round < 3; ++round) {
    uint8_t dst[3] = {};
    EXPECT_EQ(buffer->Read(dst, 3, 0), 1);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 3), (std::vector<uint8_t>{10, 20, 30}));
    EXPECT_EQ(buffer->GetSize(), 5u);
  }
  // A peek without a target only says whether the bytes are there.
  EXPECT_EQ(buffer->Read(nullptr, 5, 0), 1);
  EXPECT_EQ(buffer->Read(nullptr, 6, 0), 0);
  EXPECT_EQ(buffer->GetSize(), 5u);
}

TEST_F(ByteBufferTest, ReadWithoutTargetSkipsFrontBytes) {
  Put({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(buffer->Read(nullptr, 4, 1), 1);
  EXPECT_EQ(Held(buffer), (std::vector<uint8_t>{5, 6}));
}

TEST_F(ByteBufferTest, ExactDrainLeavesBufferEmpty) {
  Put({7, 8, 9});
  uint8_t dst[3] = {};
  EXPECT_EQ(buffer->Read(dst, 3, 1), 1);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 3), (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_EQ(buffer->GetSize(), 0u);
  // Null follows from the size being zero, not from the block being gone: a drained buffer may
  // keep its block for the next append.
  EXPECT_EQ(buffer->GetData(), nullptr);
  EXPECT_EQ(buffer->Read(nullptr, 0, 0), 0);
}

TEST_F(ByteBufferTest, ZeroByteReadOfHeldBytesSucceedsAndKeepsThem) {
  Put({1, 2});
  uint8_t dst[1] = {0x55};
  // Both modes are tried because a consuming read of zero bytes must succeed and still remove
  // nothing.
  for (uint8_t consume : {0, 1}) {
    EXPECT_EQ(buffer->Read(dst, 0, consume), 1);
    EXPECT_EQ(buffer->Read(nullptr, 0, consume), 1);
  }
  EXPECT_EQ(dst[0], 0x55);
  EXPECT_EQ(Held(buffer), (std::vector<uint8_t>{1, 2}));
}

TEST_F(ByteBufferTest, AppendedBytesComeOutInOrder) {
  Put({1, 2, 3});
  Put({4, 5});
  uint8_t dst[5] = {};
  EXPECT_EQ(buffer->Read(dst, 5, 1), 1);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(buffer->GetSize(), 0u);
}

TEST_F(ByteBufferTest, AppendOfNothing) {
  const uint8_t src[3] = {4, 5, 6};
  struct Case {
    const uint8_t* src;
    uint32_t count;
  };
  // A null source counts as nothing whatever the count, and a zero count counts as nothing
  // whatever the source.
  for (const Case& c : {Case{nullptr, 3}, Case{src, 0}, Case{nullptr, 0}}) {
    // The round before ends with an empty buffer, so each round puts the same three bytes back
    // first.
    ASSERT_EQ(buffer->Append(src, 3, 1), 1);
    // Without replace nothing changes and the call fails.
    EXPECT_EQ(buffer->Append(c.src, c.count, 0), 0);
    EXPECT_EQ(Held(buffer), (std::vector<uint8_t>{4, 5, 6}));
    // With replace the buffer is emptied and the call succeeds.
    EXPECT_EQ(buffer->Append(c.src, c.count, 1), 1);
    EXPECT_EQ(buffer->GetSize(), 0u);
    EXPECT_EQ(buffer->GetData(), nullptr);
  }
}

TEST_F(ByteBufferTest, AppendWithReplaceHoldsExactlyTheNewBytes) {
  // Goes from 10000 bytes down to two and then up to 50000, so leftovers of the earlier content
  // would show as a wrong size or a wrong byte in either direction.
  Put(Pattern(10000));
  const uint8_t src[2] = {42, 43};
  EXPECT_EQ(buffer->Append(src, 2, 1), 1);
  EXPECT_EQ(Held(buffer), (std::vector<uint8_t>{42, 43}));
  const std::vector<uint8_t> large = Pattern(50000, 3);
  EXPECT_EQ(buffer->Append(large.data(), 50000, 1), 1);
  EXPECT_EQ(Held(buffer), large);
}

TEST_F(ByteBufferTest, AppendPastThirtyTwoBitSizeIsRefused) {
  Put({1, 2, 3});
  // src is far shorter than the count: a refusal must come before any copy.
  const uint8_t src[1] = {0};
  EXPECT_EQ(buffer->Append(src, UINT32_MAX, 0), 0);
  // 3 + (UINT32_MAX - 2) is 2^32, the smallest sum that no longer fits. Added in 32 bits it would
  // wrap to 0, and the count in the line above would wrap to 2, so both would look like small
  // sizes that fit.
  EXPECT_EQ(buffer->Append(src, UINT32_MAX - 2, 0), 0);
  EXPECT_EQ(Held(buffer), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(ByteBufferTest, DataIsOneRunFromTheFrontAcrossGrowthAndReads) {
  std::deque<uint8_t> expected;
  for (int round = 0; round < 40; ++round) {
    const std::vector<uint8_t> chunk = Pattern(997 + round * 331, static_cast<uint8_t>(round));
    Put(chunk);
    expected.insert(expected.end(), chunk.begin(), chunk.end());
    // A third goes each round, so the front keeps moving while the content still grows. Round 0
    // adds 997 bytes and drops 332, leaving 665; round 1 adds 1328 and drops 664, leaving 1329.
    const uint32_t take = static_cast<uint32_t>(expected.size() / 3);
    ASSERT_EQ(buffer->Read(nullptr, take, 1), 1);
    expected.erase(expected.begin(), expected.begin() + take);
    ASSERT_EQ(buffer->GetSize(), expected.size());
    const uint8_t* data = buffer->GetData();
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), data)) << "round " << round;
  }
}

TEST_F(ByteBufferTest, LentPointerStaysPutAcrossPeeksAndQueries) {
  Put(Pattern(100));
  uint8_t* data = buffer->GetData();
  ASSERT_NE(data, nullptr);
  uint8_t dst[10];
  EXPECT_EQ(buffer->Read(dst, 10, 0), 1);
  EXPECT_EQ(buffer->GetSize(), 100u);
  const uint32_t token = buffer->Lock(1, 0);
  EXPECT_EQ(buffer->Unlock(token), 1);
  // Compared after the unlock, because GetData gives null while a lock of either kind is held.
  EXPECT_EQ(buffer->GetData(), data);
  EXPECT_TRUE(std::equal(dst, dst + 10, data));
}

TEST_F(ByteBufferTest, AppendLockBlocksOnlyAppending) {
  Put({1, 2, 3, 4});
  const uint32_t token = buffer->Lock(1, 0);
  // A token is one position bit joined with the flags of the kinds it locks. The first token on an
  // empty stack gets bit 0, hence the 1.
  ASSERT_EQ(token, 1u | LOCK_APPEND_FLAG);
  const uint8_t src[2] = {8, 9};
  EXPECT_EQ(buffer->Append(src, 2, 0), 0);
  EXPECT_EQ(buffer->Append(src, 2, 1), 0);
  // Replacing with nothing empties an unlocked buffer and returns 1. The lock takes precedence
  // over that rule, so here it is refused and the four bytes stay.
  EXPECT_EQ(buffer->Append(nullptr, 0, 1), 0);
  // Four bytes are held, yet no pointer is lent: it would be a writable one, and an append lock
  // withholds it just as a read lock does.
  EXPECT_EQ(buffer->GetData(), nullptr);
  EXPECT_EQ(buffer->GetSize(), 4u);
  uint8_t dst[1] = {};
  EXPECT_EQ(buffer->Read(dst, 1, 1), 1);
  EXPECT_EQ(dst[0], 1);
  EXPECT_EQ(Held(buffer), (std::vector<uint8_t>{2, 3, 4}));
  // Clear is not held back by an append lock, although emptying through Append with replace is.
  EXPECT_EQ(buffer->Clear(), 1);
  EXPECT_EQ(buffer->GetSize(), 0u);
  EXPECT_EQ(buffer->Unlock(token), 1);
  EXPECT_EQ(buffer->Append(src, 2, 0), 1);
  EXPECT_NE(buffer->GetData(), nullptr);
}

TEST_F(ByteBufferTest, ReadLockBlocksEveryRead) {
  Put({1, 2, 3, 4});
  const uint32_t token = buffer->Lock(0, 1);
  ASSERT_EQ(token, 1u | LOCK_READ_FLAG);
  uint8_t dst[4] = {};
  EXPECT_EQ(buffer->Read(dst, 1, 0), 0);
  EXPECT_EQ(buffer->Read(nullptr, 1, 0), 0);
  EXPECT_EQ(buffer->Read(nullptr, 1, 1), 0);
  EXPECT_EQ(buffer->Read(dst, 4, 1), 0);
  // A read of zero bytes succeeds on an unlocked buffer that holds something, so this 0 comes from
  // the lock alone.
  EXPECT_EQ(buffer->Read(dst, 0, 1), 0);
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(buffer->GetData(), nullptr);
  const uint8_t src[1] = {5};
  // Appending goes on under a read lock; the new byte shows in the size at once but can be read
  // only after the unlock.
  EXPECT_EQ(buffer->Append(src, 1, 0), 1);
  EXPECT_EQ(buffer->GetSize(), 5u);
  EXPECT_EQ(buffer->Unlock(token), 1);
  EXPECT_EQ(Held(buffer), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_NE(buffer->GetData(), nullptr);
}

TEST_F(ByteBufferTest, LockWithNeitherFlagTakesNoToken) {
  // A refused lock uses up no position: the next real one still gets bit 0, and after a second
  // refusal the following one gets bit 1.
  EXPECT_EQ(buffer->Lock(0, 0), 0u);
  EXPECT_EQ(buffer->Lock(1, 0), 1u | LOCK_APPEND_FLAG);
  EXPECT_EQ(buffer->Lock(0, 0), 0u);
  EXPECT_EQ(buffer->Lock(0, 1), 2u | LOCK_READ_FLAG);
}

TEST_F(ByteBufferTest, TokensFormAStack) {
  Put({1, 2});
  const uint32_t first = buffer->Lock(1, 0);
  const uint32_t second = buffer->Lock(0, 1);
  const uint32_t third = buffer->Lock(1, 1);
  EXPECT_EQ(first, 1u | LOCK_APPEND_FLAG);
  EXPECT_EQ(second, 2u | LOCK_READ_FLAG);
  EXPECT_EQ(third, 4u | LOCK_APPEND_FLAG | LOCK_READ_FLAG);
  // Just the most recent token can be handed back. The two refusals must leave the stack alone, or
  // the unlocks in reverse order below would fail.
  EXPECT_EQ(buffer->Unlock(first), 0);
  EXPECT_EQ(buffer->Unlock(second), 0);
  EXPECT_EQ(buffer->Unlock(third), 1);
  EXPECT_EQ(buffer->Unlock(second), 1);
  EXPECT_EQ(buffer->Unlock(first), 1);
  // Nothing is locked any more: every operation works and bit 0 is free.
  EXPECT_NE(buffer->GetData(), nullptr);
  EXPECT_EQ(buffer->Read(nullptr, 1, 1), 1);
  const uint8_t src[1] = {3};
  EXPECT_EQ(buffer->Append(src, 1, 0), 1);
  EXPECT_EQ(buffer->Lock(0, 1), 1u | LOCK_READ_FLAG);
  EXPECT_EQ(buffer->Unlock(1u | LOCK_READ_FLAG), 1);
}

TEST_F(ByteBufferTest, ThirtyTokensAtMost) {
  std::vector<uint32_t> tokens;
  for (uint32_t i = 0; i < 30; ++i) {
    // Remainder 0 locks appending, 1 locks reading and 2 locks both, so the kinds are mixed and no
    // round asks for neither, which would yield no token.
    const uint8_t lockAppend = i % 3 != 1;
    const uint8_t lockRead = i % 3 != 0;
    const uint32_t token = buffer->Lock(lockAppend, lockRead);
    EXPECT_EQ(token,
              (1u << i) | (lockAppend ? LOCK_APPEND_FLAG : 0) | (lockRead ? LOCK_READ_FLAG : 0));
    tokens.push_back(token);
  }
  // Positions run from bit 0 to bit 29. With all thirty in use Lock returns 0, the same answer as
  // for a call that names no kind.
  EXPECT_EQ(buffer->Lock(1, 1), 0u);
  EXPECT_EQ(buffer->Lock(0, 1), 0u);
  EXPECT_EQ(buffer->Unlock(tokens.back()), 1);
  tokens.pop_back();
  // The token just handed back locked both kinds (29 % 3 is 2). Its bit is given out again with
  // the read flag alone, so the kind must come from the new call and not from the old entry.
  const uint32_t again = buffer->Lock(0, 1);
  EXPECT_EQ(again, (1u << 29) | LOCK_READ_FLAG);
  tokens.push_back(again);
  while (!tokens.empty()) {
    EXPECT_EQ(buffer->Unlock(tokens.back()), 1) << tokens.size();
    tokens.pop_back();
  }
  // Works only if each of the mixed tokens took back exactly the kinds it had added; one left over
  // would still block an append or a read.
  const uint8_t src[1] = {1};
  EXPECT_EQ(buffer->Append(src, 1, 0), 1);
  EXPECT_EQ(buffer->Read(nullptr, 1, 1), 1);
}

TEST_F(ByteBufferTest, RefusedUnlockWordsChangeNothing) {
  const uint32_t first = buffer->Lock(1, 0);
  const uint32_t second = buffer->Lock(1, 0);
  const uint32_t handedBack = buffer->Lock(1, 0);
  // Leaves two append locks at bits 0 and 1 and a stale token for bit 2, the position that the
  // next lock will get.
  ASSERT_EQ(buffer->Unlock(handedBack), 1);
  struct Case {
    const char* what;
    uint32_t word;
  };
  // The one word that would be accepted now is second, which is 2 | LOCK_APPEND_FLAG. A word with
  // the right position but other flags is refused as a whole, even if one of its flags does match.
  const Case cases[] = {
      {"zero", 0},
      {"flags without a position", LOCK_APPEND_FLAG | LOCK_READ_FLAG},
      {"two position bits", 3u | LOCK_APPEND_FLAG},
      {"already handed back", handedBack},
      {"kind not held", 2u | LOCK_READ_FLAG},
      {"both kinds, one not held", second | LOCK_READ_FLAG},
      {"below the most recent", first},
  };
  for (const Case& c : cases) EXPECT_EQ(buffer->Unlock(c.word), 0) << c.what;
  // The stack is as it was: two append locks, next position bit 2.
  const uint8_t src[1] = {1};
  EXPECT_EQ(buffer->Append(src, 1, 0), 0);
  EXPECT_EQ(buffer->Lock(0, 1), 4u | LOCK_READ_FLAG);
  EXPECT_EQ(buffer->Unlock(4u | LOCK_READ_FLAG), 1);
  EXPECT_EQ(buffer->Unlock(second), 1);
  // Still refused: the first append lock remains, and appending is free again only when the last
  // lock of its kind is gone.
  EXPECT_EQ(buffer->Append(src, 1, 0), 0);
  EXPECT_EQ(buffer->Unlock(first), 1);
  EXPECT_EQ(buffer->Append(src, 1, 0), 1);
}

TEST_F(ByteBufferTest, CreateBufferRefusals) {
  EXPECT_EQ(buffer->CreateBuffer(IID_MAIN, nullptr, 0), 0);
  for (uint32_t id : {IID_ROTATOR, IID_ARCHIVE_CODEC, 4u, UINT32_MAX}) {
    // Starts out non-null, so that the null expected below must have been written by the refused
    // call.
    void* out = buffer;
    // Both readings are taken right around the call and kept in locals, because gtest may allocate
    // while it reports and would spoil the difference.
    const long live = gLiveAllocations;
    const uint8_t result = buffer->CreateBuffer(id, &out, 0);
    const long liveAfter = gLiveAllocations;
    EXPECT_EQ(result, 0) << id;
    EXPECT_EQ(out, nullptr) << id;
    EXPECT_EQ(liveAfter, live) << "a buffer was left behind for id " << id;
  }
  EXPECT_EQ(CountOf(buffer), 1);
}

TEST_F(ByteBufferTest, CreateBufferGivesAFreshBufferWhateverThisOneHolds) {
  Put({1, 2, 3});
  // Leaves this buffer with bytes and both kinds of lock, so that anything the new buffer took
  // over from it would show in the checks of the loop.
  const uint32_t token = buffer->Lock(1, 1);
  for (uint32_t id : {IID_BASE, IID_MAIN}) {
    void* out = nullptr;
    ASSERT_EQ(buffer->CreateBuffer(id, &out, 0), 1);
    // The cast from void* is valid for IID_BASE as well, since both ids yield the same address.
    auto* fresh = static_cast<IByteBuffer*>(out);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, buffer);
    EXPECT_EQ(CountOf(fresh), 1);
    EXPECT_EQ(fresh->GetSize(), 0u);
    EXPECT_EQ(fresh->GetData(), nullptr);
    const uint8_t src[2] = {7, 8};
    EXPECT_EQ(fresh->Append(src, 2, 0), 1);
    EXPECT_NE(fresh->GetData(), nullptr);
    EXPECT_EQ(fresh->Read(nullptr, 1, 1), 1);
    // Position bit 0 again, although the creating buffer has a token out: each buffer has a token
    // stack of its own.
    EXPECT_EQ(fresh->Lock(0, 1), 1u | LOCK_READ_FLAG);
    EXPECT_EQ(fresh->Release(), 0);
  }
  // This buffer kept its bytes and its lock.
  EXPECT_EQ(buffer->GetSize(), 3u);
  EXPECT_EQ(buffer->GetData(), nullptr);
  EXPECT_EQ(buffer->Unlock(token), 1);
  EXPECT_EQ(Held(buffer), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(ByteBufferTest, QueryInterfaceAnswersBaseAndMainOnly) {
  void* base = nullptr;
  void* main = nullptr;
  EXPECT_EQ(buffer->QueryInterface(IID_BASE, &base), 1);
  // A successful query adds a reference that the caller must release; a refused one writes null
  // and leaves the count at 3.
  EXPECT_EQ(CountOf(buffer), 2);
  EXPECT_EQ(buffer->QueryInterface(IID_MAIN, &main), 1);
  EXPECT_EQ(CountOf(buffer), 3);
  EXPECT_EQ(base, static_cast<void*>(buffer));
  EXPECT_EQ(main, base);
  for (uint32_t id : {IID_ROTATOR, IID_ARCHIVE_CODEC, 4u, static_cast<uint32_t>(-1)}) {
    void* out = buffer;
    EXPECT_EQ(buffer->QueryInterface(id, &out), 0) << id;
    EXPECT_EQ(out, nullptr) << id;
  }
  EXPECT_EQ(CountOf(buffer), 3);
  // Gives back the two references from the queries, so that the fixture's own is the last one at
  // TearDown.
  EXPECT_EQ(static_cast<IBase*>(base)->Release(), 2);
  EXPECT_EQ(static_cast<IBase*>(main)->Release(), 1);
}

TEST_F(ByteBufferTest, ReferenceCounting) {
  EXPECT_EQ(buffer->AddRef(), 2);
  EXPECT_EQ(buffer->AddRef(), 3);
  EXPECT_EQ(buffer->Release(), 2);
  EXPECT_EQ(buffer->Release(), 1);
  // Outstanding tokens do not keep a buffer alive.
  IByteBuffer* locked = NewBuffer();
  const uint8_t src[1] = {1};
  EXPECT_EQ(locked->Append(src, 1, 0), 1);
  EXPECT_NE(locked->Lock(1, 1), 0u);
  EXPECT_EQ(locked->Release(), 0);
}

TEST(ByteBufferCreation, BufferHasNoOtherFace) {
  // Its own address serves as a handy non-null start value, so the null expected after the refusal
  // must come from the call.
  void* out = &out;
  EXPECT_EQ(CreateInstance(CLSID_BYTE_BUFFER, IID_ROTATOR, &out), 0);
  EXPECT_EQ(out, nullptr);
  out = &out;
  EXPECT_EQ(CreateInstance(CLSID_BYTE_BUFFER, IID_BASE, &out), 1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(static_cast<IByteBuffer*>(out)->Release(), 0);
}

TEST(ByteBufferCreation, WithoutMemoryNothingIsMade) {
  IByteBuffer* source = NewBuffer();
  ASSERT_NE(source, nullptr);
  // Both pointers begin as a valid address, since each of the two ways of making a buffer has to
  // write null when it fails.
  void* out = source;
  void* made = source;
  uint8_t created = 0;
  uint8_t instanced = 0;
  {
    NoMemory noMemory;
    created = source->CreateBuffer(IID_MAIN, &out, 0);
    instanced = CreateInstance(CLSID_BYTE_BUFFER, IID_MAIN, &made);
  }
  EXPECT_EQ(created, 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(instanced, 0);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(source->Release(), 0);
}

// A host's own buffer: the same table layout as the library's, another class.
class HostBuffer final : public IByteBuffer {
 public:
  // The object lives on the test's stack and is not counted, so the constant 1 never tells a
  // caller that it is gone.
  int32_t ROTPACK_CALL AddRef() override { return 1; }
  int32_t ROTPACK_CALL Release() override { return 1; }
  uint8_t ROTPACK_CALL QueryInterface(uint32_t, void** out) override {
    *out = nullptr;
    return 0;
  }
  int32_t ROTPACK_CALL Probe() override { return 1; }
  uint8_t ROTPACK_CALL Read(uint8_t*, uint32_t, uint8_t) override { return 0; }
  uint8_t ROTPACK_CALL Append(const uint8_t*, uint32_t, uint8_t) override { return 0; }
  uint8_t ROTPACK_CALL Clear() override { return 1; }
  uint32_t ROTPACK_CALL GetSize() override { return 0; }
  uint8_t* ROTPACK_CALL GetData() override { return nullptr; }
  uint32_t ROTPACK_CALL Lock(uint8_t, uint8_t) override { return 0; }
  uint8_t ROTPACK_CALL Unlock(uint32_t) override { return 0; }
  uint8_t ROTPACK_CALL CreateBuffer(uint32_t, void** out, uint32_t) override {
    *out = nullptr;
    return 0;
  }
};

TEST(ByteBufferIsOwn, RecognisesOnlyThisLibrarysBuffers) {
  IByteBuffer* own = NewBuffer();
  void* made = nullptr;
  // A buffer made by another buffer must be recognised just like one from CreateInstance.
  ASSERT_EQ(own->CreateBuffer(IID_MAIN, &made, 0), 1);
  EXPECT_TRUE(ByteBuffer::IsOwn(own));
  EXPECT_TRUE(ByteBuffer::IsOwn(static_cast<IByteBuffer*>(made)));
  static_cast<IByteBuffer*>(made)->Release();
  own->Release();

  for (uint32_t id : {IID_MAIN, IID_ROTATOR, IID_ARCHIVE_CODEC}) {
    void* face = nullptr;
    // The id decides which interface the returned address belongs to, so the cast below has to go
    // through that same interface before it reaches IBase.
    ASSERT_EQ(CreateInstance(CLSID_CODEC, id, &face), 1);
    // Each face's own IBase, at the face's address.
    IBase* base = id == IID_ROTATOR         ? static_cast<IBase*>(static_cast<IRotator*>(face))
                  : id == IID_ARCHIVE_CODEC ? static_cast<IBase*>(static_cast<IArchiveCodec*>(face))
                                            : static_cast<IBase*>(static_cast<ICodec*>(face));
    EXPECT_FALSE(ByteBuffer::IsOwn(base)) << id;
    base->Release();
  }

  testing::HostBase hostBase;
  EXPECT_FALSE(ByteBuffer::IsOwn(&hostBase));
  // Implements the very interface that the library's buffers implement, so IsOwn must tell the
  // class apart and cannot go by the interface.
  HostBuffer hostBuffer;
  EXPECT_FALSE(ByteBuffer::IsOwn(&hostBuffer));
  EXPECT_FALSE(ByteBuffer::IsOwn(nullptr));
}

// Memory: how the block is kept, reused and given back.

TEST_F(ByteBufferTest, StagingCycleAllocatesOnlyOnce) {
  const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t dst[8];
  // One append and one drain come before the count is read, so the block already exists when the
  // cycles start and must then serve all of them.
  ASSERT_EQ(buffer->Append(src, 8, 0), 1);
  ASSERT_EQ(buffer->Read(dst, 8, 1), 1);
  const long requests = gNothrowRequests;
  bool allWorked = true;
  bool emptyHasNoData = true;
  for (uint32_t i = 0; i < 100000; ++i) {
    const uint32_t n = 1 + i % 8;
    allWorked &= buffer->Append(src, n, 0) == 1;
    // Tops the buffer up to eight bytes. When n is already 8, as at i = 15, this appends zero
    // bytes without replace, which must return 0.
    if (i % 3 == 0) allWorked &= buffer->Append(src, 8 - n, 0) == (n == 8 ? 0 : 1);
    allWorked &= buffer->Read(dst, buffer->GetSize(), 1) == 1;
    // The block is kept between cycles, yet an empty buffer must not lend a pointer to it.
    emptyHasNoData &= buffer->GetData() == nullptr;
  }
  EXPECT_EQ(gNothrowRequests - requests, 0);
  EXPECT_TRUE(allWorked);
  EXPECT_TRUE(emptyHasNoData);
}

TEST_F(ByteBufferTest, ClearFreesTheBlock) {
  const long live = gLiveAllocations;
  // The temporary vector is freed at the end of this statement, so what remains above the first
  // reading is the buffer's own memory.
  Put(Pattern(100));
  EXPECT_GT(gLiveAllocations, live);
  EXPECT_EQ(buffer->Clear(), 1);
  EXPECT_EQ(gLiveAllocations, live);
  // Clear gives up the block entirely, unlike a draining read, which may keep a small one.
  EXPECT_EQ(Object()->Capacity(), 0u);
  EXPECT_EQ(buffer->GetData(), nullptr);
}

TEST_F(ByteBufferTest, DrainingGivesMemoryBack) {
  const std::vector<uint8_t> bytes = Pattern(1 << 20);
  Put(bytes);
  std::vector<uint8_t> out;
  uint8_t dst[1000];
  // Stops at 100 bytes so that the read which empties the buffer is checked on its own. From
  // 1048576 bytes this takes 1048 reads of 1000 and one of 476.
  while (buffer->GetSize() > 100) {
    const uint32_t n = std::min<uint32_t>(1000, buffer->GetSize() - 100);
    ASSERT_EQ(buffer->Read(dst, n, 1), 1);
    out.insert(out.end(), dst, dst + n);
    // Memory stays within a small factor of what is held.
    ASSERT_LE(Object()->Capacity(), std::max<uint32_t>(8192, 8 * buffer->GetSize()));
  }
  ASSERT_EQ(buffer->Read(dst, 100, 1), 1);
  out.insert(out.end(), dst, dst + 100);
  EXPECT_EQ(out, bytes);
  // An empty buffer keeps at most a small block.
  EXPECT_LE(Object()->Capacity(), 8192u);
}

// Without memory, growth fails but nothing held is lost, and taking bytes
// never needs memory.

TEST_F(ByteBufferTest, FailedGrowthKeepsTheHeldBytes) {
  const std::vector<uint8_t> held = Pattern(100);
  Put(held);
  const std::vector<uint8_t> more = Pattern(100000, 9);
  uint8_t appended = 1;
  {
    NoMemory noMemory;
    appended = buffer->Append(more.data(), static_cast<uint32_t>(more.size()), 0);
  }
  EXPECT_EQ(appended, 0);
  EXPECT_EQ(Held(buffer), held);
  // The same append works once memory is back, so the failed attempt left the buffer usable: 100 +
  // 100000 bytes.
  EXPECT_EQ(buffer->Append(more.data(), static_cast<uint32_t>(more.size()), 0), 1);
  EXPECT_EQ(buffer->GetSize(), 100100u);
}

TEST_F(ByteBufferTest, FailedGrowthOfAnEmptyBufferLeavesItEmpty) {
  const std::vector<uint8_t> more = Pattern(10);
  uint8_t appended = 1;
  {
    NoMemory noMemory;
    // Here there is no earlier content to fall back on; the failure must not leave a size without
    // bytes behind it.
    appended = buffer->Append(more.data(), 10, 0);
  }
  EXPECT_EQ(appended, 0);
  EXPECT_EQ(buffer->GetSize(), 0u);
  EXPECT_EQ(buffer->GetData(), nullptr);
}

TEST_F(ByteBufferTest, FailedReplaceKeepsTheHeldBytes) {
  const std::vector<uint8_t> held = Pattern(100);
  Put(held);
  const std::vector<uint8_t> other = Pattern(100000, 5);
  uint8_t replaced = 1;
  {
    NoMemory noMemory;
    // 100000 bytes need a larger block than 100 bytes do, so that block must be had before the old
    // content is given up.
    replaced = buffer->Append(other.data(), static_cast<uint32_t>(other.size()), 1);
  }
  EXPECT_EQ(replaced, 0);
  EXPECT_EQ(Held(buffer), held);
}

TEST_F(ByteBufferTest, ConsumingReadsNeedNoMemory) {
  const std::vector<uint8_t> bytes = Pattern(1 << 20);
  Put(bytes);
  std::vector<uint8_t> out;
  out.reserve(bytes.size());
  bool allWorked = true;
  {
    // Draining normally gives memory back on the way. Where that would take a smaller block, the
    // request fails here, and the read must still deliver its bytes and succeed.
    NoMemory noMemory;
    uint8_t dst[777];
    while (buffer->GetSize() != 0) {
      const uint32_t n = std::min<uint32_t>(sizeof dst, buffer->GetSize());
      allWorked &= buffer->Read(dst, n, 1) == 1;
      out.insert(out.end(), dst, dst + n);  // within the reserved room
    }
  }
  EXPECT_TRUE(allWorked);
  EXPECT_EQ(out, bytes);
}

// A long random run against a plain model of the queue and its token stack,
// comparing every result.
class Model {
 public:
  explicit Model(uint32_t seed) : random(seed) {}

  // With failing allocations an Append may fail (and must then change
  // nothing); every other result is exact.
  void Run(IByteBuffer* buffer, int steps, bool allocationsMayFail) {
    bool filling = true;
    for (int step = 0; step < steps; ++step) {
      // Step 0 flips the flag as well, so a run begins with a draining phase. Appends are 45 in
      // 100 steps while filling and 20 while draining, and reads 43 and 68, so the queue swings
      // between long and short.
      if (step % 4000 == 0) filling = !filling;
      const uint32_t choice = Below(100);
      if (choice < (filling ? 45u : 20u)) {
        CheckAppend(buffer, allocationsMayFail);
      } else if (choice < 88) {
        CheckRead(buffer);
      } else if (choice < 89) {
        ASSERT_EQ(buffer->Clear(), 1);
        bytes.clear();
      } else if (choice < 93) {
        CheckData(buffer);
      } else if (choice < 96) {
        // Locks come up in 3 of 100 steps and unlocks in 4. Since 4 of 9 lock calls name no kind,
        // tokens are returned faster than they are taken, and the queue does not stay blocked for
        // long.
        CheckLock(buffer);
      } else {
        CheckUnlock(buffer);
      }
      ASSERT_EQ(buffer->GetSize(), bytes.size()) << "step " << step;
      // With failing allocations a buffer may have to stay in a block too large for its content,
      // so the bound is checked only without them.
      if (!allocationsMayFail) {
        const uint32_t capacity = static_cast<ByteBuffer*>(buffer)->Capacity();
        ASSERT_LE(capacity, std::max<uint64_t>(8192, 8 * bytes.size())) << "step " << step;
      }
      // ASSERT inside a Check method leaves just that method. Without this return the run would go
      // on with model and buffer out of step and report failures that follow from the first.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

 private:
  // Draws from 0 to n - 1. n must not be 0, as n - 1 would wrap to the largest 32-bit value.
  uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random); }

  void CheckAppend(IByteBuffer* buffer, bool allocationsMayFail) {
    const uint32_t count = Below(50) == 0 ? Below(20000) : Below(600);
    const bool nullSource = Below(30) == 0;
    const uint8_t replace = Below(40) == 0;
    // One byte more than needed, so that data() is a real pointer even when count is 0 and that
    // case stays distinct from the null source.
    const std::vector<uint8_t> src = Pattern(count + 1, static_cast<uint8_t>(Below(256)));
    // Read before the call, because a successful append may change it and the check below needs
    // the room there was.
    const uint32_t capacity = static_cast<ByteBuffer*>(buffer)->Capacity();
    const uint8_t result = buffer->Append(nullSource ? nullptr : src.data(), count, replace);
    const bool nothing = nullSource || count == 0;
    // Tested first, as a lock refuses an append whatever its arguments are, replace with nothing
    // included.
    if (appendLocks != 0) {
      ASSERT_EQ(result, 0);
      return;
    }
    if (nothing) {
      ASSERT_EQ(result, replace ? 1 : 0);
      if (replace) bytes.clear();
      return;
    }
    // Only growth past the block may fail: bytes that fit need no memory.
    const uint64_t room = replace ? capacity : capacity - bytes.size();
    // Leaves the model as it was, so the size check in Run and later reads show whether the failed
    // append changed anything.
    if (allocationsMayFail && result == 0 && count > room) return;
    ASSERT_EQ(result, 1);
    if (replace) bytes.clear();
    bytes.insert(bytes.end(), src.begin(), src.begin() + count);
  }

  void CheckRead(IByteBuffer* buffer) {
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    // The + 3 lets the count go up to two past what is held, to hit refusals near the edge. With
    // 10 bytes held it is 0 to 12, and 11 and 12 must fail. One call in eight draws from the full
    // size rather than from at most 64.
    uint32_t count = Below(8) == 0 ? Below(size + 3) : Below(std::min<uint32_t>(size, 64) + 3);
    if (Below(20) == 0) count = size;
    const bool nullTarget = Below(5) == 0;
    const uint8_t consume = Below(10) < 7;
    // The extra byte makes a copy one past the count visible, and the fill shows which bytes were
    // written.
    std::vector<uint8_t> dst(count + 1, 0xEE);
    const uint8_t result = buffer->Read(nullTarget ? nullptr : dst.data(), count, consume);
    // A zero count satisfies count <= size even with nothing held, hence the separate test for an
    // empty queue.
    const bool expected = readLocks == 0 && size != 0 && count <= size;
    ASSERT_EQ(result, expected ? 1 : 0) << "count " << count << " of " << size;
    if (!nullTarget) {
      const uint32_t copied = expected ? count : 0;
      ASSERT_TRUE(std::equal(dst.begin(), dst.begin() + copied, bytes.begin()));
      // After a refused read copied is 0, so this covers the whole target and proves it untouched.
      ASSERT_TRUE(
          std::all_of(dst.begin() + copied, dst.end(), [](uint8_t b) { return b == 0xEE; }));
    }
    if (expected && consume) bytes.erase(bytes.begin(), bytes.begin() + count);
  }

  void CheckData(IByteBuffer* buffer) {
    const uint8_t* data = buffer->GetData();
    if (readLocks != 0 || appendLocks != 0 || bytes.empty()) {
      ASSERT_EQ(data, nullptr);
      return;
    }
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), data));
  }

  void CheckLock(IByteBuffer* buffer) {
    const uint8_t lockAppend = Below(3) == 0;
    const uint8_t lockRead = Below(3) == 0;
    const uint32_t token = buffer->Lock(lockAppend, lockRead);
    // Either a full stack or a call that names no kind gives 0, and the model then records no
    // token.
    if (tokens.size() == 30 || (!lockAppend && !lockRead)) {
      ASSERT_EQ(token, 0u);
      return;
    }
    const uint32_t expected = (1u << tokens.size()) | (lockAppend ? LOCK_APPEND_FLAG : 0) |
                              (lockRead ? LOCK_READ_FLAG : 0);
    ASSERT_EQ(token, expected);
    tokens.push_back(token);
    // A token of both kinds raises both counts, and CheckUnlock lowers them again by the flags of
    // the same token.
    appendLocks += lockAppend;
    readLocks += lockRead;
  }

  void CheckUnlock(IByteBuffer* buffer) {
    const uint32_t k = static_cast<uint32_t>(tokens.size());
    // Three times in four a valid unlock of the latest token; otherwise, or with no token out, a
    // word that must be refused.
    if (k != 0 && Below(4) != 0) {
      const uint32_t token = tokens.back();
      ASSERT_EQ(buffer->Unlock(token), 1);
      tokens.pop_back();
      appendLocks -= (token & LOCK_APPEND_FLAG) != 0;
      readLocks -= (token & LOCK_READ_FLAG) != 0;
      return;
    }
    // Words that are refused whatever the stack holds.
    const uint32_t flags = (Below(2) ? LOCK_APPEND_FLAG : 0) | (Below(2) ? LOCK_READ_FLAG : 0);
    uint32_t word = 0;
    switch (Below(4)) {
      case 0:
        word = flags;
        break;
      case 1:
        // Two neighbouring position bits, from bits 0 and 1 up to bits 28 and 29; a valid word has
        // exactly one.
        word = flags | 3u << Below(29);
        break;
      case 2:
        // A free position from k to 29: with 5 tokens out, 5 + Below(25) gives 5 to 29. With all
        // 30 out the shift would give bit 30, which is no position, so the next line falls back to
        // zero.
        word = flags | 1u << (k + Below(30 - std::min<uint32_t>(k, 29)));  // not in use
        if (k == 30) word = 0;
        break;
      default:
        // Bit k - 1 belongs to the latest token, so 0 to k - 2 are the buried ones. With fewer
        // than two tokens there are none, and zero is used.
        word = k >= 2 ? flags | 1u << Below(k - 1) : 0;  // below the most recent
        break;
    }
    ASSERT_EQ(buffer->Unlock(word), 0) << std::hex << word;
  }

  std::mt19937 random;
  // The front is the next byte to be read, as in the buffer.
  std::deque<uint8_t> bytes;
  // Oldest first; a token's index here equals the number of its position bit.
  std::vector<uint32_t> tokens;
  // The number of tokens out that carry this kind's flag. A count rather than a flag, because
  // several may lock the same kind at once.
  int readLocks = 0;
  int appendLocks = 0;
};

TEST(ByteBufferModel, RandomOperationsMatchTheModel) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    IByteBuffer* buffer = NewBuffer();
    ASSERT_NE(buffer, nullptr);
    Model model(seed);
    model.Run(buffer, 60000, false);
    // Must give 0 even if the run ended with tokens still out. It comes before the fatal check, so
    // the buffer is released after a failed run too.
    EXPECT_EQ(buffer->Release(), 0);
    ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "seed " << seed;
  }
}

TEST(ByteBufferModel, RandomOperationsWithFailingAllocations) {
  for (long every : {2L, 3L, 7L}) {
    IByteBuffer* buffer = NewBuffer();
    ASSERT_NE(buffer, nullptr);
    Model model(static_cast<uint32_t>(every));
    // Set only after the buffer is made, since creating one needs a nothrow allocation itself.
    gFailNothrowEvery = every;
    model.Run(buffer, 40000, true);
    // Reached even when a check in the run fails fatally, because that returns from Run and not
    // from this test; later tests find the switch off.
    gFailNothrowEvery = 0;
    EXPECT_EQ(buffer->Release(), 0);
    ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "failing every " << every;
  }
}

}  // namespace
}  // namespace rotpack
