#include <windows.h>

#include <cstdio>

#include "protocol/trace.h"

namespace quil {

// Opened for appending only, not inherited by child processes, and with the reparse point
// itself rather than its target: a symbolic link or junction is then seen and refused, as is
// anything that is not a file on a disk.
intptr_t OpenTraceFile(const char* path) {
    HANDLE h =
        CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        CloseHandle(h);
        return -1;
    }
    return reinterpret_cast<intptr_t>(h);
}

intptr_t TraceStderr() { return reinterpret_cast<intptr_t>(GetStdHandle(STD_ERROR_HANDLE)); }

void WriteTrace(intptr_t os, const char* text, int length) {
    HANDLE h = reinterpret_cast<HANDLE>(os);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    while (length > 0) {
        DWORD n = 0;
        if (!WriteFile(h, text, static_cast<DWORD>(length), &n, nullptr) || n == 0) return;
        text += n;
        length -= static_cast<int>(n);
    }
}

void CloseTraceFile(intptr_t os) { CloseHandle(reinterpret_cast<HANDLE>(os)); }

namespace {
using SystemTimeFunction = void(WINAPI*)(LPFILETIME);

// The precise clock where the system has one (Windows 8 and later), the coarse one before.
SystemTimeFunction SystemClock() {
    static const SystemTimeFunction clock = [] {
        HMODULE kernel = GetModuleHandleA("kernel32.dll");
        FARPROC precise =
            kernel != nullptr ? GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime") : nullptr;
        return precise != nullptr
                   ? reinterpret_cast<SystemTimeFunction>(reinterpret_cast<void*>(precise))
                   : &GetSystemTimeAsFileTime;
    }();
    return clock;
}
}  // namespace

void TraceClock(char* out, int size) {
    FILETIME ft;
    SystemClock()(&ft);
    SYSTEMTIME utc;
    FileTimeToSystemTime(&ft, &utc);
    ULARGE_INTEGER ticks;
    ticks.LowPart = ft.dwLowDateTime;
    ticks.HighPart = ft.dwHighDateTime;
    const long micros = static_cast<long>((ticks.QuadPart / 10) % 1000000);
    std::snprintf(out, static_cast<size_t>(size), "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.wYear,
                  utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond, micros);
}

}  // namespace quil
