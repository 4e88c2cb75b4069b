// rotpack: pack a file or a directory tree into one archive scrambled under a
// password, and unpack it again.
//
// The library exports one function, CreateInstance. Everything else is reached
// through reference-counted objects whose faces are tables of operations; hosts
// may call them through these declarations or by slot number, so the order of
// the operations in every interface below is part of the outside interface.
//
// Rules every face keeps:
// - An interface pointer handed out (CreateInstance, QueryInterface,
//   CreateBuffer) carries one reference; give it back with one Release through
//   any face of the same object.
// - Out parameters are set to null before anything else and stay null on
//   failure.
// - Success bytes are 1 for success, 0 for failure; flag bytes are set when
//   nonzero. Nothing throws.
// - An object is used from one thread at a time.
#ifndef ROTPACK_ROTPACK_H
#define ROTPACK_ROTPACK_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(ROTPACK_BUILDING)
#define ROTPACK_EXPORT __declspec(dllexport)
#else
#define ROTPACK_EXPORT __declspec(dllimport)
#endif
#else
#define ROTPACK_EXPORT __attribute__((visibility("default")))
#endif

// The calling convention of CreateInstance and of every operation in every
// table. On 32-bit x86 Windows it is __stdcall, as COM-style hosts (C, Delphi,
// Visual Basic) call through such tables: the face comes first on the stack
// and the callee pops the arguments. Everywhere else it is the platform's
// default, where the face is the first argument.
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define ROTPACK_CALL __stdcall
#else
#define ROTPACK_CALL
#endif

// The ids as plain constants, for C and for any other language that reads
// this header. C++ has the same values as constants in namespace rotpack.
#define ROTPACK_CLSID_CODEC 0u        // packer, unpacker, bit rotator
#define ROTPACK_CLSID_BYTE_BUFFER 1u  // growable byte queue
#define ROTPACK_IID_BASE 0u
#define ROTPACK_IID_MAIN 1u
#define ROTPACK_IID_ROTATOR 2u        // Codec only
#define ROTPACK_IID_ARCHIVE_CODEC 3u  // Codec only
#define ROTPACK_LOCK_TOKEN_MASK 0x3FFFFFFFu
#define ROTPACK_LOCK_APPEND_FLAG 0x40000000u
#define ROTPACK_LOCK_READ_FLAG 0x80000000u

#ifdef __cplusplus

