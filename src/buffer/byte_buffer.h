// ByteBuffer: the library's first-in, first-out byte queue (CLSID_BYTE_BUFFER).
#ifndef ROTPACK_BUFFER_BYTE_BUFFER_H
#define ROTPACK_BUFFER_BYTE_BUFFER_H

#include <rotpack/rotpack.h>

namespace rotpack {

class ByteBuffer final : public IByteBuffer {
 public:
  // A new empty, unlocked buffer with a count of 1, or null without memory.
  static ByteBuffer* Create();

  // Whether object is one of this library's own ByteBuffers. Reads only the
  // object's table pointer, which every face has, so it is safe on any face of
  // any object, a host's included.
  static bool IsOwn(const IBase* object);

  int32_t ROTPACK_CALL AddRef() override;
  int32_t ROTPACK_CALL Release() override;
  uint8_t ROTPACK_CALL QueryInterface(uint32_t interfaceId, void** out) override;
  int32_t ROTPACK_CALL Probe() override;
  uint8_t ROTPACK_CALL Read(uint8_t* dst, uint32_t byteCount, uint8_t consume) override;
  uint8_t ROTPACK_CALL Append(const uint8_t* src, uint32_t byteCount, uint8_t replace) override;
  uint8_t ROTPACK_CALL Clear() override;
  uint32_t ROTPACK_CALL GetSize() override;
  uint8_t* ROTPACK_CALL GetData() override;
  uint32_t ROTPACK_CALL Lock(uint8_t lockAppend, uint8_t lockRead) override;
  uint8_t ROTPACK_CALL Unlock(uint32_t token) override;
  uint8_t ROTPACK_CALL CreateBuffer(uint32_t interfaceId, void** out, uint32_t reserved) override;

  // For tests and benchmarks: bytes reserved for the queue.
  uint32_t Capacity() const { return capacity; }

 private:
  ByteBuffer() = default;
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Moves the held bytes to the start of a new block of newCapacity bytes
  // (at least size). False, with nothing changed, without memory.
  bool MoveToNewBlock(uint32_t newCapacity);
  // Moves the held bytes down to the start of the block.
  void Compact();
  // Drops the held bytes; keeps a small block for reuse, frees a larger one.
  void Empty();
  void FreeBlock();

  int32_t refCount = 1;
  uint32_t size = 0;
  // The held bytes are block[start, start + size); the front of the queue is
  // block[start]. Consuming reads move start instead of copying what stays.
  // start is 0 whenever size is 0.
  uint8_t* block = nullptr;
  uint32_t start = 0;
  uint32_t capacity = 0;
  uint32_t lockBits = 0;
  uint32_t readLockCount = 0;
  uint32_t appendLockCount = 0;
};

}  // namespace rotpack

#endif
