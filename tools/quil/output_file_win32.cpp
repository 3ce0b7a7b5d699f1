#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/quil/output_file.h"
#include "tools/quil/output_file_parts.h"
#include "tools/quil/platform_win32.h"

namespace quil::cli {

using namespace output_parts;

namespace {

// The lock is one byte far past what the lock file holds, so that a second run can still read
// the process id at its start (Windows locks keep other processes from the bytes they cover).
constexpr DWORD kLockOffset = 0x40000000;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string Reason(const std::string& path) {
    const DWORD code = GetLastError();
    char text[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, text, sizeof text, nullptr);
    std::string reason(text, n);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    if (reason.empty()) reason = "error " + std::to_string(code);
    return path + ": " + reason;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) {
        // "C:name" is in the current directory of drive C.
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) + "." : ".";
    }
    if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash != std::string::npos) return path.substr(slash + 1);
    return path.size() >= 2 && path[1] == ':' ? path.substr(2) : path;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// A CRT descriptor over `h`, so that the class keeps one descriptor on both platforms; closing
// it closes the handle. -1 (and `h` closed) on failure.
int Descriptor(HANDLE h) {
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), 0);
    if (fd < 0) CloseHandle(h);
    return fd;
}

bool WriteAll(HANDLE h, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
        DWORD n = 0;
        if (!WriteFile(h, data, chunk, &n, nullptr)) return false;
        if (n == 0) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool SeekTo(HANDLE h, off_t where) {
    LARGE_INTEGER at;
    at.QuadPart = where;
    return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) != 0;
}

bool CutHandle(HANDLE h, off_t where) { return SeekTo(h, where) && SetEndOfFile(h) != 0; }

// The attributes of `path`, or INVALID_FILE_ATTRIBUTES when there is nothing under the name.
DWORD AttributesOf(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()); }

bool Identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    const HANDLE h = CreateFileW(Wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return known;
}

}  // namespace

void RemovePendingOutputs() {
    // From the console control handler's thread: fixed storage only, no allocation.
    for (int i = 0; i < kMaxPending; ++i) {
        const char* slot = PendingSlot(i);
        if (slot[0] == 0) continue;
        wchar_t wide[kMaxPath];
        if (MultiByteToWideChar(CP_UTF8, 0, slot, -1, wide, static_cast<int>(kMaxPath)) > 0)
            DeleteFileW(wide);
    }
}

bool IsOneOf(const std::string& path, const std::vector<std::string>& inputs) {
    BY_HANDLE_FILE_INFORMATION out{};
    if (path.empty() || !Identity(path, out)) return false;
    for (const std::string& input : inputs) {
        BY_HANDLE_FILE_INFORMATION in{};
        if (!input.empty() && Identity(input, in) &&
            in.dwVolumeSerialNumber == out.dwVolumeSerialNumber &&
            in.nFileIndexHigh == out.nFileIndexHigh && in.nFileIndexLow == out.nFileIndexLow)
            return true;
    }
    return false;
}

OutputLock::~OutputLock() { Release(); }

bool OutputLock::Take(const std::string& path, std::string& error) {
    Release();
    const std::string name = path + ".lock";
    // The lock file goes when its last handle closes, however the run ends. One removed by the
    // run that held it while this one opened it refuses the open for a moment: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const HANDLE h =
            CreateFileW(Wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_ACCESS_DENIED && attempt < 4) {
                Sleep(20);
                continue;
            }
            error = Reason(name);
            return false;
        }
        OVERLAPPED at{};
        at.Offset = kLockOffset;
        if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            char text[32] = {};
            DWORD n = 0;
            std::string pid = "?";
            if (ReadFile(h, text, sizeof text - 1, &n, nullptr) && n > 0) {
                std::string read(text, n);
                const std::size_t end = read.find_first_not_of("0123456789");
                if (end != 0) pid = read.substr(0, end);
            }
            CloseHandle(h);
            error = LockedByMessage(path, pid);
            return false;
        }
        const std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
        if (CutHandle(h, 0)) WriteAll(h, pid.data(), pid.size());
        FlushFileBuffers(h);
        fd = Descriptor(h);
        if (fd < 0) {
            error = Reason(name);
            return false;
        }
        lockPath = name;
        return true;
    }
    error = LockChangingMessage(name);
    return false;
}

