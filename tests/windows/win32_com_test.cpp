// The Win32 serial port without a device: names that cannot be opened and a closed port.
#include <gtest/gtest.h>

#include <string>

#include "port/com.h"

namespace {

TEST(Win32Com, DefaultsAreCom1At9600) {
    quil::CCom com;
    EXPECT_EQ(com.PortName(), "\\\\.\\COM1");
    EXPECT_EQ(com.Settings(), "9600,n,8,1");
    EXPECT_EQ(com.Handle(), 0);
}

TEST(Win32Com, OpeningAMissingPortFails) {
    quil::CCom com;
    EXPECT_EQ(com.OpenWith("\\\\.\\COM250", "115200,n,8,1"), 0);
    EXPECT_EQ(com.Handle(), 0);
}

TEST(Win32Com, OpeningSomethingThatIsNoSerialPortFailsAndReleasesIt) {
    quil::CCom com;
    // The null device opens but has no line settings to set.
    EXPECT_EQ(com.OpenWith("NUL", "115200,n,8,1"), 0);
    EXPECT_EQ(com.Handle(), 0);
    EXPECT_EQ(com.Open(), 0);
}

TEST(Win32Com, OverlongNamesAreRefused) {
    quil::CCom com;
    std::string name = "\\\\.\\" + std::string(quil::CCom::kMaxNameLength, 'C');
    EXPECT_EQ(com.OpenWith(name.c_str(), "115200,n,8,1"), 0);
    EXPECT_EQ(com.Handle(), 0);
}

TEST(Win32Com, ClosedPortAnswersZero) {
    quil::CCom com;
    uint8_t buffer[4] = {};
    EXPECT_EQ(com.Read(buffer, 2, 1000), 0);
    EXPECT_EQ(com.Write(buffer, 4), 0);
    EXPECT_EQ(com.Purge(), 0);
    EXPECT_EQ(com.GetInCount(), 0);
    EXPECT_EQ(com.Close(1234), 0);
    EXPECT_EQ(com.Reset(), 1);
}

TEST(Win32Com, QueueSizesNeedAnOpenPort) {
    quil::CCom com;
    EXPECT_EQ(com.SetInQueueSize(8192), 0);
    EXPECT_EQ(com.SetOutQueueSize(8192), 0);
    EXPECT_EQ(com.GetInQueueSize(), 0);
    EXPECT_EQ(com.GetOutQueueSize(), 0);
}

}  // namespace