namespace rotpack {

// Class ids, the first argument of CreateInstance.
inline constexpr uint32_t CLSID_CODEC = ROTPACK_CLSID_CODEC;
inline constexpr uint32_t CLSID_BYTE_BUFFER = ROTPACK_CLSID_BYTE_BUFFER;

// Interface ids. IID_BASE and IID_MAIN both ask for the class's first face.
inline constexpr uint32_t IID_BASE = ROTPACK_IID_BASE;
inline constexpr uint32_t IID_MAIN = ROTPACK_IID_MAIN;
inline constexpr uint32_t IID_ROTATOR = ROTPACK_IID_ROTATOR;
inline constexpr uint32_t IID_ARCHIVE_CODEC = ROTPACK_IID_ARCHIVE_CODEC;

// Lock token layout (IByteBuffer::Lock / Unlock).
inline constexpr uint32_t LOCK_TOKEN_MASK = ROTPACK_LOCK_TOKEN_MASK;    // one position bit
inline constexpr uint32_t LOCK_APPEND_FLAG = ROTPACK_LOCK_APPEND_FLAG;  // holds an append lock
inline constexpr uint32_t LOCK_READ_FLAG = ROTPACK_LOCK_READ_FLAG;      // holds a read lock

// The four operations that begin every face. No interface declares a
// destructor: an object is destroyed only by its own Release.
class IBase {
 public:
  // Adds a reference; returns the new count.
  virtual int32_t ROTPACK_CALL AddRef() = 0;
  // Gives back a reference; returns the new count, 0 when the object is gone.
  virtual int32_t ROTPACK_CALL Release() = 0;
  // Sets *out to null, then to the face answering interfaceId with one more
  // reference (1), or leaves it null (0). Any face answers for the object.
  virtual uint8_t ROTPACK_CALL QueryInterface(uint32_t interfaceId, void** out) = 0;
  // Changes nothing; returns 1.
  virtual int32_t ROTPACK_CALL Probe() = 0;
};

// The Codec's primary face (IID_BASE, IID_MAIN).
class ICodec : public IBase {
 public:
  // Rotates length bytes at buffer, read as one little-endian bit string:
  // right for positive bits, left for negative; the amount is taken modulo 8
  // with its sign. Returns 0 and changes nothing for a null buffer, a length
  // of 0 or below, or an amount that is a multiple of 8.
  virtual uint8_t ROTPACK_CALL Rotate(uint8_t* buffer, int32_t length, int32_t bits) = 0;
};

// The Codec's rotator face (IID_ROTATOR). Packing and unpacking do every
// rotation through the rotator bound by Init, which a host may supply.
class IRotator : public IBase {
 public:
  // Rotate(buffer, length, bits).
  virtual uint8_t ROTPACK_CALL RotateRight(uint8_t* buffer, int32_t length, int32_t bits) = 0;
  // Rotate(buffer, length, -bits), with 32-bit two's-complement negation.
  virtual uint8_t ROTPACK_CALL RotateLeft(uint8_t* buffer, int32_t length, int32_t bits) = 0;
};

// The Codec's archive face (IID_ARCHIVE_CODEC).
class IArchiveCodec : public IBase {
 public:
  // Drops the previous binding (rotator first, then staging buffer). With two
  // nulls returns 1. Otherwise makes a staging buffer with CreateBuffer on
  // bufferSource (one of this library's ByteBuffers) and takes the rotator
  // face of rotatorSource (any object answering IID_ROTATOR, this Codec
  // included); returns 1 when both are held. What was obtained stays held
  // when the result is 0. The caller keeps its own references.
  // Init(buffer, codec), with the Codec as its own rotator source, makes the
  // Codec hold a reference on itself: call Init(nullptr, nullptr) before the
  // last Release, or the object is never freed.
  virtual uint8_t ROTPACK_CALL Init(IBase* bufferSource, IBase* rotatorSource) = 0;
  // Writes the archive of a file or directory tree at sourcePath to
  // archivePath (replaced if it exists), scrambled under password. Returns 1
  // when the archive was written; 0 leaves no archive behind.
  virtual uint8_t ROTPACK_CALL Pack(const char* sourcePath, const char* archivePath,
                                    const char* password) = 0;
  // Re-creates the archive's folders and files below targetDirectory
  // (created, one level, if missing). A wrong password or a damaged archive
  // is reported to the user once and gives 0; what was unpacked before stays.
  virtual uint8_t ROTPACK_CALL Unpack(const char* archivePath, const char* targetDirectory,
                                      const char* password) = 0;
};

// A first-in, first-out byte queue (CLSID_BYTE_BUFFER). Its one face answers
// IID_BASE and IID_MAIN.
class IByteBuffer : public IBase {
 public:
  // Copies byteCount bytes from the front to dst (when dst is not null) and,
  // with consume set, removes them. Returns 0 and changes nothing under a
  // read lock, when byteCount exceeds the size, or when the buffer is empty.
  virtual uint8_t ROTPACK_CALL Read(uint8_t* dst, uint32_t byteCount, uint8_t consume) = 0;
  // Adds byteCount bytes from src at the back; with replace set, first drops
  // what is held. Returns 0 under an append lock, for nothing to add (unless
  // replace is set), or without memory; the held bytes then stay. src must
  // not point into this buffer.
  virtual uint8_t ROTPACK_CALL Append(const uint8_t* src, uint32_t byteCount, uint8_t replace) = 0;
  // Drops every held byte, whatever the locks; returns 1.
  virtual uint8_t ROTPACK_CALL Clear() = 0;
  // The number of bytes held.
  virtual uint32_t ROTPACK_CALL GetSize() = 0;
  // The held bytes as one run from the front, or null when empty or under
  // any lock. Valid until the next Append, consuming Read, Clear or Release.
  virtual uint8_t* ROTPACK_CALL GetData() = 0;
  // Takes a lock token (the position bit above the highest in use, with
  // LOCK_APPEND_FLAG and/or LOCK_READ_FLAG); 0 when neither flag is set or
  // 30 tokens are outstanding. Locks block every caller.
  virtual uint32_t ROTPACK_CALL Lock(uint8_t lockAppend, uint8_t lockRead) = 0;
  // Hands back the most recent outstanding token, exactly as Lock returned
  // it; any other word returns 0 and changes nothing.
  virtual uint8_t ROTPACK_CALL Unlock(uint32_t token) = 0;
  // Makes a new, empty, unlocked buffer sharing nothing with this one and
  // stores its face for interfaceId in *out (IID_BASE or IID_MAIN; any other
  // id gives 0 and a null *out). Returns 0 when out is null. reserved: pass 0.
  virtual uint8_t ROTPACK_CALL CreateBuffer(uint32_t interfaceId, void** out,
                                            uint32_t reserved) = 0;
};

}  // namespace rotpack

#endif  // __cplusplus

// The same tables for C: each face is a struct whose first and only member,
// lpVtbl, points at its table of operations, in slot order; every operation
// takes the face it was reached through first. C++ sees these only when it
// defines ROTPACK_C_INTERFACE, since the names would clash with a using
// directive for namespace rotpack.
//
//   IArchiveCodec* codec = ...;
//   codec->lpVtbl->Pack(codec, "folder", "folder.rp", password);
#if !defined(__cplusplus) || defined(ROTPACK_C_INTERFACE)

