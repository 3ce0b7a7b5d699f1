// The library's entry point on Windows. The reader object is a static of exports.cpp: the C++
// runtime constructs it before this is called with DLL_PROCESS_ATTACH and destroys it after
// DLL_PROCESS_DETACH.
#include <windows.h>

#include "api/omr.h"

// Thread notifications are left on: the statically linked C++ runtime keeps per-thread data
// that it frees when a thread leaves.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) quil::ResetConnectedHandle();
    return TRUE;
}
