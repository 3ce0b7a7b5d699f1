// Serial port on POSIX systems: termios in raw mode, exclusive open, poll-based timed reads.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "port/com.h"
#include "port/handle_token.h"
#include "port/pause.h"
#include "port/serial_lock.h"

namespace quil {

namespace {

using Clock = std::chrono::steady_clock;

struct LineMode {
    speed_t speed;
    tcflag_t size;    // CS5..CS8
    tcflag_t parity;  // 0, PARENB, PARENB|PARODD, or with CMSPAR for mark and space
    bool twoStops;
};

struct BaudEntry {
    long baud;
    speed_t speed;
};

// The rates termios names. The two-digit entries are the old MODE abbreviations.
constexpr BaudEntry kBauds[] = {
    {110, B110},       {300, B300},     {600, B600},       {1200, B1200},
    {2400, B2400},     {4800, B4800},   {9600, B9600},     {19200, B19200},
    {38400, B38400},   {57600, B57600}, {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
    {11, B110},        {30, B300},      {60, B600},        {12, B1200},
    {24, B2400},       {48, B4800},     {96, B9600},       {19, B19200},
};

// Takes the next field up to a comma or the end, with surrounding blanks removed.
bool NextField(const char*& text, char* field, size_t size) {
    while (*text == ' ' || *text == '\t') ++text;
    size_t n = 0;
    while (*text != '\0' && *text != ',') {
        if (n + 1 >= size) return false;
        field[n++] = *text++;
    }
    while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\t')) --n;
    field[n] = '\0';
    return n > 0;
}

bool Comma(const char*& text) {
    if (*text != ',') return false;
    ++text;
    return true;
}

bool ParseBaud(const char* field, speed_t& speed) {
    char* end = nullptr;
    errno = 0;
    long baud = std::strtol(field, &end, 10);
    if (errno != 0 || *end != '\0' || field[0] == '-' || field[0] == '+') return false;
    for (const BaudEntry& entry : kBauds) {
        if (entry.baud == baud) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

struct ParityEntry {
    char letter;
    tcflag_t flags;
};

// Mark and space parity only where termios has them.
constexpr ParityEntry kParities[] = {
    {'n', 0},
    {'e', PARENB},
    {'o', PARENB | PARODD},
#ifdef CMSPAR
    {'m', PARENB | PARODD | CMSPAR},
    {'s', PARENB | CMSPAR},
#endif
};

constexpr tcflag_t kDataSizes[] = {CS5, CS6, CS7, CS8};

bool ParseParity(const char* field, tcflag_t& parity) {
    if (field[1] != '\0') return false;
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(field[0])));
    for (const ParityEntry& entry : kParities) {
        if (entry.letter == letter) {
            parity = entry.flags;
            return true;
        }
    }
    return false;
}

bool ParseDataBits(const char* field, tcflag_t& size) {
    if (field[1] != '\0' || field[0] < '5' || field[0] > '8') return false;
    size = kDataSizes[field[0] - '5'];
    return true;
}

// 1.5 stop bits exist on Windows only; termios has one or two.
bool ParseStopBits(const char* field, bool& twoStops) {
    if (std::strcmp(field, "1") == 0) {
        twoStops = false;
        return true;
    }
    if (std::strcmp(field, "2") == 0) {
        twoStops = true;
        return true;
    }
    return false;
}

// The mode-string form "baud,parity,data,stop", e.g. "115200,n,8,1". All four fields are needed.
bool ParseLineMode(const char* text, LineMode& mode) {
    char field[16];
    if (!NextField(text, field, sizeof field) || !ParseBaud(field, mode.speed)) return false;
    if (!Comma(text) || !NextField(text, field, sizeof field) || !ParseParity(field, mode.parity))
        return false;
    if (!Comma(text) || !NextField(text, field, sizeof field) || !ParseDataBits(field, mode.size))
        return false;
    if (!Comma(text) || !NextField(text, field, sizeof field) ||
        !ParseStopBits(field, mode.twoStops))
        return false;
    return *text == '\0';
}

tcflag_t ParityMask() {
#ifdef CMSPAR
    return PARENB | PARODD | CMSPAR;
#else
    return PARENB | PARODD;
#endif
}

void MakeRaw(termios& tio, const LineMode& mode) {
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | INPCK | IGNPAR);
    if (mode.parity != 0) tio.c_iflag |= INPCK;
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | ParityMask());
#ifdef CRTSCTS
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    tio.c_cflag |= CLOCAL | CREAD | mode.size | mode.parity | (mode.twoStops ? CSTOPB : 0);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, mode.speed);
    cfsetospeed(&tio, mode.speed);
}

