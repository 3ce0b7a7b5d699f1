// The serial port on pseudo-terminals: exclusive open, line settings, timed reads, paced writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "port/com.h"
#include "port/serial_lock.h"
#include "support/port_pty.h"

namespace quil {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

class ComTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(pty.Ok()); }
    int32_t OpenPty(CCom& port, const char* settings = "115200,n,8,1") {
        return port.OpenWith(pty.slave.c_str(), settings);
    }
    // Waits until the port reports `count` bytes waiting (bounded).
    void AwaitInput(CCom& port, int count) {
        for (int i = 0; i < 200 && port.GetInCount() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(port.GetInCount(), count);
    }

    test::PtyPair pty;
};

TEST(ComDefaults, NameAndSettingsBeforeAnyOpen) {
    CCom port;
    EXPECT_EQ(port.PortName(), "\\\\.\\COM1");
    EXPECT_EQ(port.Settings(), "9600,n,8,1");
    EXPECT_EQ(port.Handle(), 0);
}

TEST(ComClosed, EveryOperationAnswersZero) {
    CCom port;
    uint8_t buf[4] = {1, 2, 3, 4};
    EXPECT_EQ(port.Read(buf, 4, 1000), 0);
    EXPECT_EQ(port.Write(buf, 4), 0);
    EXPECT_EQ(port.Purge(), 0);
    EXPECT_EQ(port.GetInCount(), 0);
    EXPECT_EQ(port.SetInQueueSize(8192), 0);
    EXPECT_EQ(port.SetOutQueueSize(8192), 0);
    EXPECT_EQ(port.GetInQueueSize(), 0);
    EXPECT_EQ(port.GetOutQueueSize(), 0);
    EXPECT_EQ(port.Close(0), 0);
    EXPECT_EQ(port.Reset(), 1);
}

TEST(ComOpen, MissingDeviceAndOverlongNameFail) {
    CCom port;
    EXPECT_EQ(port.OpenWith("/dev/quil-no-such-port", "115200,n,8,1"), 0);
    EXPECT_EQ(port.Handle(), 0);
    std::string longName = "/dev/" + std::string(CCom::kMaxNameLength, 'x');
    EXPECT_EQ(port.OpenWith(longName.c_str(), "115200,n,8,1"), 0);
    EXPECT_EQ(port.OpenWith("", "115200,n,8,1"), 0);
}

TEST(ComOpen, NonTerminalFileIsRefused) {
    CCom port;
    EXPECT_EQ(port.OpenWith("/dev/null", "115200,n,8,1"), 0);
    EXPECT_EQ(port.Handle(), 0);
}

TEST_F(ComTest, OpenIsExclusive) {
    CCom first, second;
    int32_t h = OpenPty(first);
    ASSERT_NE(h, 0);
    EXPECT_EQ(first.Handle(), h);
    EXPECT_EQ(OpenPty(second), 0);
    EXPECT_EQ(second.Handle(), 0);
    EXPECT_EQ(first.Close(h), 1);
    EXPECT_NE(OpenPty(second), 0);
}

TEST_F(ComTest, ReopenClosesFirstAndGivesANewHandle) {
    CCom port;
    int32_t h1 = OpenPty(port);
    int32_t h2 = port.Open();
    ASSERT_NE(h1, 0);
    ASSERT_NE(h2, 0);
    EXPECT_NE(h1, h2);
    EXPECT_EQ(port.Close(h1), 0);
    EXPECT_EQ(port.Close(h2), 1);
}

// A pseudo-terminal always carries 8 data bits without parity, so only such modes are taken here.
TEST_F(ComTest, AcceptedSettings) {
    const char* accepted[] = {"115200,n,8,1",        "9600,n,8,1",   "19200,n,8,2", "96,n,8,1",
                              " 57600 , N , 8 , 1 ", "230400,n,8,1", "19,n,8,1"};
    for (const char* s : accepted) {
        CCom port;
        EXPECT_NE(OpenPty(port, s), 0) << s;
    }
}

