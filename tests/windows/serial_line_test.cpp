// The Win32 serial port on a real line: a pty peer behind the COM name in QUIL_TEST_COM
// answers FA 04 with FB 04 (see serial_line.sh).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "port/com.h"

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

}  // namespace
