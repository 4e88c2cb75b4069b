// The library alone, through its outside interface, for bench/compare: packs
// or unpacks with the Codec's own rotator, as a host that loads the shared
// library would.
//   ROTPACK_PASSWORD=... library_host pack SOURCE ARCHIVE
//   ROTPACK_PASSWORD=... library_host unpack ARCHIVE TARGET
// The password comes from the environment, not the command line, which
// every user of the machine can read. Exit status 0 when the operation
// answered 1, 1 when it answered 0, 2 for bad usage, 3 when the library
// could not make its objects.
#include <rotpack/rotpack.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const bool pack = argc == 4 && std::strcmp(argv[1], "pack") == 0;
  const bool unpack = argc == 4 && std::strcmp(argv[1], "unpack") == 0;
  const char* password = std::getenv("ROTPACK_PASSWORD");
  if ((!pack && !unpack) || password == nullptr || password[0] == '\0') {
    std::fprintf(stderr,
                 "usage: ROTPACK_PASSWORD=... %s pack SOURCE ARCHIVE\n"
                 "       ROTPACK_PASSWORD=... %s unpack ARCHIVE TARGET\n",
                 argv[0], argv[0]);
    return 2;
  }
  using namespace rotpack;
  void* face = nullptr;
  if (!CreateInstance(CLSID_BYTE_BUFFER, IID_MAIN, &face)) return 3;
  IByteBuffer* buffer = static_cast<IByteBuffer*>(face);
  if (!CreateInstance(CLSID_CODEC, IID_ARCHIVE_CODEC, &face)) {
    buffer->Release();
    return 3;
  }
  IArchiveCodec* codec = static_cast<IArchiveCodec*>(face);
  uint8_t result = codec->Init(buffer, codec);
  if (result) {
    result =
        pack ? codec->Pack(argv[2], argv[3], password) : codec->Unpack(argv[2], argv[3], password);
  }
  // Bound to its own rotator, the Codec holds a reference on itself: drop
  // the binding, or the last Release would not free it.
  codec->Init(nullptr, nullptr);
  codec->Release();
  buffer->Release();
  if (!result) std::fprintf(stderr, "%s %s: the library answered 0\n", argv[1], argv[2]);
  return result ? 0 : 1;
}
