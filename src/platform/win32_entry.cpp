// rotpack.dll's process entry point. Loading the library sets nothing up:
// there is no global state to make or tear down, so every process and thread
// notification simply succeeds.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