typedef struct IBase IBase;
typedef struct ICodec ICodec;
typedef struct IRotator IRotator;
typedef struct IArchiveCodec IArchiveCodec;
typedef struct IByteBuffer IByteBuffer;

// The four operations that begin every table, with self typed as face T.
#define ROTPACK_BASE_SLOTS(T)                                                        \
  int32_t(ROTPACK_CALL* AddRef)(T * self);                                           \
  int32_t(ROTPACK_CALL* Release)(T * self);                                          \
  uint8_t(ROTPACK_CALL* QueryInterface)(T * self, uint32_t interfaceId, void** out); \
  int32_t(ROTPACK_CALL* Probe)(T * self)

typedef struct IBaseVtbl {
  ROTPACK_BASE_SLOTS(IBase);
} IBaseVtbl;

typedef struct ICodecVtbl {
  ROTPACK_BASE_SLOTS(ICodec);
  uint8_t(ROTPACK_CALL* Rotate)(ICodec* self, uint8_t* buffer, int32_t length, int32_t bits);
} ICodecVtbl;

typedef struct IRotatorVtbl {
  ROTPACK_BASE_SLOTS(IRotator);
  uint8_t(ROTPACK_CALL* RotateRight)(IRotator* self, uint8_t* buffer, int32_t length, int32_t bits);
  uint8_t(ROTPACK_CALL* RotateLeft)(IRotator* self, uint8_t* buffer, int32_t length, int32_t bits);
} IRotatorVtbl;

// Init(codec, buffer, codec) binds the Codec to its own rotator face, so the
// Codec then holds a reference on itself: call Init(codec, NULL, NULL) before
// the last Release, or the object is never freed.
typedef struct IArchiveCodecVtbl {
  ROTPACK_BASE_SLOTS(IArchiveCodec);
  uint8_t(ROTPACK_CALL* Init)(IArchiveCodec* self, IBase* bufferSource, IBase* rotatorSource);
  uint8_t(ROTPACK_CALL* Pack)(IArchiveCodec* self, const char* sourcePath, const char* archivePath,
                              const char* password);
  uint8_t(ROTPACK_CALL* Unpack)(IArchiveCodec* self, const char* archivePath,
                                const char* targetDirectory, const char* password);
} IArchiveCodecVtbl;

typedef struct IByteBufferVtbl {
  ROTPACK_BASE_SLOTS(IByteBuffer);
  uint8_t(ROTPACK_CALL* Read)(IByteBuffer* self, uint8_t* dst, uint32_t byteCount, uint8_t consume);
  uint8_t(ROTPACK_CALL* Append)(IByteBuffer* self, const uint8_t* src, uint32_t byteCount,
                                uint8_t replace);
  uint8_t(ROTPACK_CALL* Clear)(IByteBuffer* self);
  uint32_t(ROTPACK_CALL* GetSize)(IByteBuffer* self);
  uint8_t*(ROTPACK_CALL* GetData)(IByteBuffer* self);
  uint32_t(ROTPACK_CALL* Lock)(IByteBuffer* self, uint8_t lockAppend, uint8_t lockRead);
  uint8_t(ROTPACK_CALL* Unlock)(IByteBuffer* self, uint32_t token);
  uint8_t(ROTPACK_CALL* CreateBuffer)(IByteBuffer* self, uint32_t interfaceId, void** out,
                                      uint32_t reserved);
} IByteBufferVtbl;

#undef ROTPACK_BASE_SLOTS

struct IBase {
  const IBaseVtbl* lpVtbl;
};
struct ICodec {
  const ICodecVtbl* lpVtbl;
};
struct IRotator {
  const IRotatorVtbl* lpVtbl;
};
struct IArchiveCodec {
  const IArchiveCodecVtbl* lpVtbl;
};
struct IByteBuffer {
  const IByteBufferVtbl* lpVtbl;
};

#endif  // C tables

#ifdef __cplusplus
extern "C" {
#endif

// Makes a new object of class classId and stores its face for interfaceId in
// *out, holding the one reference, which belongs to the caller. Returns 0 with
// *out null for an unknown class, without memory, or when the class does not
// answer interfaceId. Exported under this undecorated name on every target.
ROTPACK_EXPORT uint8_t ROTPACK_CALL CreateInstance(uint32_t classId, uint32_t interfaceId,
                                                   void** out);

// CreateInstance's type, for hosts that look it up at run time
// (GetProcAddress, dlsym).
typedef uint8_t(ROTPACK_CALL* RotpackCreateInstanceFn)(uint32_t classId, uint32_t interfaceId,
                                                       void** out);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // ROTPACK_ROTPACK_H
