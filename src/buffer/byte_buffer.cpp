#include "buffer/byte_buffer.h"
#include <new>
namespace rotpack {  // placeholder
ByteBuffer* ByteBuffer::Create() { return new (std::nothrow) ByteBuffer(); }
bool ByteBuffer::IsOwn(const IBase*) { return false; }
ByteBuffer::~ByteBuffer() {}
int32_t ByteBuffer::AddRef() { return ++refCount; }
int32_t ByteBuffer::Release() { int32_t c = --refCount; if (c == 0) delete this; return c; }
uint8_t ByteBuffer::QueryInterface(uint32_t, void** out) { *out = nullptr; return 0; }
int32_t ByteBuffer::Probe() { return 1; }
uint8_t ByteBuffer::Read(uint8_t*, uint32_t, uint8_t) { return 0; }
uint8_t ByteBuffer::Append(const uint8_t*, uint32_t, uint8_t) { return 0; }
uint8_t ByteBuffer::Clear() { return 1; }
uint32_t ByteBuffer::GetSize() { return size; }
uint8_t* ByteBuffer::GetData() { return nullptr; }
uint32_t ByteBuffer::Lock(uint8_t, uint8_t) { return 0; }
uint8_t ByteBuffer::Unlock(uint32_t) { return 0; }
uint8_t ByteBuffer::CreateBuffer(uint32_t, void** out, uint32_t) { if (out) *out = nullptr; return 0; }
}
