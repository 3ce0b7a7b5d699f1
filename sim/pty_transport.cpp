#include "sim/pty_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "sim/fail.h"

namespace quil::sim {
namespace {

constexpr int kIdlePollMs = 5;  // while nobody holds the slave open: the probe waits 50 ms
constexpr int kBitsPerByte = 10;
constexpr int kReadChunk = 512;
// A paced reply resumes on its old schedule only after a short wait; after a longer one (the
// slave's queue was full) the line starts afresh.
constexpr int64_t kCatchUpUs = 5000;

int64_t NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Raw mode on the slave side so no line discipline touches the bytes before the library has
// set its own termios; a pty keeps its termios across opens.
bool MakeSlaveRaw(const std::string& path, std::string* error) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return FailErrno(error, "open " + path);
    termios t{};
    bool ok = ::tcgetattr(fd, &t) == 0;
    if (ok) {
        ::cfmakeraw(&t);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        ok = ::tcsetattr(fd, TCSANOW, &t) == 0;
    }
    if (!ok) FailErrno(error, "termios " + path);
    ::close(fd);
    return ok;
}

// Bytes left in the slave's input when the library closed it would greet its next open; a
// real line loses them, so the simulator flushes them.
void FlushSlaveInput(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    ::tcflush(fd, TCIFLUSH);
    ::close(fd);
}

}  // namespace

PtyTransport::PtyTransport(VirtualReader& r, TransportOptions o) : reader(r), options(o) {
    if (!options.traceOut) options.traceOut = stderr;
}

PtyTransport::~PtyTransport() {
    Stop();
    Close();
}

bool PtyTransport::Open(std::string* error) {
    int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return FailErrno(error, "posix_openpt");
    char name[128];
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0) {
        FailErrno(error, "pty slave");
        ::close(fd);
        return false;
    }
    if (!MakeSlaveRaw(name, error)) {
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    master = fd;
    std::lock_guard<std::mutex> guard(pathLock);
    slavePath = name;
    return true;
}

void PtyTransport::Close() {
    if (master >= 0) ::close(master);
    master = -1;
}

std::string PtyTransport::SlavePath() const {
    std::lock_guard<std::mutex> guard(pathLock);
    return slavePath;
}

void PtyTransport::SetReopenHandler(std::function<void(const std::string&)> handler) {
    onReopen = std::move(handler);
}

bool PtyTransport::Start(std::string* error) {
    if (master < 0) {
        errno = EBADF;
        return FailErrno(error, "no pseudo-terminal");
    }
    if (running) return true;
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return FailErrno(error, "pipe");
    running = true;
    thread = std::thread([this] { Serve(); });
    return true;
}

void PtyTransport::Stop() {
    if (!running) return;
    char b = 1;
    ssize_t n = ::write(stopPipe[1], &b, 1);
    (void)n;
    thread.join();
    running = false;
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
    stopPipe[0] = stopPipe[1] = -1;
    out.clear();
    outOffset = 0;
    runActive = false;
}

void PtyTransport::Serve() {
    while (ServeOnce()) {
    }
}

// When byte runBytes + 1 of the running run is delivered (exact: no rounding of the byte time
// towards a shorter one).
int64_t PtyTransport::NextByteUs() const {
    if (options.baud <= 0) return 0;
    if (!runActive) return lineFreeUs;
    const int64_t bitsUs = (runBytes + 1) * int64_t{1000000} * kBitsPerByte;
    return runStartUs + (bitsUs + options.baud - 1) / options.baud;
}

int64_t PtyTransport::PollTimeoutUs(int64_t nowUs) const {
    if (!peerOpen) return int64_t{kIdlePollMs} * 1000;
    if (out.empty()) return -1;
    int64_t due = std::max(out.front().dueUs, NextByteUs());
    return due <= nowUs ? 0 : due - nowUs;
}

// One round: wait for input, the stop pipe or the next reply that falls due.
bool PtyTransport::ServeOnce() {
    pollfd fds[2] = {{stopPipe[0], POLLIN, 0}, {master, POLLIN, 0}};
    int64_t now = NowUs();
    bool blocked = peerOpen && !out.empty() && std::max(out.front().dueUs, NextByteUs()) <= now;
    if (blocked) fds[1].events |= POLLOUT;
    // While the slave is closed the master reports a hang-up at once; then only look at it
    // after the idle pause. The wait is to the microsecond, so paced bytes are not held back
    // to the next whole millisecond.
    const int64_t waitUs = PollTimeoutUs(now);
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(waitUs / 1000000);
    wait.tv_nsec = static_cast<long>(waitUs % 1000000) * 1000;
    int n = ::ppoll(fds, peerOpen ? 2 : 1, waitUs < 0 ? nullptr : &wait, nullptr);
    if (n < 0 && errno != EINTR) return false;
    if (fds[0].revents & POLLIN) return false;
    if (!peerOpen) {
        pollfd m = {master, POLLIN, 0};
        if (::poll(&m, 1, 0) < 0) return true;
        if (m.revents & POLLHUP) {
            // A request written by a client that closed before it was read goes unanswered.
            if (m.revents & POLLIN) DrainInput();
            return true;
        }
        peerOpen = true;
        fds[1].revents = m.revents;
    }
    now = NowUs();
    if (fds[1].revents & POLLIN) TakeInput(now);
    if (peerOpen && (fds[1].revents & POLLHUP) && !(fds[1].revents & POLLIN)) LineClosedByPeer();
    if (peerOpen) WriteDue(NowUs());
    return true;
}

