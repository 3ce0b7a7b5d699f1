/*
 * Implements the platform interface with Windows calls, keeping the program's own text in UTF-8
 * and converting it to or from UTF-16 around the W functions. StartProgram replaces argv with
 * converted arguments held in static storage, so it must run before argv is read. The font search
 * and RenameOver go through the same two conversions.
 */
#include <windows.h>
// After windows.h: shellapi.h needs its types.
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "tools/quil/commands.h"
#include "tools/quil/platform.h"
#include "tools/quil/platform_win32.h"
#include "tools/quil/text.h"

namespace quil::cli {

std::wstring Wide(const std::string& text) {
    // The first call measures, the second fills. The size is passed explicitly, so no terminator
    // is counted, and empty text yields an empty result.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

namespace {

std::string Utf8(const wchar_t* wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // The count includes the terminator because the length was given as -1: "ab" gives 3, while 1
    // means empty and 0 a failure.
    if (n <= 1) return std::string();
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
    text.pop_back();
    return text;
}

}  // namespace

void StartProgram(int& argc, char**& argv) {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    // The arguments as Windows has them, in UTF-16, whatever the code page of the system.
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide == nullptr) return;
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    texts.clear();
    for (int i = 0; i < n; ++i) texts.push_back(Utf8(wide[i]));
    LocalFree(wide);
    pointers.clear();
    // Pointers are taken only once texts is complete: growing it could move the strings and leave
    // earlier pointers dangling.
    for (std::string& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    argc = n;
    argv = pointers.data();
}

std::string SearchedDevices() { return Tr("COM1 to COM256", "COM1 至 COM256"); }

const char* PlatformPortExample() {
    return Tr(
        "  set QUIL_SERIAL_PORTS=COM3\n  quil info   (the port: Device Manager, Ports (COM & LPT))",
        "  set QUIL_SERIAL_PORTS=COM3\n  quil info   （串口号见设备管理器的“端口 (COM 和 LPT)”）");
}

std::string DefaultFontPath() {
    std::vector<std::string> paths;
    wchar_t exe[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // A return of MAX_PATH means the path was cut short, so this candidate is dropped.
    if (n > 0 && n < MAX_PATH) {
        std::string dir = Utf8(exe);
        dir.erase(dir.find_last_of('\\') + 1);
        paths.push_back(dir + "fonts\\DejaVuSans.ttf");
    }
    wchar_t windows[MAX_PATH];
    const UINT w = GetWindowsDirectoryW(windows, MAX_PATH);
    if (w > 0 && w < MAX_PATH) {
        paths.push_back(Utf8(windows) + "\\Fonts\\DejaVuSans.ttf");
        paths.push_back(Utf8(windows) + "\\Fonts\\arial.ttf");
    }
    for (const std::string& p : paths)
        if (GetFileAttributesW(Wide(p).c_str()) != INVALID_FILE_ATTRIBUTES) return p;
    // No candidate was found: the first is returned anyway, so a result is no proof that the file
    // exists.
    return paths.empty() ? std::string("fonts\\DejaVuSans.ttf") : paths.front();
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

bool RenameOver(const std::string& from, const std::string& to) {
    if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    // MoveFileExW reports through GetLastError, so errno is set here; everything but access denied
    // becomes EIO.
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}

}  // namespace quil::cli
