// A host of the rotpack library: packs a file or a folder, unpacks the
// archive again below a target folder, and gives back every reference it
// took.
//
//   ROTPACK_PASSWORD=... pack_host SOURCE ARCHIVE TARGET
//
// The password comes from the environment, not the command line, which
// every user of the machine can read.
#include <rotpack/rotpack.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ROTPACK_PASSWORD=... %s SOURCE ARCHIVE TARGET\n", argv[0]);
    return 2;
  }
  const char* password = std::getenv("ROTPACK_PASSWORD");
  if (password == nullptr || password[0] == '\0') {
    std::fprintf(stderr, "pack_host: set ROTPACK_PASSWORD\n");
    return 2;
  }

  using namespace rotpack;
  // Each pointer CreateInstance hands out carries one reference: ours.
  void* face = nullptr;
  if (!CreateInstance(CLSID_BYTE_BUFFER, IID_MAIN, &face)) return 1;
  IByteBuffer* buffer = static_cast<IByteBuffer*>(face);
  if (!CreateInstance(CLSID_CODEC, IID_ARCHIVE_CODEC, &face)) {
    buffer->Release();
    return 1;
  }
  IArchiveCodec* codec = static_cast<IArchiveCodec*>(face);

  // Init takes references of its own: the Codec makes its staging buffer
  // from ours, and rotates through its own rotator face.
  int status = 0;
  if (!codec->Init(buffer, codec)) {
    std::fprintf(stderr, "pack_host: Init failed\n");
    status = 1;
  } else if (!codec->Pack(argv[1], argv[2], password)) {
    std::fprintf(stderr, "pack_host: packing %s into %s failed\n", argv[1], argv[2]);
    status = 1;
  } else if (!codec->Unpack(argv[2], argv[3], password)) {
    // The library has told the user already (on Windows, in a message box).
    std::fprintf(stderr, "pack_host: unpacking %s into %s failed\n", argv[2], argv[3]);
    status = 1;
  }

  // Bound to its own rotator, the Codec holds a reference on itself: drop
  // the binding, or the last Release would not free it.
  codec->Init(nullptr, nullptr);
  codec->Release();
  buffer->Release();
  return status;
}