void OutputLock::Release() {
    if (fd < 0) return;
    // Closing the last handle removes the lock file and frees the lock.
    _close(fd);
    fd = -1;
}

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Open(const std::string& p, Existing e, const std::vector<std::string>& inputs,
                      std::string& error) {
    Abandon();
    path = p;
    existing = e;
    if (IsOneOf(path, inputs)) {
        error = InputMessage(path);
        return false;
    }
    const std::string dir = DirectoryOf(path);
    const DWORD d = AttributesOf(dir);
    if (d == INVALID_FILE_ATTRIBUTES || !(d & FILE_ATTRIBUTE_DIRECTORY)) {
        error = NoDirectoryMessage(dir);
        return false;
    }
    if (!lock.Take(path, error)) return false;
    WIN32_FILE_ATTRIBUTE_DATA st{};
    const bool exists = GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &st) != 0;
    if (exists && (st.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE |
                                          FILE_ATTRIBUTE_REPARSE_POINT))) {
        error = NotRegularMessage(path);
        lock.Release();
        return false;
    }
    const off_t bytes =
        exists ? static_cast<off_t>((static_cast<std::uint64_t>(st.nFileSizeHigh) << 32) |
                                    st.nFileSizeLow)
               : 0;
    const bool holds = exists && bytes > 0;
    if (holds && existing == Existing::kRefuse) {
        error = ExistsMessage(path);
        lock.Release();
        return false;
    }
    // An empty file holds nothing to keep: it is replaced as if it were not there.
    if (exists && !holds) existing = Existing::kForce;
    if (holds && existing == Existing::kAppend) {
        const HANDLE h =
            CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE || !SeekTo(h, bytes)) {
            error = Reason(path);
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
            lock.Release();
            return false;
        }
        fd = Descriptor(h);
        if (fd < 0) {
            error = Reason(path);
            lock.Release();
            return false;
        }
        size = bytes;
        appending = published = true;
        return true;
    }
    // A name of its own beside the output: made new, never an existing file opened.
    const std::string stem = dir + (IsSeparator(dir.back()) ? "" : "\\") + "." + BaseOf(path) + ".";
    HANDLE h = INVALID_HANDLE_VALUE;
    std::string name;
    for (unsigned attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        const unsigned salt = static_cast<unsigned>(GetCurrentProcessId()) * 2654435761u ^
                              static_cast<unsigned>(GetTickCount()) ^ (attempt * 40503u);
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%06x", salt & 0xffffffu);
        name = stem + suffix;
        // Shared for deletion, as the file is renamed while open and the stop handler may remove
        // it; without the right to delete itself, so that a writer may open it again by name.
        h = CreateFileW(Wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        error = Reason(dir);
        lock.Release();
        return false;
    }
    fd = Descriptor(h);
    if (fd < 0) {
        DeleteFileW(Wide(name).c_str());
        error = Reason(dir);
        lock.Release();
        return false;
    }
    temp = name;
    AddPending(temp);
    size = 0;
    return true;
}

bool OutputFile::Write(const std::string& record, std::string& error) {
    if (fd < 0) {
        error = NotOpenMessage(path);
        return false;
    }
    const HANDLE h = HandleOf(fd);
    if (WriteAll(h, record.data(), record.size())) {
        size += static_cast<off_t>(record.size());
        return true;
    }
    error = Reason(path);
    // What part of the record went in is cut off again: the file ends with a whole record.
    CutHandle(h, size);
    return false;
}

bool OutputFile::Publish(std::string& error) {
    if (published) return true;
    if (fd < 0) {
        error = NotOpenMessage(path);
        return false;
    }
    if (!FlushFileBuffers(HandleOf(fd))) {
        error = Reason(path);
        return false;
    }
    // Without MOVEFILE_REPLACE_EXISTING the rename refuses a file that appeared meanwhile.
    const DWORD flags =
        MOVEFILE_WRITE_THROUGH | (existing == Existing::kForce ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(Wide(temp).c_str(), Wide(path).c_str(), flags)) {
        const DWORD code = GetLastError();
        if (existing != Existing::kForce &&
            (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)) {
            error = AppearedMessage(path);
        } else {
            error = Reason(path);
        }
        return false;
    }
    DropPending(temp);
    published = true;
    return true;
}

bool OutputFile::Commit(std::string& error) {
    if (!Publish(error)) return false;
    if (fd >= 0) {
        const bool synced = FlushFileBuffers(HandleOf(fd)) != 0;
        if (!synced) error = Reason(path);
        const bool closed = _close(fd) == 0;
        fd = -1;
        if (!closed && synced) error = Reason(path);
        if (!synced || !closed) return false;
    }
    lock.Release();
    return true;
}

bool OutputFile::CutTo(off_t whole) {
    if (fd < 0 || whole > size) return false;
    const HANDLE h = HandleOf(fd);
    if (!CutHandle(h, whole)) return false;
    size = whole;
    return true;
}

void OutputFile::Abandon() {
    if (fd >= 0) _close(fd);
    fd = -1;
    if (!published && !temp.empty()) {
        DeleteFileW(Wide(temp).c_str());
        DropPending(temp);
    }
    temp.clear();
    published = appending = false;
    lock.Release();
}

}  // namespace quil::cli