void PtyTransport::TakeInput(int64_t nowUs) {
    uint8_t buf[kReadChunk];
    ssize_t got = ::read(master, buf, sizeof buf);
    if (got < 0) {
        if (errno == EIO) LineClosedByPeer();
        return;
    }
    Reply reply;
    for (ssize_t i = 0; i < got; ++i) {
        if (!reader.Feed(buf[i], nowUs / 1000, reply)) continue;
        if (options.trace) {
            Trace("->", reply.request, reply.code, "");
            std::string note;
            if (reply.delayMs) note += " late " + std::to_string(reply.delayMs) + " ms";
            if (reply.dropLine) note += " then drop the line";
            Trace("<-", reply.bytes, reply.code, note);
        }
        Chunk c;
        c.bytes = reply.bytes;
        c.dueUs = nowUs + int64_t{reply.delayMs} * 1000;
        c.dropLine = reply.dropLine;
        c.overtaken = reply.overtaken;
        // A reply held back by its fault lets those due before it pass, unless it has begun.
        auto at = out.end();
        while (at != out.begin()) {
            auto before = std::prev(at);
            const bool begun = before == out.begin() && outOffset > 0;
            if (!before->overtaken || before->dueUs <= c.dueUs || begun) break;
            at = before;
        }
        out.insert(at, std::move(c));
    }
}

void PtyTransport::WriteDue(int64_t nowUs) {
    while (!out.empty() && out.front().dueUs <= nowUs) {
        Chunk& c = out.front();
        std::size_t left = c.bytes.size() - outOffset;
        std::size_t take = left;
        if (options.baud > 0 && left > 0) {
            // A busy line keeps its own schedule: a wake-up that comes late sends the bytes the
            // line would have delivered meanwhile, so the delays of the serving loop do not add
            // up over a long reply. After a long stall (the slave's queue was full) the line
            // starts afresh.
            if (!runActive || nowUs - lineFreeUs >= kCatchUpUs) {
                if (lineFreeUs > nowUs) return;
                runActive = true;
                runStartUs = nowUs;
                runBytes = 0;
                lineFreeUs = nowUs;
            }
            const int64_t delivered =
                (nowUs - runStartUs) * options.baud / (int64_t{1000000} * kBitsPerByte);
            if (delivered <= runBytes) return;
            take = std::min<std::size_t>(left, static_cast<std::size_t>(delivered - runBytes));
        }
        if (take > 0) {
            ssize_t n = ::write(master, c.bytes.data() + outOffset, take);
            if (n < 0) return;  // EAGAIN: the slave's queue is full; POLLOUT wakes us
            outOffset += static_cast<std::size_t>(n);
            if (options.baud > 0) {
                runBytes += n;
                lineFreeUs =
                    runStartUs +
                    (runBytes * int64_t{1000000} * kBitsPerByte + options.baud - 1) / options.baud;
            }
            if (outOffset < c.bytes.size()) return;
        }
        runActive = false;
        bool drop = c.dropLine;
        out.pop_front();
        outOffset = 0;
        if (drop) {
            DropLine();
            return;
        }
    }
}

void PtyTransport::DrainInput() {
    uint8_t buf[kReadChunk];
    for (int i = 0; i < 64 && ::read(master, buf, sizeof buf) > 0; ++i) {
    }
}

bool PtyTransport::HungUp() const {
    pollfd m = {master, POLLIN, 0};
    return ::poll(&m, 1, 0) > 0 && (m.revents & POLLHUP);
}

void PtyTransport::LineClosedByPeer() {
    out.clear();  // replies of the closed session go nowhere
    outOffset = 0;
    runActive = false;
    // A client that has opened the line again in the meantime keeps its input.
    if (!HungUp()) return;
    peerOpen = false;
    DrainInput();
    FlushSlaveInput(SlavePath());
}

// The reader pulls its plug: the pty goes away, and a new one takes its place.
void PtyTransport::DropLine() {
    Close();
    out.clear();
    outOffset = 0;
    runActive = false;
    peerOpen = false;
    std::string error;
    if (!Open(&error)) {
        std::fprintf(options.traceOut, "quil-sim: cannot open a new line: %s\n", error.c_str());
        return;
    }
    ++reopens;
    if (onReopen) onReopen(SlavePath());
}

void PtyTransport::Trace(const char* direction, const std::vector<uint8_t>& bytes, uint8_t code,
                         const std::string& note) {
    std::string hex;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X ", v);
        hex += b;
    }
    if (bytes.size() > 48)
        hex = hex.substr(0, 48 * 3) + "... (" + std::to_string(bytes.size()) + " bytes) ";
    if (bytes.empty()) hex = "(nothing) ";
    std::fprintf(options.traceOut, "%s %s %s%s\n", direction, hex.c_str(), CommandName(code),
                 note.c_str());
    std::fflush(options.traceOut);
}

}  // namespace quil::sim