TEST_F(ComTest, RefusedSettingsLeaveThePortFree) {
    const char* refused[] = {"115200,n,8,1.5",
                             "12345,n,8,1",
                             "115200,x,8,1",
                             "115200,n,9,1",
                             "115200,n,8",
                             "",
                             "fast",
                             "115200,n,8,1,x",
                             "-9600,n,8,1",
                             "115200,nn,8,1",
                             "115200,,8,1",
                             "115200,n,8,1,",
                             "1152000000000000000000,n,8,1"};
    for (const char* s : refused) {
        CCom port;
        EXPECT_EQ(OpenPty(port, s), 0) << s;
        EXPECT_EQ(port.Handle(), 0) << s;
        CCom again;
        EXPECT_NE(OpenPty(again), 0) << "after " << s;
    }
}

#ifdef __linux__
// The Linux pseudo-terminal takes the request but keeps 8 bits without parity; what the line
// did not take is refused, and the port is closed again.
TEST_F(ComTest, ModeTheLineDoesNotTakeIsRefused) {
    CCom port;
    EXPECT_EQ(OpenPty(port, "9600,e,7,1"), 0);
    EXPECT_EQ(port.Handle(), 0);
    CCom again;
    EXPECT_NE(OpenPty(again), 0);
}
#endif

TEST_F(ComTest, CloseWithAnotherHandleKeepsThePortOpen) {
    CCom port;
    int32_t h = OpenPty(port);
    ASSERT_NE(h, 0);
    EXPECT_EQ(port.Close(h + 1), 0);
    EXPECT_EQ(port.Close(0), 0);
    EXPECT_EQ(port.Handle(), h);
    pty.Send({0x42});
    uint8_t b = 0;
    EXPECT_EQ(port.Read(&b, 1, 1000), 1);
    EXPECT_EQ(b, 0x42);
    EXPECT_EQ(port.Close(h), 1);
    EXPECT_EQ(port.Handle(), 0);
}

TEST_F(ComTest, ReadOnASilentLineWaitsTheTimeOutAndReturnsZero) {
    CCom port;
    ASSERT_NE(OpenPty(port), 0);
    uint8_t buf[2];
    auto start = Clock::now();
    EXPECT_EQ(port.Read(buf, 2, 50), 0);
    EXPECT_GE(ElapsedMs(start), 50);
}

TEST_F(ComTest, ReadReturnsTheBytesThatArriveDuringTheWait) {
    CCom port;
    ASSERT_NE(OpenPty(port), 0);
    std::thread sender([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pty.Send({0xFB});
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pty.Send({0x04});
    });
    uint8_t buf[2] = {0, 0};
    int n = port.Read(buf, 2, 2000);
    sender.join();
    EXPECT_EQ(n, 2);
    EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{0xFB, 0x04}));
}

TEST_F(ComTest, ShortReadReturnsWhatCame) {
    CCom port;
    ASSERT_NE(OpenPty(port), 0);
    pty.Send({0xFB});
    uint8_t buf[2] = {0, 0};
    auto start = Clock::now();
    EXPECT_EQ(port.Read(buf, 2, 50), 1);
    EXPECT_GE(ElapsedMs(start), 50);
    EXPECT_EQ(buf[0], 0xFB);
}

TEST_F(ComTest, PurgeDropsEarlierInputOnly) {
    CCom port;
    ASSERT_NE(OpenPty(port), 0);
    pty.Send({1, 2, 3});
    AwaitInput(port, 3);
    EXPECT_NE(port.Purge(), 0);
    EXPECT_EQ(port.GetInCount(), 0);
    pty.Send({9});
    uint8_t buf[4] = {0};
    EXPECT_EQ(port.Read(buf, 4, 100), 1);
    EXPECT_EQ(buf[0], 9);
}

