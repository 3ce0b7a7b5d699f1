// The library's entry point on Windows. The reader object is a static of exports.cpp: the C++
// runtime constructs it before this is called with DLL_PROCESS_ATTACH and destroys it after
// DLL_PROCESS_DETACH.
#include <windows.h>

#include "api/omr.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        quil::ResetConnectedHandle();
        // The library starts no threads and wants no thread notifications.
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
