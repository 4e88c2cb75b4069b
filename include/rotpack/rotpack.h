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
// The additional archive face (IArchiveCodecEx, below), far above the
// specified ids so that none added later can collide with it.
#define ROTPACK_IID_ARCHIVE_CODEC_EX 256u  // Codec only
#define ROTPACK_LOCK_TOKEN_MASK 0x3FFFFFFFu
#define ROTPACK_LOCK_APPEND_FLAG 0x40000000u
#define ROTPACK_LOCK_READ_FLAG 0x80000000u

// The additional archive face, IArchiveCodecEx (ROTPACK_IID_ARCHIVE_CODEC_EX):
// what the library's own tool does, for hosts. Each operation takes one
// RotpackRequest and reports through the C callbacks of a RotpackObserver.
// Both structures begin with their own size, so later fields can be added
// under the same id: fields beyond the size a caller gives are taken as 0
// (or null). Paths and names are single-byte strings as for the other faces;
// the paths the observer hears are relative to the source or target, with
// backslashes, and valid only during the callback.

// RotpackRequest.flags.
#define ROTPACK_FLAG_PORTABLE_NAMES 0x1u  // names as UTF-8 on every system (the tool's way)
#define ROTPACK_FLAG_KEEP_GOING 0x2u      // a file that fails is told and the rest goes on
#define ROTPACK_FLAG_QUIET 0x4u           // no message is ever shown to the user
#define ROTPACK_FLAG_REPLACE 0x8u         // unpack into a folder that holds files
#define ROTPACK_FLAG_NO_SYNC 0x10u        // skip the syncs that make the result survive a power cut

// RotpackOutcome.status: how a call ended. Only DONE comes with a result of 1.
#define ROTPACK_STATUS_DONE 0u
#define ROTPACK_STATUS_LEFT_OUT 1u     // finished, but something was left out or not created
#define ROTPACK_STATUS_BAD_REQUEST 2u  // a size too small, a field missing
#define ROTPACK_STATUS_IN_CALL 3u      // the Codec is in a call (a callback came back)
#define ROTPACK_STATUS_NO_MEMORY 4u
#define ROTPACK_STATUS_CANCELLED 5u          // *cancel was set
#define ROTPACK_STATUS_NO_SOURCE 6u          // the source path names nothing
#define ROTPACK_STATUS_SOURCE_IS_ARCHIVE 7u  // the file to pack is the archive itself
#define ROTPACK_STATUS_TOO_MANY_FOLDERS 8u
#define ROTPACK_STATUS_CANNOT_CREATE_ARCHIVE 9u
#define ROTPACK_STATUS_WRITE_FAILED 10u    // writing the archive failed (a full disk)
#define ROTPACK_STATUS_READ_FAILED 11u     // reading a source file failed part way
#define ROTPACK_STATUS_CANNOT_REPLACE 12u  // the archive could not be renamed into place
#define ROTPACK_STATUS_NO_ARCHIVE 13u      // no archive file at the path
#define ROTPACK_STATUS_CANNOT_OPEN_ARCHIVE 14u
#define ROTPACK_STATUS_INVALID_ARCHIVE 15u   // wrong password or damage: invalidReason, offset
#define ROTPACK_STATUS_STOPPED 16u           // a file that could not be created ended it: path
#define ROTPACK_STATUS_TARGET_NOT_EMPTY 17u  // the target holds files and REPLACE is not set
#define ROTPACK_STATUS_TARGET_NOT_FOLDER 18u
#define ROTPACK_STATUS_SINK_FAILED 19u  // the observer's Data answered 0
#define ROTPACK_STATUS_FAILED 20u       // any other failure
#define ROTPACK_STATUS_NOT_SYNCED 21u   // all is in place, but the final sync failed