// tcsetattr succeeds when any part of the request was taken, so the result is read back.
bool ModeTaken(int fd, const LineMode& mode) {
    termios now{};
    if (tcgetattr(fd, &now) != 0) return false;
    const tcflag_t mask = CSIZE | CSTOPB | ParityMask();
    const tcflag_t want = mode.size | mode.parity | (mode.twoStops ? CSTOPB : 0);
    return (now.c_cflag & mask) == want && cfgetospeed(&now) == mode.speed &&
           cfgetispeed(&now) == mode.speed;
}

bool ApplyLineMode(int fd, const LineMode& mode) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    MakeRaw(tio, mode);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return false;
    return ModeTaken(fd, mode);
}

void CloseDescriptor(int fd) {
#ifdef TIOCNXCL
    ioctl(fd, TIOCNXCL);
#endif
    close(fd);
}

// Opens the device exclusively: another opener in this or any process is refused.
int OpenExclusive(const char* name) {
    int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    bool held = flock(fd, LOCK_EX | LOCK_NB) == 0;
#ifdef TIOCEXCL
    held = held && ioctl(fd, TIOCEXCL) == 0;
#endif
    if (held) return fd;
    const int reason = errno;  // the caller reports why, not what close left
    close(fd);
    errno = reason;
    return -1;
}

int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Waits until fd is ready for `events` or the deadline passes: true when ready. A line that
// hung up or failed is never ready again, so the wait ends at once instead of spinning.
bool WaitReady(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        int left = RemainingMs(deadline);
        if (left == 0) return false;
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
        return (p.revents & events) != 0;
    }
}

bool WriteByte(int fd, uint8_t byte) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(CCom::kByteWriteTimeoutMs);
    for (;;) {
        ssize_t n = write(fd, &byte, 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!WaitReady(fd, POLLOUT, deadline)) return false;
    }
}

}  // namespace

CCom::~CCom() { Close(handle); }

int32_t CCom::Open() {
    if (handle != 0) Close(handle);
    osError = 0;
    LineMode mode{};
    if (portName.empty() || portName.size() >= static_cast<size_t>(kMaxNameLength)) return 0;
    if (!ParseLineMode(settings.c_str(), mode)) return 0;
    // A line that another program has locked is not opened at all.
    if (!AcquireSerialLock(portName.c_str(), lockFile)) {
        osError = EBUSY;
        return 0;
    }
    int fd = OpenExclusive(portName.c_str());
    if (fd < 0) osError = errno;
    if (fd >= 0 && !ApplyLineMode(fd, mode)) {
        osError = errno;
        CloseDescriptor(fd);
        fd = -1;
    }
    if (fd < 0) {
        ReleaseSerialLock(lockFile);
        return 0;
    }
    os = fd;
    handle = NextHandleToken();
    return handle;
}

int CCom::DoClose() {
    CloseDescriptor(static_cast<int>(os));
    ReleaseSerialLock(lockFile);
    os = -1;
    handle = 0;
    return 1;
}

int CCom::DoPurge() { return tcflush(static_cast<int>(os), TCIFLUSH) == 0 ? 1 : 0; }

int CCom::DoRead(uint8_t* buffer, int count, int timeoutMs) {
    const int fd = static_cast<int>(os);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    int got = 0;
    while (got < count) {
        ssize_t n = read(fd, buffer + got, static_cast<size_t>(count - got));
        if (n > 0) {
            got += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        if (!WaitReady(fd, POLLIN, deadline)) break;
    }
    return got;
}

int CCom::DoWrite(const uint8_t* buffer, int count) {
    int total = 0;
    for (int i = 0; i < count; ++i) {
        // The first byte the line does not take ends the write: the rest would only wait too.
        if (!WriteByte(static_cast<int>(os), buffer[i])) break;
        ++total;
        PauseAtLeastMs(kBytePauseMs);
    }
    return total;
}

int CCom::DoGetInCount() {
    int waiting = 0;
    if (ioctl(static_cast<int>(os), FIONREAD, &waiting) != 0 || waiting < 0) return 0;
    return waiting;
}

// termios has no receive or transmit queue size; the driver's own queues are used. The size is
// recorded so that the getters report what the caller asked for.
int CCom::SetInQueueSize(int32_t size) {
    if (handle == 0) return 0;
    inQueueSize = size;
    return 1;
}

int CCom::SetOutQueueSize(int32_t size) {
    if (handle == 0) return 0;
    outQueueSize = size;
    return 1;
}

}  // namespace quil