// The reader expects its request bytes at least 3 ms apart, the last one followed by 3 ms too.
TEST_F(ComTest, WritePausesAfterEveryByte) {
    CCom port;
    ASSERT_NE(OpenPty(port), 0);
    const uint8_t request[4] = {0xFA, 0x21, 0x00, 0xFF};
    auto start = Clock::now();
    EXPECT_EQ(port.Write(request, 4), 4);
    EXPECT_GE(Clock::now() - start, std::chrono::microseconds(4 * 3000));
    EXPECT_EQ(pty.Receive(100), (Bytes{0xFA, 0x21, 0x00, 0xFF}));
}

// And no more than that: a form block of 29 bytes takes about 90 ms at 3 ms a byte, and at
// least 174 ms at 6. The fastest of three writes is judged, so a loaded machine's late
// wake-ups in one of them do not count.
TEST_F(ComTest, WritePausesNoLongerThanItsPause) {
    CCom port;
    ASSERT_NE(OpenPty(port), 0);
    Bytes block(29);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
    long fastest = 1000000;
    for (int run = 0; run < 3; ++run) {
        auto start = Clock::now();
        EXPECT_EQ(port.Write(block.data(), static_cast<int>(block.size())), 29);
        fastest = std::min(fastest, ElapsedMs(start));
        EXPECT_EQ(pty.Receive(20), block);
    }
    constexpr int kPauseMs = 3;  // what the reader needs, and all it gets
    EXPECT_GE(fastest, 29 * kPauseMs);
    EXPECT_LT(fastest, 29 * 2 * kPauseMs);
}

// A reader that stopped reading: the line's output queue is full and stays full.
TEST_F(ComTest, WriteToALineThatTakesNothingStopsAtTheFirstByte) {
    int filler = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(filler, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(filler, TCSANOW, &raw), 0);
    const uint8_t fill[256] = {};
    long filled = 0;
    // The kernel moves bytes between the pty's buffers in the background, so a full line is
    // one that still takes nothing after a pause.
    for (long round = 1; round > 0;) {
        round = 0;
        for (ssize_t n = 0; (n = write(filler, fill, sizeof fill)) > 0;) round += n;
        for (ssize_t n = 0; (n = write(filler, fill, 1)) > 0;) round += n;
        filled += round;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    ASSERT_GT(filled, 0);
    CCom port;
    ASSERT_NE(OpenPty(port), 0);
    uint8_t request[132];
    std::memset(request, 0x51, sizeof request);

    auto start = Clock::now();
    EXPECT_EQ(port.Write(request, sizeof request), 0);
    // One byte's wait, where the old loop waited a second for each of the 132 bytes.
    EXPECT_GE(ElapsedMs(start), CCom::kByteWriteTimeoutMs);
    EXPECT_LT(ElapsedMs(start), 500);

    // Nothing of the request went out: the far side finds only the filling.
    Bytes got = pty.Receive(50);
    EXPECT_EQ(static_cast<long>(got.size()), filled);
    for (uint8_t b : got) ASSERT_EQ(b, 0);
    const uint8_t probe[2] = {0xFA, 0x04};
    EXPECT_EQ(port.Write(probe, 2), 2);
    EXPECT_EQ(pty.Receive(100), (Bytes{0xFA, 0x04}));
    close(filler);
}

// UUCP lock files in a directory of the test's own.
class ComLockTest : public ComTest {
  protected:
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_NE(mkdtemp(dir), nullptr);
        SetSerialLockDirectory(dir);
        lock = SerialLockPath(pty.slave.c_str());
        ASSERT_EQ(lock.compare(0, std::strlen(dir), dir), 0) << lock;
    }
    void TearDown() override {
        unlink(lock.c_str());
        rmdir(dir);
        SetSerialLockDirectory(nullptr);
    }
    void WriteLock(const std::string& text) { std::ofstream(lock) << text; }
    std::string ReadLock() {
        std::ifstream in(lock);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool LockExists() { return access(lock.c_str(), F_OK) == 0; }

    char dir[32] = "/tmp/quil-locks-XXXXXX";
    std::string lock;
};

TEST_F(ComLockTest, AnOpenPortHoldsItsLockUntilClosed) {
    EXPECT_EQ(SerialLockPath(pty.slave.c_str()),
              std::string(dir) + "/LCK.." + pty.slave.substr(5).replace(3, 1, "_"));
    CCom port;
    int32_t h = OpenPty(port);
    ASSERT_NE(h, 0);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(getpid()));
    EXPECT_EQ(ReadLock(), expected);
    struct stat st {};
    ASSERT_EQ(stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(port.Close(h), 1);
    EXPECT_FALSE(LockExists());
    {
        CCom unloaded;
        ASSERT_NE(OpenPty(unloaded), 0);
        EXPECT_TRUE(LockExists());
    }
    EXPECT_FALSE(LockExists());
}

// pid 1 is always alive; a child that was reaped is gone.
TEST_F(ComLockTest, ALiveLockIsHonouredAStaleOneRemoved) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const struct {
        std::string content;
        bool opens;
    } cases[] = {
        {"         1\n", false},
        {"1\n", false},
        {std::string("\x01\x00\x00\x00", 4), false},
        {"not a pid\n", false},
        {"", false},
        {std::to_string(child) + "\n", true},
        {"  " + std::to_string(child), true},
    };
    for (const auto& c : cases) {
        WriteLock(c.content);
        CCom port;
        int32_t h = OpenPty(port);
        EXPECT_EQ(h != 0, c.opens) << c.content;
        if (h == 0) {
            EXPECT_EQ(ReadLock(), c.content) << "a lock not ours stays as it was";
            continue;
        }
        EXPECT_EQ(std::stol(ReadLock()), getpid()) << c.content;
        port.Close(h);
    }
}

