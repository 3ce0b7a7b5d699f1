// The Win32 serial port on a real line: a pty peer behind the COM name in QUIL_TEST_COM
// answers FA 04 with FB 04 (see serial_line.sh).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "port/com.h"
#include "port/timer_win32.h"

namespace {

constexpr const char* kLine = "115200,n,8,1";

class SerialLine : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* name = std::getenv("QUIL_TEST_COM");
        if (name == nullptr || *name == '\0') GTEST_SKIP() << "QUIL_TEST_COM is not set";
        portName = name;
        handle = com.OpenWith(portName.c_str(), kLine);
        ASSERT_NE(handle, 0) << portName;
    }

    // Waits, at most about a second, until `count` bytes are waiting.
    bool WaitForInput(int count) {
        for (int i = 0; i < 100; ++i) {
            if (com.GetInCount() >= count) return true;
            Sleep(10);
        }
        return false;
    }

    quil::CCom com;
    std::string portName;
    int32_t handle = 0;
};

TEST_F(SerialLine, ProbeIsAnswered) {
    const uint8_t probe[] = {0xFA, 0x04};
    EXPECT_EQ(com.Write(probe, 2), 2);
    uint8_t answer[2] = {};
    ASSERT_EQ(com.Read(answer, 2, 1000), 2);
    EXPECT_EQ(answer[0], 0xFB);
    EXPECT_EQ(answer[1], 0x04);
}

TEST_F(SerialLine, SilentLineGivesAShortRead) {
    uint8_t answer[2] = {};
    EXPECT_EQ(com.Read(answer, 2, 50), 0);
}

TEST_F(SerialLine, PurgeDropsWhatArrivedEarlier) {
    const uint8_t probe[] = {0xFA, 0x04};
    ASSERT_EQ(com.Write(probe, 2), 2);
    ASSERT_TRUE(WaitForInput(2));
    EXPECT_NE(com.Purge(), 0);
    EXPECT_EQ(com.GetInCount(), 0);
    uint8_t answer[2] = {};
    EXPECT_EQ(com.Read(answer, 2, 50), 0);
}

// Windows' serial driver refuses a second open of a port; wine does not share that rule.
bool UnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST_F(SerialLine, PortIsHeldExclusively) {
    if (UnderWine()) GTEST_SKIP() << "wine does not hold serial devices exclusively";
    quil::CCom second;
    EXPECT_EQ(second.OpenWith(portName.c_str(), kLine), 0);
}

TEST_F(SerialLine, CloseNeedsTheOpenHandle) {
    quil::CCom second;
    EXPECT_EQ(com.Close(handle + 4), 0);
    EXPECT_EQ(com.Handle(), handle);
    EXPECT_EQ(com.Close(handle), 1);
    EXPECT_EQ(com.Handle(), 0);
    EXPECT_NE(second.OpenWith(portName.c_str(), kLine), 0);
}

TEST_F(SerialLine, QueueSizesApplyToTheOpenPort) {
    EXPECT_EQ(com.SetInQueueSize(8192), 1);
    EXPECT_EQ(com.SetOutQueueSize(8192), 1);
    EXPECT_EQ(com.GetInQueueSize(), 8192);
    EXPECT_EQ(com.GetOutQueueSize(), 8192);
}

TEST_F(SerialLine, ReopeningGivesAWorkingPort) {
    EXPECT_NE(com.Open(), 0);
    const uint8_t probe[] = {0xFA, 0x04};
    EXPECT_EQ(com.Write(probe, 2), 2);
    uint8_t answer[2] = {};
    EXPECT_EQ(com.Read(answer, 2, 1000), 2);
}

LONGLONG Microseconds() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return now.QuadPart * 1000000 / frequency.QuadPart;
}

// The reader needs its request bytes at least 3 ms apart, the last one followed by 3 ms too.
TEST_F(SerialLine, WritePausesAtLeastThreeMillisecondsAfterEveryByte) {
    const uint8_t request[4] = {0xFA, 0x21, 0x00, 0xFF};
    LONGLONG start = Microseconds();
    EXPECT_EQ(com.Write(request, 4), 4);
    EXPECT_GE(Microseconds() - start, 4 * 3000);
}