// RotpackObserver.LeftOut reasons. Packing:
#define ROTPACK_REASON_CANNOT_OPEN 1u
#define ROTPACK_REASON_HELD 2u           // another program holds it without sharing
#define ROTPACK_REASON_PATH_TOO_LONG 3u  // its path would not fit 260 bytes
#define ROTPACK_REASON_TOO_LARGE 4u      // 4 GiB or more
#define ROTPACK_REASON_REFUSED_NAME 5u   // a name unpacking would refuse (a colon, say)
#define ROTPACK_REASON_NOT_REGULAR 6u    // a FIFO, device or socket
#define ROTPACK_REASON_LINK_LOOP 7u
#define ROTPACK_REASON_TOO_MANY_FOLDERS 8u
#define ROTPACK_REASON_CANNOT_LIST 9u   // a folder that could not be listed to its end
#define ROTPACK_REASON_IS_ARCHIVE 10u   // the archive itself, inside the source: not counted
#define ROTPACK_REASON_CHANGED 11u      // packed, but it changed while it was read
#define ROTPACK_REASON_READ_FAILED 12u  // packed with zero bytes after a failed read
#define ROTPACK_REASON_NOT_UTF8 13u     // portable names: a name that is not UTF-8
// Unpacking (what could not be created below the target):
#define ROTPACK_REASON_NO_PLACE 32u       // its folder was not made or does not resolve
#define ROTPACK_REASON_FOLDER_STANDS 33u  // a folder stands where the file goes
#define ROTPACK_REASON_LINK_STANDS 34u    // a link stands there; never followed
#define ROTPACK_REASON_OTHER_STANDS 35u   // a device, FIFO or socket stands there
#define ROTPACK_REASON_FILE_STANDS 36u    // a file stands where the folder goes
#define ROTPACK_REASON_CANNOT_CREATE 37u
#define ROTPACK_REASON_WRITE_FAILED 38u
#define ROTPACK_REASON_NAME_NOT_HERE 39u  // this system cannot hold the name
#define ROTPACK_REASON_NO_MEMORY 40u
#define ROTPACK_REASON_INCOMPLETE 41u      // cut short by the archive's end or a stop
#define ROTPACK_REASON_NOT_IN_ARCHIVE 42u  // a member asked for that the archive lacks
#define ROTPACK_REASON_OTHER 63u           // a reason newer than this header

// RotpackOutcome.invalidReason, with ROTPACK_STATUS_INVALID_ARCHIVE.
#define ROTPACK_INVALID_NONE 0u
#define ROTPACK_INVALID_BAD_HEADER 1u  // magic or version: a wrong password, mostly
#define ROTPACK_INVALID_TABLE_TOO_LONG 2u
#define ROTPACK_INVALID_FOLDER_ENTRY_TOO_LONG 3u
#define ROTPACK_INVALID_TOO_MANY_FOLDERS 4u
#define ROTPACK_INVALID_FOLDER_ENTRY_PAST_TABLE 5u
#define ROTPACK_INVALID_FILE_NAME_TOO_LONG 6u
#define ROTPACK_INVALID_BAD_FILE_NAME 7u
#define ROTPACK_INVALID_ENDS_INSIDE_BLOCK 8u
#define ROTPACK_INVALID_ENDS_INSIDE_ENTRY 9u
#define ROTPACK_INVALID_ENDS_INSIDE_DATA 10u
#define ROTPACK_INVALID_NO_MEMORY 11u
#define ROTPACK_INVALID_READ_FAILED 12u
#define ROTPACK_INVALID_OTHER 63u

// The kind byte that begins each record of RotpackObserver.RunDone.
#define ROTPACK_RUN_FOLDER 1u
#define ROTPACK_RUN_FILE 2u

// RotpackObserver.Entry kinds; UNPLACED is added for an entry whose folder
// does not resolve (unpacking puts such a file in the target itself).
#define ROTPACK_ENTRY_FILE 0u
#define ROTPACK_ENTRY_FOLDER 1u
#define ROTPACK_ENTRY_UNPLACED 0x10u

