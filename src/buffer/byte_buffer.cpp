#include "buffer/byte_buffer.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

namespace rotpack {

namespace {

// The smallest block ever allocated: the packer's staging buffer cycles
// between 0 and 8 bytes and should never need a second one.
constexpr uint32_t kMinCapacity = 256;
// Blocks up to this size are kept while the buffer is empty or lightly used;
// larger ones are given back once the buffer is three-quarters empty.
constexpr uint32_t kKeptCapacity = 4096;

// Room for needed bytes with half of it spare, so that a run of appends
// costs amortised constant time per byte.
uint32_t GrowthCapacity(uint32_t needed) {
  uint64_t capacity = 2 * static_cast<uint64_t>(needed);
  if (capacity < kMinCapacity) capacity = kMinCapacity;
  if (capacity > UINT32_MAX) capacity = UINT32_MAX;
  return static_cast<uint32_t>(capacity);
}

// Whether a block of capacity bytes holds needed bytes without keeping far
// more memory than they take.
bool FitsWithoutWaste(uint32_t capacity, uint32_t needed) {
  return needed <= capacity && (capacity <= kKeptCapacity || needed > capacity / 4);
}

uint8_t* AllocateBlock(uint32_t capacity) { return new (std::nothrow) uint8_t[capacity]; }

}  // namespace

ByteBuffer* ByteBuffer::Create() { return new (std::nothrow) ByteBuffer(); }

bool ByteBuffer::IsOwn(const IBase* object) {
  if (object == nullptr) return false;
  // Every face begins with its table pointer, and only a ByteBuffer has this
  // class's table, so one word of the object is all that is read.
  const ByteBuffer probe;
  const IBase* own = &probe;
  return *reinterpret_cast<void* const*>(object) == *reinterpret_cast<void* const*>(own);
}

ByteBuffer::~ByteBuffer() { FreeBlock(); }

int32_t ByteBuffer::AddRef() { return ++refCount; }

int32_t ByteBuffer::Release() {
  const int32_t count = --refCount;
  if (count != 0) return count;
  // Outstanding lock tokens do not keep a buffer alive.
  delete this;
  return 0;
}

uint8_t ByteBuffer::QueryInterface(uint32_t interfaceId, void** out) {
  *out = nullptr;
  if (interfaceId != IID_BASE && interfaceId != IID_MAIN) return 0;
  *out = static_cast<IByteBuffer*>(this);
  AddRef();
  return 1;
}

int32_t ByteBuffer::Probe() { return 1; }

uint8_t ByteBuffer::Read(uint8_t* dst, uint32_t byteCount, uint8_t consume) {
  if (readLockCount != 0) return 0;
  // An empty buffer refuses every read, one of 0 bytes included.
  if (size == 0 || byteCount > size) return 0;
  if (dst != nullptr && byteCount != 0) std::memcpy(dst, block + start, byteCount);
  if (consume == 0) return 1;

  size -= byteCount;
  start += byteCount;
  if (size == 0) {
    Empty();
  } else if (capacity > kKeptCapacity && size <= capacity / 4) {
    // Gives memory back. Without memory for the smaller block the larger one
    // simply stays: a consuming read never fails for lack of memory.
    MoveToNewBlock(GrowthCapacity(size));
  }
  return 1;
}

uint8_t ByteBuffer::Append(const uint8_t* src, uint32_t byteCount, uint8_t replace) {
  if (appendLockCount != 0) return 0;

  if (replace != 0) {
    if (src == nullptr || byteCount == 0) {
      Empty();
      return 1;
    }
    // The new block is had before the held bytes are dropped, so that without
    // memory the buffer keeps what it held.
    if (!FitsWithoutWaste(capacity, byteCount)) {
      const uint32_t freshCapacity = GrowthCapacity(byteCount);
      uint8_t* fresh = AllocateBlock(freshCapacity);
      if (fresh != nullptr) {
        FreeBlock();
        block = fresh;
        capacity = freshCapacity;
      } else if (capacity < byteCount) {
        return 0;
      }
    }
    std::memcpy(block, src, byteCount);
    start = 0;
    size = byteCount;
    return 1;
  }

  if (src == nullptr || byteCount == 0) return 0;
  // A buffer counts its bytes in 32 bits.
  if (byteCount > UINT32_MAX - size) return 0;

  const uint32_t needed = size + byteCount;
  if (capacity - start - size < byteCount) {
    const bool fitsAfterCompacting = needed <= capacity;
    // Sliding the held bytes down moves no more bytes than were consumed
    // since the block was last filled from its start.
    if (fitsAfterCompacting && start >= size && FitsWithoutWaste(capacity, needed)) {
      Compact();
    } else if (!MoveToNewBlock(GrowthCapacity(needed))) {
      if (!fitsAfterCompacting) return 0;
      Compact();
    }
  }
  std::memcpy(block + start + size, src, byteCount);
  size = needed;
  return 1;
}

uint8_t ByteBuffer::Clear() {
  FreeBlock();
  size = 0;
  start = 0;
  return 1;
}

uint32_t ByteBuffer::GetSize() { return size; }

uint8_t* ByteBuffer::GetData() {
  if (readLockCount != 0 || appendLockCount != 0) return nullptr;
  if (size == 0) return nullptr;
  return block + start;
}

uint32_t ByteBuffer::Lock(uint8_t lockAppend, uint8_t lockRead) {
  const uint32_t positions = lockBits & LOCK_TOKEN_MASK;
  if (positions == LOCK_TOKEN_MASK) return 0;
  if (lockAppend == 0 && lockRead == 0) return 0;
  // The bit just above the highest position in use, so that tokens stack.
  const auto position = static_cast<uint32_t>(std::bit_width(positions));
  if (position >= static_cast<uint32_t>(std::bit_width(LOCK_TOKEN_MASK))) return 0;
  uint32_t token = uint32_t{1} << position;
  if (lockAppend != 0) {
    ++appendLockCount;
    token |= LOCK_APPEND_FLAG;
  }
  if (lockRead != 0) {
    ++readLockCount;
    token |= LOCK_READ_FLAG;
  }
  lockBits |= token;
  return token;
}

uint8_t ByteBuffer::Unlock(uint32_t token) {
  const uint32_t position = token & LOCK_TOKEN_MASK;
  if (!std::has_single_bit(position)) return 0;
  const bool readFlag = (token & LOCK_READ_FLAG) != 0;
  const bool appendFlag = (token & LOCK_APPEND_FLAG) != 0;
  if (readFlag && readLockCount == 0) return 0;
  if (appendFlag && appendLockCount == 0) return 0;
  // Only the most recent outstanding token may be handed back.
  const uint32_t inUse = lockBits & LOCK_TOKEN_MASK;
  if ((inUse & position) == 0) return 0;
  if ((inUse & ~(position | (position - 1))) != 0) return 0;

  lockBits &= ~position;
  if (readFlag) --readLockCount;
  if (appendFlag) --appendLockCount;
  if (readLockCount == 0) lockBits &= ~LOCK_READ_FLAG;
  if (appendLockCount == 0) lockBits &= ~LOCK_APPEND_FLAG;
  return 1;
}

uint8_t ByteBuffer::CreateBuffer(uint32_t interfaceId, void** out, uint32_t /*reserved*/) {
  if (out == nullptr) return 0;
  *out = nullptr;
  // The new buffer shares nothing with this one: content and locks stay here.
  ByteBuffer* fresh = Create();
  if (fresh == nullptr) return 0;
  const uint8_t result = fresh->QueryInterface(interfaceId, out);
  fresh->Release();
  return result;
}

bool ByteBuffer::MoveToNewBlock(uint32_t newCapacity) {
  uint8_t* fresh = AllocateBlock(newCapacity);
  if (fresh == nullptr) return false;
  if (size != 0) std::memcpy(fresh, block + start, size);
  FreeBlock();
  block = fresh;
  capacity = newCapacity;
  start = 0;
  return true;
}

void ByteBuffer::Compact() {
  if (start == 0) return;
  if (size != 0) std::memmove(block, block + start, size);
  start = 0;
}

void ByteBuffer::Empty() {
  size = 0;
  start = 0;
  if (capacity > kKeptCapacity) FreeBlock();
}

void ByteBuffer::FreeBlock() {
  delete[] block;
  block = nullptr;
  capacity = 0;
}

}  // namespace rotpack
