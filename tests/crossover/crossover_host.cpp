// A host that packs and unpacks through the library's outside interface only,
// built for Linux and for Windows, so that an archive written by one build
// can be unpacked by the other:
//   crossover_host pack SOURCE ARCHIVE PASSWORD
//   crossover_host unpack ARCHIVE TARGET PASSWORD
// Exit status 0 when the operation answered 1, 1 when it answered 0, 2 for
// bad usage, 3 when the library could not make its objects.
#include <rotpack/rotpack.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  const bool pack = argc == 5 && strcmp(argv[1], "pack") == 0;
  const bool unpack = argc == 5 && strcmp(argv[1], "unpack") == 0;
  if (!pack && !unpack) {
    fprintf(stderr,
            "usage: %s pack SOURCE ARCHIVE PASSWORD\n"
            "       %s unpack ARCHIVE TARGET PASSWORD\n",
            argv[0], argv[0]);
    return 2;
  }
  using namespace rotpack;
  void* out = nullptr;
  if (!CreateInstance(CLSID_BYTE_BUFFER, IID_MAIN, &out)) return 3;
  IByteBuffer* buffer = static_cast<IByteBuffer*>(out);
  if (!CreateInstance(CLSID_CODEC, IID_ARCHIVE_CODEC, &out)) {
    buffer->Release();
    return 3;
  }
  IArchiveCodec* codec = static_cast<IArchiveCodec*>(out);
  uint8_t result = codec->Init(buffer, codec);
  if (result) {
    result =
        pack ? codec->Pack(argv[2], argv[3], argv[4]) : codec->Unpack(argv[2], argv[3], argv[4]);
  }
  // The Codec holds its own rotator face: drop the binding before the last
  // Release.
  codec->Init(nullptr, nullptr);
  codec->Release();
  buffer->Release();
  if (!result) fprintf(stderr, "%s %s: the library answered 0\n", argv[1], argv[2]);
  return result ? 0 : 1;
}