#ifdef __cplusplus
extern "C" {
#endif

// How a call ended, handed to RotpackObserver.Done once, last.
typedef struct RotpackOutcome {
  uint32_t size;           // sizeof(RotpackOutcome) as the library knows it
  uint32_t status;         // ROTPACK_STATUS_*
  uint64_t folders;        // folders packed, unpacked, listed or tested
  uint64_t files;          // files likewise
  uint64_t bytes;          // the file data of those files
  uint64_t leftOut;        // LeftOut calls, the archive itself not counted
  uint32_t invalidReason;  // ROTPACK_INVALID_*
  uint32_t reserved;
  uint64_t offset;   // where the archive was found invalid, in its plain bytes
  const char* path;  // where it stopped (STOPPED), or null
} RotpackOutcome;

// Callbacks, each optional (null: not called). They come one at a time,
// on the caller's thread or, with jobs above 1, on one of the call's own.
// They must not call the Codec that runs the call (that gives IN_CALL).
typedef struct RotpackObserver {
  uint32_t size;  // sizeof(RotpackObserver)
  void* context;  // handed to every callback
  // A folder or file packed or unpacked.
  void(ROTPACK_CALL* FolderDone)(void* context, const char* path);
  void(ROTPACK_CALL* FileDone)(void* context, const char* path, uint64_t size);
  // Something left out of the archive, or not created below the target:
  // reason is ROTPACK_REASON_*; isFolder: with everything below it.
  void(ROTPACK_CALL* LeftOut)(void* context, const char* path, uint8_t isFolder, uint32_t reason);
  // The file data done so far, at least once per chunk (List, Test, Copy:
  // the archive's bytes read).
  void(ROTPACK_CALL* BytesDone)(void* context, uint64_t bytes);
  // List: each entry, in archive order. kind: ROTPACK_ENTRY_*.
  void(ROTPACK_CALL* Entry)(void* context, uint32_t kind, const char* path, uint64_t size);
  // Copy: the chosen members' data, in order; 0 stops the call.
  uint8_t(ROTPACK_CALL* Data)(void* context, const uint8_t* bytes, uint32_t count);
  // The outcome, once, when the call ends, whatever its result.
  void(ROTPACK_CALL* Done)(void* context, const RotpackOutcome* outcome);
  // For hosts that pay for every callback (an interpreter's): when set,
  // FolderDone and FileDone are not called; the folders and files done come
  // here instead, in runs of up to 256, in order, each run before anything
  // told after it. names: namesLength bytes of count records, each a kind
  // byte (ROTPACK_RUN_*), the path and a zero byte; sizes: count sizes (0
  // for a folder). Both valid during the callback.
  void(ROTPACK_CALL* RunDone)(void* context, const char* names, uint32_t namesLength,
                              const uint64_t* sizes, uint32_t count);
} RotpackObserver;

typedef struct RotpackRequest {
  uint32_t size;            // sizeof(RotpackRequest)
  uint32_t flags;           // ROTPACK_FLAG_*
  const char* archivePath;  // the archive written or read
  const char* path;         // PackEx: the source; UnpackEx: the target folder
  const char* password;
  uint32_t jobs;                    // threads the call may use; 0 and 1: the caller's only
  uint32_t memberCount;             // UnpackEx, List, Copy: 0 takes every member
  const char* const* members;       // paths relative to the archive's root
  const RotpackObserver* observer;  // may be null
  // Polled between files and chunks: nonzero stops the call (CANCELLED).
  // The host may set it from any thread.
  const volatile int32_t* cancel;
} RotpackRequest;

#ifdef __cplusplus
}  // extern "C"
#endif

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
inline constexpr uint32_t IID_ARCHIVE_CODEC_EX = ROTPACK_IID_ARCHIVE_CODEC_EX;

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

// The Codec's additional archive face (IID_ARCHIVE_CODEC_EX). Every
// operation returns 1 only when it ended with ROTPACK_STATUS_DONE; the
// observer's Done hears how it ended either way. The binding made by Init is
// used when there is one; unbound, the Codec rotates by itself with a staging
// buffer of the call's own. One call at a time: a callback that calls back
// into the Codec (this face, Init, Pack, Unpack) gets 0 (IN_CALL), and a
// Release that ends the object then waits for the call to return.
class IArchiveCodecEx : public IBase {
 public:
  // Packs request->path into request->archivePath (replaced if it exists;
  // on failure no archive is left behind). Flags: PORTABLE_NAMES,
  // KEEP_GOING. Everything left out is told to LeftOut; then the status is
  // LEFT_OUT and the archive holds the rest.
  virtual uint8_t ROTPACK_CALL PackEx(const RotpackRequest* request) = 0;
  // Unpacks request->archivePath below the folder request->path, made (one
  // level) if missing. A folder that holds anything is refused
  // (TARGET_NOT_EMPTY) unless REPLACE is set; then files of the same names
  // are replaced. With QUIET no message is shown. members, when given,
  // choose what is unpacked; one the archive lacks is told to LeftOut.
  virtual uint8_t ROTPACK_CALL UnpackEx(const RotpackRequest* request) = 0;
  // Tells Entry of each entry (the members chosen, when given); writes
  // nothing. No message is shown.
  virtual uint8_t ROTPACK_CALL List(const RotpackRequest* request) = 0;
  // Reads the whole archive: DONE when it holds, with the counts List has.
  virtual uint8_t ROTPACK_CALL Test(const RotpackRequest* request) = 0;
  // Hands the data of the chosen members (every file, without members) to
  // Data, one after the other; writes nothing to the disk.
  virtual uint8_t ROTPACK_CALL Copy(const RotpackRequest* request) = 0;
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
typedef struct IArchiveCodecEx IArchiveCodecEx;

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

// IArchiveCodecEx, as above.
typedef struct IArchiveCodecExVtbl {
  ROTPACK_BASE_SLOTS(IArchiveCodecEx);
  uint8_t(ROTPACK_CALL* PackEx)(IArchiveCodecEx* self, const RotpackRequest* request);
  uint8_t(ROTPACK_CALL* UnpackEx)(IArchiveCodecEx* self, const RotpackRequest* request);
  uint8_t(ROTPACK_CALL* List)(IArchiveCodecEx* self, const RotpackRequest* request);
  uint8_t(ROTPACK_CALL* Test)(IArchiveCodecEx* self, const RotpackRequest* request);
  uint8_t(ROTPACK_CALL* Copy)(IArchiveCodecEx* self, const RotpackRequest* request);
} IArchiveCodecExVtbl;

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
struct IArchiveCodecEx {
  const IArchiveCodecExVtbl* lpVtbl;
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
