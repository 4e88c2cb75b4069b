/* The C side of the Python package's overhead figure: a host that loads the
 * library with dlopen and calls every operation by its slot, as the package
 * does through ctypes, and times its Pack or Unpack call alone.
 *
 *   ROTPACK_PASSWORD=... slot_host LIBRARY pack SOURCE ARCHIVE
 *   ROTPACK_PASSWORD=... slot_host LIBRARY unpack ARCHIVE TARGET
 *
 * Prints the call's seconds; exit status 0 when it answered 1. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef uint8_t (*CreateInstanceFn)(uint32_t, uint32_t, void**);
typedef int32_t (*CountFn)(void*);
typedef uint8_t (*InitFn)(void*, void*, void*);
typedef uint8_t (*PathsFn)(void*, const char*, const char*, const char*);

enum { kRelease = 1, kInit = 4, kPack = 5, kUnpack = 6 };

static void* Slot(void* face, int slot) { return (*(void***)face)[slot]; }

static double Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  const char* password = getenv("ROTPACK_PASSWORD");
  if (argc != 5 || (strcmp(argv[2], "pack") != 0 && strcmp(argv[2], "unpack") != 0) ||
      password == NULL || password[0] == '\0') {
    fprintf(stderr, "usage: ROTPACK_PASSWORD=... %s LIBRARY pack|unpack FROM TO\n", argv[0]);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "slot_host: %s\n", dlerror());
    return 3;
  }
  CreateInstanceFn createInstance = (CreateInstanceFn)dlsym(library, "CreateInstance");
  void* buffer = NULL;
  void* codec = NULL;
  if (createInstance == NULL || !createInstance(1, 1, &buffer) || !createInstance(0, 3, &codec)) {
    fprintf(stderr, "slot_host: the library made no objects\n");
    return 3;
  }
  uint8_t result = ((InitFn)Slot(codec, kInit))(codec, buffer, codec);
  const double start = Now();
  if (result) {
    PathsFn operation = (PathsFn)Slot(codec, strcmp(argv[2], "pack") == 0 ? kPack : kUnpack);
    result = operation(codec, argv[3], argv[4], password);
  }
  const double seconds = Now() - start;
  /* Bound to its own rotator, the Codec holds a reference on itself. */
  ((InitFn)Slot(codec, kInit))(codec, NULL, NULL);
  ((CountFn)Slot(codec, kRelease))(codec);
  ((CountFn)Slot(buffer, kRelease))(buffer);
  dlclose(library);
  printf("%.6f\n", seconds);
  return result ? 0 : 1;
}
