/* A C host of the rotpack library: packs a file or a folder, unpacks the
 * archive again below a target folder, and gives back every reference it
 * took, all through the header's C tables.
 *
 *   ROTPACK_PASSWORD=... pack_host_c SOURCE ARCHIVE TARGET
 *
 * The password comes from the environment, not the command line, which
 * every user of the machine can read. */
#include <rotpack/rotpack.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  const char* password;
  void* face = NULL;
  IByteBuffer* buffer;
  IArchiveCodec* codec;
  int status = 0;

  if (argc != 4) {
    fprintf(stderr, "usage: ROTPACK_PASSWORD=... %s SOURCE ARCHIVE TARGET\n", argv[0]);
    return 2;
  }
  password = getenv("ROTPACK_PASSWORD");
  if (password == NULL || password[0] == '\0') {
    fprintf(stderr, "pack_host_c: set ROTPACK_PASSWORD\n");
    return 2;
  }

  /* Each pointer CreateInstance hands out carries one reference: ours. */
  if (!CreateInstance(ROTPACK_CLSID_BYTE_BUFFER, ROTPACK_IID_MAIN, &face)) return 1;
  buffer = (IByteBuffer*)face;
  if (!CreateInstance(ROTPACK_CLSID_CODEC, ROTPACK_IID_ARCHIVE_CODEC, &face)) {
    buffer->lpVtbl->Release(buffer);
    return 1;
  }
  codec = (IArchiveCodec*)face;

  /* Init takes references of its own: the Codec makes its staging buffer
   * from ours, and rotates through its own rotator face. Every face starts
   * with the IBase operations, so any face may be passed as an IBase. */
  if (!codec->lpVtbl->Init(codec, (IBase*)buffer, (IBase*)codec)) {
    fprintf(stderr, "pack_host_c: Init failed\n");
    status = 1;
  } else if (!codec->lpVtbl->Pack(codec, argv[1], argv[2], password)) {
    fprintf(stderr, "pack_host_c: packing %s into %s failed\n", argv[1], argv[2]);
    status = 1;
  } else if (!codec->lpVtbl->Unpack(codec, argv[2], argv[3], password)) {
    /* The library has told the user already. */
    fprintf(stderr, "pack_host_c: unpacking %s into %s failed\n", argv[2], argv[3]);
    status = 1;
  }

  /* Bound to its own rotator, the Codec holds a reference on itself: drop
   * the binding, or the last Release would not free it. */
  codec->lpVtbl->Init(codec, NULL, NULL);
  codec->lpVtbl->Release(codec);
  buffer->lpVtbl->Release(buffer);
  return status;
}
