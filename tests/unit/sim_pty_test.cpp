// The virtual reader on a pseudo-terminal, with a client that opens the slave as the library
// opens a serial port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "sim/pty_transport.h"

namespace quil::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Opens the slave as a raw, non-blocking client and returns the descriptor, which the caller
// closes, or a negative value when the open fails.
int OpenSlave(const std::string& path) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
    // With O_NONBLOCK a read returns at once, so waiting is left to poll in Receive.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        // Without raw mode the line discipline would hold binary replies back until a newline, and
        // would echo them to the master, where the reader would take them for requests.
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

// A failed ASSERT here ends Send alone; the calling test runs on and fails at its next check.
void Send(int fd, const Bytes& bytes) {
    for (uint8_t b : bytes) {  // one byte at a time, as the serial port writes
        ASSERT_EQ(::write(fd, &b, 1), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Reads until `want` bytes came or `timeoutMs` passed; stops early at end of line.
Bytes Receive(int fd, std::size_t want, int timeoutMs, bool* hungUp = nullptr) {
    // The result can be longer than `want`: a single read takes up to 256 bytes, so a comparison
    // with the exact reply also catches surplus bytes that came with it.
    Bytes got;
    // The deadline is fixed once, so a reply that trickles in cannot stretch the wait with each
    // chunk.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < want) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        end - std::chrono::steady_clock::now())
                                        .count());
        // Besides ending the wait, this keeps a negative timeout from poll, which would take it as
        // "wait forever".
        if (left <= 0) break;
        pollfd p = {fd, POLLIN, 0};
        // A timeout and an interrupted poll both go back to the deadline check.
        if (::poll(&p, 1, left) <= 0) continue;
        uint8_t buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A hang-up can arrive together with the last bytes. They are kept before the loop ends,
        // so the caller sees both what came and that the line is gone.
        if (n <= 0 || (p.revents & POLLHUP)) {
            if (n > 0) got.insert(got.end(), buf, buf + n);
            if (hungUp) *hungUp = true;
            break;
        }
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

// One complete client session: open, FA 04, two bytes of reply, close. Tests call it again to
// prove that the line still serves a new client.
Bytes Probe(const std::string& path) {
    int fd = OpenSlave(path);
    // EXPECT and a return instead of ASSERT, because gtest's ASSERT macros need a function that
    // returns void.
    EXPECT_GE(fd, 0) << path;
    if (fd < 0) return {};
    Send(fd, {0xFA, 0x04});
    Bytes got = Receive(fd, 2, 1000);
    ::close(fd);
    return got;
}

// Each Probe closes the last slave descriptor, which Linux shows to the master as a hang-up.
// Rounds 1 and 2 pass only if the transport goes on serving after that.
TEST(SimPty, AnswersTheProbeAcrossReopens) {
    VirtualReader reader;
    PtyTransport line(reader);
    std::string error;
    ASSERT_TRUE(line.Open(&error)) << error;
    ASSERT_TRUE(line.Start(&error)) << error;
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(line.SlavePath().rfind("/dev/pts/", 0), 0u) << line.SlavePath();
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(Probe(line.SlavePath()), (Bytes{0xFB, 0x04})) << "round " << round;
    line.Stop();
}

TEST(SimPty, ALongerExchange) {
    VirtualReader reader;
    reader.SetItemCount(20);
    PtyTransport line(reader);
    ASSERT_TRUE(line.Open(nullptr));
    ASSERT_TRUE(line.Start(nullptr));
    int fd = OpenSlave(line.SlavePath());
    ASSERT_GE(fd, 0);
    Send(fd, {0xFA, 0x41});
    // The length follows the item count: 2 * (20 + 3) = 46 bytes, header included.
    EXPECT_EQ(Receive(fd, 46, 1000).size(), 46u);
    Send(fd, {0xFA, 0x24});
    // Status 16, low byte first: no sheet was added to this reader. With a sheet,
    // PacedFrameNoFasterThanTheLine gets 0, 0 for the same request.
    EXPECT_EQ(Receive(fd, 4, 1000), (Bytes{0xFB, 0x24, 16, 0}));
    ::close(fd);
    line.Stop();
}

// A reply that falls due after the client closed the line does not greet its next open.
TEST(SimPty, NothingStaleAfterAReopen) {
    VirtualReader reader;
    Fault late;
    late.kind = FaultKind::kLate;
    late.code = 0x54;
    late.value = 150;
    reader.AddFault(late);
    PtyTransport line(reader);
    ASSERT_TRUE(line.Open(nullptr));
    ASSERT_TRUE(line.Start(nullptr));
    int fd = OpenSlave(line.SlavePath());
    ASSERT_GE(fd, 0);
    Send(fd, {0xFA, 0x54});
    ::close(fd);
    // 300 ms outlasts the delay of 150, so the reply falls due while no client has the line open.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Probe(line.SlavePath()), (Bytes{0xFB, 0x04}));
    line.Stop();
}

TEST(SimPty, LateReplyArrivesWhileTheLineStaysOpen) {
    VirtualReader reader;
    Fault late;
    late.kind = FaultKind::kLate;
    late.code = 0x54;
    late.value = 100;
    reader.AddFault(late);
    PtyTransport line(reader);
    ASSERT_TRUE(line.Open(nullptr));
    ASSERT_TRUE(line.Start(nullptr));
    int fd = OpenSlave(line.SlavePath());
    ASSERT_GE(fd, 0);
    Send(fd, {0xFA, 0x54});
    // The first wait ends well before the delay of 100, which shows that the reply is held back;
    // the second is long enough to collect it.
    EXPECT_TRUE(Receive(fd, 4, 30).empty());
    EXPECT_EQ(Receive(fd, 4, 2000), (Bytes{0xFB, 0x54, 2, 1}));
    ::close(fd);
    line.Stop();
}

TEST(SimPty, DroppedLineComesBackOnANewDevice) {
    VirtualReader reader;
    Fault drop;
    drop.kind = FaultKind::kDropLine;
    drop.code = 0x4E;
    drop.value = 1;
    reader.AddFault(drop);
    PtyTransport line(reader);
    std::string announced;
    // Set before Start, so the handler is in place before the line can drop.
    line.SetReopenHandler([&announced](const std::string& path) { announced = path; });
    ASSERT_TRUE(line.Open(nullptr));
    ASSERT_TRUE(line.Start(nullptr));
    std::string first = line.SlavePath();
    int fd = OpenSlave(first);
    ASSERT_GE(fd, 0);
    Send(fd, {0xFA, 0x4E});
    bool hungUp = false;
    Bytes got = Receive(fd, 4, 2000, &hungUp);
    EXPECT_TRUE(hungUp);
    // The bound matches drop.value = 1. Zero bytes pass too, so the test does not depend on that
    // byte being read before the hang-up.
    EXPECT_LE(got.size(), 1u);
    ::close(fd);
    // The new device appears independently of this thread, so the test polls for up to 100 * 10 ms
    // = 1 s.
    for (int i = 0; i < 100 && line.Reopens() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(line.Reopens(), 1);
    EXPECT_EQ(announced, line.SlavePath());
    EXPECT_EQ(Probe(line.SlavePath()), (Bytes{0xFB, 0x04}));
    line.Stop();
}

TEST(SimPty, TracesRequestsAndReplies) {
    std::FILE* trace = std::tmpfile();
    ASSERT_NE(trace, nullptr);
    VirtualReader reader;
    TransportOptions options;
    options.trace = true;
    options.traceOut = trace;
    options.baud = 115200;
    PtyTransport line(reader, options);
    ASSERT_TRUE(line.Open(nullptr));
    ASSERT_TRUE(line.Start(nullptr));
    EXPECT_EQ(Probe(line.SlavePath()), (Bytes{0xFB, 0x04}));
    line.Stop();
    // The transport writes to this same FILE, so it is rewound and read after Stop has ended the
    // serving.
    std::rewind(trace);
    char buf[512] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, trace);
    std::fclose(trace);
    std::string text(buf, n);
    EXPECT_NE(text.find("-> FA 04  probe"), std::string::npos) << text;
    EXPECT_NE(text.find("<- FB 04  probe"), std::string::npos) << text;
}

TEST(SimPty, StopsByHandle) {
    VirtualReader reader;
    PtyTransport line(reader);
    ASSERT_TRUE(line.Open(nullptr));
    EXPECT_FALSE(PtyTransport(reader).Start(nullptr));  // not opened
    ASSERT_TRUE(line.Start(nullptr));
    // Stop has to return although this descriptor keeps the slave open; it cannot count on the
    // client to leave first.
    int fd = OpenSlave(line.SlavePath());  // a client still holding the line
    ASSERT_GE(fd, 0);
    line.Stop();
    line.Stop();  // a second stop does nothing
    ::close(fd);
    // Start works again without another Open, and SlavePath still leads to a line that answers.
    ASSERT_TRUE(line.Start(nullptr));  // and it can serve again
    EXPECT_EQ(Probe(line.SlavePath()), (Bytes{0xFB, 0x04}));
}

// A paced reply keeps to the line's rate over its whole length: never faster than the baud
// allows (less one chunk sent ahead). How close it comes to that rate is measured by the wire
// benchmark.
TEST(SimPty, PacedFrameNoFasterThanTheLine) {
    VirtualReader reader;
    DeckSheet sheet;
    sheet.block1 = Raster(60, 48);
    // The values run from 1 to 11 and start over, so no cell of the block is empty.
    for (std::size_t i = 0; i < sheet.block1.cells.size(); ++i)
        sheet.block1.cells[i] = static_cast<uint8_t>(1 + i % 11);
    reader.AddSheet(sheet);
    TransportOptions options;
    options.baud = 115200;
    PtyTransport line(reader, options);
    ASSERT_TRUE(line.Open(nullptr));
    ASSERT_TRUE(line.Start(nullptr));
    int fd = OpenSlave(line.SlavePath());
    ASSERT_GE(fd, 0);
    Send(fd, {0xFA, 0x24});
    ASSERT_EQ(Receive(fd, 4, 1000), (Bytes{0xFB, 0x24, 0, 0}));
    // The clock starts before the request, so the time includes Send's two sleeps of at least 1 ms
    // each.
    const auto start = std::chrono::steady_clock::now();
    Send(fd, {0xFA, 0x26});
    // Two cells share a byte: 60 * 48 / 2 = 1440 data bytes, with 10 bytes before them and 2
    // after.
    Bytes frame = Receive(fd, 10 + 1440 + 2, 5000);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    line.Stop();
    ASSERT_EQ(frame.size(), 10u + 1440 + 2);
    // Ten bits on the wire for each byte, with start and stop bit: 1452 * 10 * 1000 / 115200 is
    // about 126 ms.
    const double wireMs = frame.size() * 10 * 1000.0 / options.baud;
    EXPECT_GE(ms, wireMs - 1.0) << "the frame left faster than 115200 baud carries it";
}

}  // namespace
}  // namespace quil::sim