// A failed open keeps the system's reason; one that succeeds, or never asked the system,
// keeps none.
TEST_F(ComLockTest, AFailedOpenKeepsTheSystemsReason) {
    const struct {
        std::string name;
        int reason;
    } cases[] = {
        {"/nonexistent/ttyQ9", ENOENT},
        {"/tmp", EISDIR},
        {"/dev/null", ENOTTY},  // not a terminal: it cannot be held exclusively
        {std::string(CCom::kMaxNameLength, 'x'), 0},
    };
    for (const auto& c : cases) {
        CCom port;
        port.SetPortName(c.name.c_str());
        EXPECT_EQ(port.Open(), 0) << c.name;
        EXPECT_EQ(port.OsError(), c.reason) << c.name;
    }
    WriteLock("         1\n");  // a live process holds the line
    CCom locked;
    locked.SetPortName(pty.slave.c_str());
    EXPECT_EQ(locked.Open(), 0);
    EXPECT_EQ(locked.OsError(), EBUSY);
    unlink(lock.c_str());
    const int32_t h = locked.Open();
    EXPECT_NE(h, 0);
    EXPECT_EQ(locked.OsError(), 0);
    locked.Close(h);
}

TEST_F(ComLockTest, NoLockDirectoryIsNoError) {
    SetSerialLockDirectory("/quil-no-such-lock-directory");
    CCom port;
    int32_t h = OpenPty(port);
    EXPECT_NE(h, 0);
    EXPECT_EQ(port.Close(h), 1);
}

TEST_F(ComTest, RawModeKeepsEveryByteValue) {
    CCom port;
    ASSERT_NE(OpenPty(port), 0);
    Bytes all;
    for (int v = 0; v < 256; ++v) all.push_back(static_cast<uint8_t>(v));
    pty.Send(all);
    Bytes got(256, 0);
    EXPECT_EQ(port.Read(got.data(), 256, 2000), 256);
    EXPECT_EQ(got, all);
}

TEST_F(ComTest, QueueSizesAreRecordedWhileOpen) {
    CCom port;
    ASSERT_NE(OpenPty(port), 0);
    EXPECT_EQ(port.SetInQueueSize(8192), 1);
    EXPECT_EQ(port.SetOutQueueSize(4096), 1);
    EXPECT_EQ(port.GetInQueueSize(), 8192);
    EXPECT_EQ(port.GetOutQueueSize(), 4096);
}

}  // namespace
}  // namespace quil
