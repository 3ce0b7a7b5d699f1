#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "protocol/trace.h"

namespace quil {

// O_NOFOLLOW refuses a symbolic link in the last place of the path; O_NONBLOCK keeps a FIFO
// from holding the load up, and anything but a regular file is refused after the open.
intptr_t OpenTraceFile(const char* path) {
    const int fd = open(
        path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

intptr_t TraceStderr() { return STDERR_FILENO; }

void WriteTrace(intptr_t os, const char* text, int length) {
    const int fd = static_cast<int>(os);
    while (length > 0) {
        const ssize_t n = write(fd, text, static_cast<size_t>(length));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a trace that cannot be written is skipped
        text += n;
        length -= static_cast<int>(n);
    }
}

void CloseTraceFile(intptr_t os) { close(static_cast<int>(os)); }

void TraceClock(char* out, int size) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    std::snprintf(out, static_cast<size_t>(size), "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ",
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                  utc.tm_sec, now.tv_nsec / 1000);
}

}  // namespace quil