int begins = 0;
int ends = 0;
unsigned __stdcall CountBegin(unsigned ms) {
    EXPECT_EQ(ms, 1u);
    ++begins;
    return 0;
}
unsigned __stdcall CountEnd(unsigned ms) {
    EXPECT_EQ(ms, 1u);
    ++ends;
    return 0;
}

// One 1 ms timer period per open line, given back by every close and by the destructor that
// runs when the library is unloaded.
TEST(SerialTimer, OnePeriodPerOpenLineGivenBackOnCloseAndUnload) {
    const char* name = std::getenv("QUIL_TEST_COM");
    if (name == nullptr || *name == '\0') GTEST_SKIP() << "QUIL_TEST_COM is not set";
    quil::SetTimerPeriodCalls(CountBegin, CountEnd);
    begins = ends = 0;
    {
        quil::CCom com;
        int32_t h = com.OpenWith(name, kLine);
        ASSERT_NE(h, 0);
        EXPECT_EQ(begins - ends, 1);
        int32_t again = com.Open();
        ASSERT_NE(again, 0);
        EXPECT_EQ(begins, 2);
        EXPECT_EQ(begins - ends, 1);
        if (again != h) {  // wine may hand out the same value again
            EXPECT_EQ(com.Close(h), 0);
        }
        EXPECT_EQ(com.Close(again), 1);
        EXPECT_EQ(com.Close(again), 0);
        EXPECT_EQ(begins - ends, 0);
        EXPECT_EQ(com.OpenWith("NUL", kLine), 0);
        EXPECT_EQ(begins, 2);
        ASSERT_NE(com.OpenWith(name, kLine), 0);
        EXPECT_EQ(begins - ends, 1);
    }
    EXPECT_EQ(begins, 3);
    EXPECT_EQ(ends, 3);
    quil::SetTimerPeriodCalls(nullptr, nullptr);
}

// A reader that stopped taking bytes (run by serial_line.sh with QUIL_TEST_PEER_DEAF=1): the
// line is first filled through a handle of the test's own, then a 132-byte request fails at
// its first byte after one byte's wait.
TEST(SerialDeaf, WriteToALineThatTakesNothingIsBounded) {
    const char* name = std::getenv("QUIL_TEST_COM");
    const char* deaf = std::getenv("QUIL_TEST_PEER_DEAF");
    if (name == nullptr || deaf == nullptr) GTEST_SKIP() << "needs a deaf peer on QUIL_TEST_COM";
    HANDLE filler = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(filler, INVALID_HANDLE_VALUE);
    // Filled until a further block moves nothing at all within its wait.
    static uint8_t fill[1 << 16];
    DWORD filled = 0;
    DWORD moved = 1;
    for (int round = 0; round < 10 && moved > 0; ++round) {
        OVERLAPPED ov{};
        ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        moved = 0;
        if (WriteFile(filler, fill, sizeof fill, nullptr, &ov) ||
            GetLastError() == ERROR_IO_PENDING) {
            if (WaitForSingleObject(ov.hEvent, 300) == WAIT_TIMEOUT) CancelIo(filler);
            GetOverlappedResult(filler, &ov, &moved, TRUE);
        }
        CloseHandle(ov.hEvent);
        filled += moved;
    }
    ASSERT_EQ(moved, 0u) << "the line keeps taking bytes: the peer is not deaf";

    quil::CCom com;
    ASSERT_NE(com.OpenWith(name, kLine), 0);
    uint8_t request[132] = {0xFA, 0x51};
    LONGLONG start = Microseconds();
    EXPECT_EQ(com.Write(request, sizeof request), 0);
    LONGLONG took = Microseconds() - start;
    EXPECT_LT(took, 1000 * 1000) << "filled " << filled;
    std::printf("a 132-byte write to a line that takes nothing failed after %.1f ms\n",
                took / 1000.0);
    CloseHandle(filler);
}

}  // namespace
