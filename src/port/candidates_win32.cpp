// Serial candidates on Windows: every COM number the system family may have, in ascending order.
#include "port/candidates_win32.h"

#include <windows.h>

#include <cstdio>

#include "port/candidates.h"

namespace quil {

namespace {

constexpr int kLastNtPort = 256;
constexpr int kLastOtherPort = 9;

// RtlGetVersion tells the truth on every version; GetVersionExA is bent by the application's
// manifest on newer systems. Both report the platform id.
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

}  // namespace

unsigned long RunningPlatformId() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll == nullptr) return 0;
    auto query = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (query == nullptr) return 0;
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (query(&info) != 0) return 0;
    return info.dwPlatformId;
}

void SerialNamesForPlatform(unsigned long platformId, std::vector<std::string>& out) {
    const bool nt = platformId == kPlatformNt;
    const char* format = nt ? "\\\\.\\COM%d" : "COM%d";
    const int last = nt ? kLastNtPort : kLastOtherPort;
    char name[16];
    for (int n = 1; n <= last; ++n) {
        std::snprintf(name, sizeof name, format, n);
        out.emplace_back(name);
    }
}

void PlatformSerialCandidates(std::vector<std::string>& out) {
    SerialNamesForPlatform(RunningPlatformId(), out);
}

}  // namespace quil
