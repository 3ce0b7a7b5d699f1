// UUCP lock files: "LCK..NAME" in the lock directory, holding the owner's PID as ten ASCII
// digits and a line feed (the HDB form); the old 4-byte binary form is read as well.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "port/serial_lock.h"

namespace quil {

namespace {

constexpr const char* kDefaultLockDirectory = "/var/lock";
constexpr const char* kLockPrefix = "LCK..";
// A lock file is a few bytes; more is no lock file of this kind.
constexpr size_t kMaxLockFileSize = 64;
// Attempts to take a lock that keeps changing under us (removed, made again) before giving up.
constexpr int kLockAttempts = 3;

std::string& LockDirectory() {
    static std::string directory = kDefaultLockDirectory;
    return directory;
}

enum class Holder { kNone, kLive, kDead, kUnknown };

// The PID stored in a lock file (ten ASCII digits, or the old 4-byte binary form), or 0 when
// the content is no PID.
long ParsePid(const char* text, size_t n) {
    const char* p = text;
    const char* end = text + n;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    long pid = 0;
    const char* digits = p;
    while (p < end && *p >= '0' && *p <= '9' && pid <= INT_MAX) pid = pid * 10 + (*p++ - '0');
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    if (p != digits && p == end && pid <= INT_MAX) return pid;
    if (n == sizeof(int32_t)) {
        int32_t binary = 0;
        std::memcpy(&binary, text, sizeof binary);
        if (binary > 0) return binary;
    }
    return 0;
}

// Who holds the lock file at `path`. A file that cannot be read as a lock counts as unknown
// and is honoured: only a lock whose process is gone is removed.
Holder ReadHolder(const std::string& path, long& pid) {
    pid = 0;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Holder::kNone : Holder::kUnknown;
    struct stat st {};
    char text[kMaxLockFileSize];
    ssize_t n = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<size_t>(st.st_size) <= sizeof text)
        n = read(fd, text, sizeof text);
    close(fd);
    if (n <= 0) return Holder::kUnknown;
    pid = ParsePid(text, static_cast<size_t>(n));
    if (pid <= 0) return Holder::kUnknown;
    if (pid == getpid()) return Holder::kLive;  // another port of this process has the line
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) return Holder::kLive;
    return errno == ESRCH ? Holder::kDead : Holder::kUnknown;
}

// Writes a lock file of this process under a temporary name and links it into place, so that
// the lock appears whole or not at all and never replaces another one. 0 when made, EEXIST
// when another lock is there, another errno when the directory takes none.
int MakeLock(const std::string& path) {
    char pidText[16];
    int length = std::snprintf(pidText, sizeof pidText, "%10ld\n", static_cast<long>(getpid()));
    const std::string temporary = LockDirectory() + "/LTMP." + std::to_string(getpid());
    unlink(temporary.c_str());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    fchmod(fd, 0644);  // readable by every program that honours the lock, whatever the umask
    bool written = write(fd, pidText, static_cast<size_t>(length)) == length;
    close(fd);
    int result = 0;
    if (!written) {
        result = EIO;
    } else if (link(temporary.c_str(), path.c_str()) != 0) {
        result = errno;
    }
    unlink(temporary.c_str());
    return result;
}

}  // namespace

void SetSerialLockDirectory(const char* directory) {
    LockDirectory() = directory != nullptr ? directory : kDefaultLockDirectory;
}

// Links resolved, the name below /dev with '/' as '_' (/dev/pts/3 gives LCK..pts_3); a device
// elsewhere is named by its last component.
std::string SerialLockPath(const char* devicePath) {
    if (devicePath == nullptr) return {};
    char* real = realpath(devicePath, nullptr);
    if (real == nullptr) return {};
    std::string name = real;
    std::free(real);
    if (name.compare(0, 5, "/dev/") == 0) {
        name.erase(0, 5);
    } else {
        name.erase(0, name.find_last_of('/') + 1);
    }
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    if (name.empty()) return {};
    return LockDirectory() + "/" + kLockPrefix + name;
}

bool AcquireSerialLock(const char* devicePath, std::string& held) {
    held.clear();
    const std::string path = SerialLockPath(devicePath);
    if (path.empty()) return true;
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        long pid = 0;
        Holder holder = ReadHolder(path, pid);
        if (holder == Holder::kLive || holder == Holder::kUnknown) return false;
        // A stale lock that cannot be removed is still stale: the line is used without one.
        if (holder == Holder::kDead && unlink(path.c_str()) != 0 && errno != ENOENT) return true;
        int made = MakeLock(path);
        if (made == 0) {
            held = path;
            return true;
        }
        if (made != EEXIST) return true;  // no lock directory, or one we may not write
    }
    return false;
}

void ReleaseSerialLock(std::string& held) {
    if (held.empty()) return;
    long pid = 0;
    if (ReadHolder(held, pid) == Holder::kLive && pid == getpid()) unlink(held.c_str());
    held.clear();
}

}  // namespace quil
