/* A C host of the library's additional archive face: packs with an
 * observer that names each folder and file as it goes in and each thing
 * left out with its reason, and lists an archive, all through the header's
 * C tables.
 *
 *   ROTPACK_PASSWORD=... observe_host_c pack SOURCE ARCHIVE
 *   ROTPACK_PASSWORD=... observe_host_c list ARCHIVE
 *
 * Exit status: 0 when the call ended as done, 3 when something was left
 * out, 1 for any other failure, 2 for a wrong command line. */
#include <rotpack/rotpack.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* What the callbacks share, through the context pointer. */
typedef struct Seen {
  uint32_t status;
  uint64_t files;
  uint64_t folders;
  uint64_t bytes;
  uint64_t leftOut;
} Seen;

static void ROTPACK_CALL OnFolder(void* context, const char* path) {
  (void)context;
  printf("folder %s\n", path);
}

static void ROTPACK_CALL OnFile(void* context, const char* path, uint64_t size) {
  (void)context;
  printf("file %s (%lu bytes)\n", path, (unsigned long)size);
}

static const char* ReasonText(uint32_t reason) {
  switch (reason) {
    case ROTPACK_REASON_HELD:
      return "held open by another program";
    case ROTPACK_REASON_NOT_REGULAR:
      return "not a regular file";
    case ROTPACK_REASON_REFUSED_NAME:
      return "a name unpacking would refuse";
    case ROTPACK_REASON_TOO_LARGE:
      return "4 GiB or larger";
    case ROTPACK_REASON_IS_ARCHIVE:
      return "the archive itself";
    default:
      return "cannot be packed";
  }
}

static void ROTPACK_CALL OnLeftOut(void* context, const char* path, uint8_t isFolder,
                                   uint32_t reason) {
  (void)context;
  printf("left out %s%s: %s (reason %lu)\n", path, isFolder ? " (folder)" : "", ReasonText(reason),
         (unsigned long)reason);
}

static void ROTPACK_CALL OnEntry(void* context, uint32_t kind, const char* path, uint64_t size) {
  (void)context;
  if ((kind & ROTPACK_ENTRY_FOLDER) != 0) {
    printf("%s\\\n", path);
  } else {
    printf("%s %lu\n", path, (unsigned long)size);
  }
}

static void ROTPACK_CALL OnDone(void* context, const RotpackOutcome* outcome) {
  Seen* seen = (Seen*)context;
  seen->status = outcome->status;
  seen->files = outcome->files;
  seen->folders = outcome->folders;
  seen->bytes = outcome->bytes;
  seen->leftOut = outcome->leftOut;
}

int main(int argc, char** argv) {
  const char* password = getenv("ROTPACK_PASSWORD");
  const int packing = argc == 4 && strcmp(argv[1], "pack") == 0;
  const int listing = argc == 3 && strcmp(argv[1], "list") == 0;
  void* out = NULL;
  IArchiveCodecEx* codec;
  RotpackObserver observer;
  RotpackRequest request;
  Seen seen;

  if (!packing && !listing) {
    fprintf(stderr, "usage: ROTPACK_PASSWORD=... %s pack SOURCE ARCHIVE | list ARCHIVE\n", argv[0]);
    return 2;
  }
  if (password == NULL || password[0] == '\0') {
    fprintf(stderr, "observe_host_c: set ROTPACK_PASSWORD\n");
    return 2;
  }
  /* The Codec answers the additional face's id like any other; unbound, it
   * rotates by itself. Its one reference is ours. */
  if (!CreateInstance(ROTPACK_CLSID_CODEC, ROTPACK_IID_ARCHIVE_CODEC_EX, &out)) {
    fprintf(stderr, "observe_host_c: the library has no additional archive face\n");
    return 1;
  }
  codec = (IArchiveCodecEx*)out;

  /* Both structures begin with their size: a field this host does not know
   * of is one the library takes as 0. */
  memset(&seen, 0, sizeof seen);
  memset(&observer, 0, sizeof observer);
  observer.size = sizeof observer;
  observer.context = &seen;
  observer.FolderDone = OnFolder;
  observer.FileDone = OnFile;
  observer.LeftOut = OnLeftOut;
  observer.Entry = OnEntry;
  observer.Done = OnDone;
  memset(&request, 0, sizeof request);
  request.size = sizeof request;
  request.flags = ROTPACK_FLAG_QUIET;
  request.password = password;
  request.observer = &observer;
  if (packing) {
    request.path = argv[2];
    request.archivePath = argv[3];
    codec->lpVtbl->PackEx(codec, &request);
  } else {
    request.archivePath = argv[2];
    codec->lpVtbl->List(codec, &request);
  }
  codec->lpVtbl->Release(codec);

  printf("%s: status %lu, %lu files, %lu folders, %lu bytes, %lu left out\n",
         packing ? "packed" : "listed", (unsigned long)seen.status, (unsigned long)seen.files,
         (unsigned long)seen.folders, (unsigned long)seen.bytes, (unsigned long)seen.leftOut);
  if (seen.status == ROTPACK_STATUS_DONE) return 0;
  return seen.status == ROTPACK_STATUS_LEFT_OUT ? 3 : 1;
}
