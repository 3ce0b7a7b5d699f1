// USB driver backend on Windows: FTDI's D2XX library (FTD2XX.dll), loaded at first use.
// Without the library, or with one that lacks any of the nine calls, every role fails and the
// USB port finds no device.
#include <windows.h>

#include "port/usb_driver.h"

namespace quil {

namespace {

// The D2XX calls as the library exports them: standard calling convention, status 0 = success,
// handles are pointers, counts and sizes 32-bit unsigned.
using FtOpen = DWORD(WINAPI*)(int index, void** device);
using FtClose = DWORD(WINAPI*)(void* device);
using FtSetTimeouts = DWORD(WINAPI*)(void* device, DWORD readMs, DWORD writeMs);
using FtRead = DWORD(WINAPI*)(void* device, void* buffer, DWORD count, DWORD* got);
using FtWrite = DWORD(WINAPI*)(void* device, void* buffer, DWORD count, DWORD* put);
using FtPurge = DWORD(WINAPI*)(void* device, DWORD mask);
using FtGetQueueStatus = DWORD(WINAPI*)(void* device, DWORD* waiting);
using FtSetUsbParameters = DWORD(WINAPI*)(void* device, DWORD inSize, DWORD outSize);
using FtResetDevice = DWORD(WINAPI*)(void* device);

constexpr const char kLibraryName[] = "FTD2XX.dll";
// Status of every role while the library is missing: the library's "other error".
constexpr int kNoLibrary = 18;

template <typename Fn>
bool Resolve(HMODULE module, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    return fn != nullptr;
}

// Looks in the application's directory and the system directories, not in the current one:
// a stray FTD2XX.dll in a document folder must not be loaded into the process.
HMODULE LoadDriverLibrary() {
    HMODULE module = LoadLibraryExA(kLibraryName, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    // Systems without the safe search flags refuse it as an invalid parameter.
    if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER)
        module = LoadLibraryA(kLibraryName);
    return module;
}

class CFtd2xxDriver : public CUsbDriver {
  public:
    int OpenByIndex(int index, void** device) override {
        return Load() ? static_cast<int>(open(index, device)) : kNoLibrary;
    }
    int Close(void* device) override {
        return Load() ? static_cast<int>(close(device)) : kNoLibrary;
    }
    int SetTimeouts(void* device, uint32_t readMs, uint32_t writeMs) override {
        return Load() ? static_cast<int>(setTimeouts(device, readMs, writeMs)) : kNoLibrary;
    }
    int Read(void* device, uint8_t* buffer, uint32_t count, uint32_t* got) override {
        if (!Load()) return kNoLibrary;
        DWORD n = 0;
        int status = static_cast<int>(read(device, buffer, count, &n));
        if (got != nullptr) *got = n <= count ? n : count;
        return status;
    }
    int Write(void* device, const uint8_t* buffer, uint32_t count, uint32_t* put) override {
        if (!Load()) return kNoLibrary;
        DWORD n = 0;
        // The library's write takes a non-const buffer but only reads it.
        int status = static_cast<int>(write(device, const_cast<uint8_t*>(buffer), count, &n));
        if (put != nullptr) *put = n <= count ? n : count;
        return status;
    }
    int Purge(void* device, uint32_t mask) override {
        return Load() ? static_cast<int>(purge(device, mask)) : kNoLibrary;
    }
    int GetQueueStatus(void* device, uint32_t* waiting) override {
        if (!Load()) return kNoLibrary;
        DWORD n = 0;
        int status = static_cast<int>(getQueueStatus(device, &n));
        if (waiting != nullptr) *waiting = n;
        return status;
    }
    int SetUsbParameters(void* device, uint32_t inSize, uint32_t outSize) override {
        return Load() ? static_cast<int>(setUsbParameters(device, inSize, outSize)) : kNoLibrary;
    }
    int ResetDevice(void* device) override {
        return Load() ? static_cast<int>(resetDevice(device)) : kNoLibrary;
    }

  private:
    // The library is looked for once; it stays loaded for the life of the process, since it
    // must not be freed from the loader's detach notification.
    bool Load() {
        if (!tried) {
            tried = true;
            loaded = Bind(LoadDriverLibrary());
        }
        return loaded;
    }

    bool Bind(HMODULE module) {
        if (module == nullptr) return false;
        bool all = Resolve(module, "FT_Open", open) && Resolve(module, "FT_Close", close) &&
                   Resolve(module, "FT_SetTimeouts", setTimeouts) &&
                   Resolve(module, "FT_Read", read) && Resolve(module, "FT_Write", write) &&
                   Resolve(module, "FT_Purge", purge) &&
                   Resolve(module, "FT_GetQueueStatus", getQueueStatus) &&
                   Resolve(module, "FT_SetUSBParameters", setUsbParameters) &&
                   Resolve(module, "FT_ResetDevice", resetDevice);
        if (!all) FreeLibrary(module);
        return all;
    }

    bool tried = false;
    bool loaded = false;
    FtOpen open = nullptr;
    FtClose close = nullptr;
    FtSetTimeouts setTimeouts = nullptr;
    FtRead read = nullptr;
    FtWrite write = nullptr;
    FtPurge purge = nullptr;
    FtGetQueueStatus getQueueStatus = nullptr;
    FtSetUsbParameters setUsbParameters = nullptr;
    FtResetDevice resetDevice = nullptr;
};

}  // namespace

CUsbDriver& PlatformUsbDriver() {
    static CFtd2xxDriver driver;
    return driver;
}

}  // namespace quil
