// The USB port over a scripted driver, and the libftdi1 backend on a machine without a device.
#include "port/usb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/port_fake_usb.h"
#ifndef _WIN32
#include "port/usb_ftdi.h"
#endif

namespace quil {
namespace {

using Calls = std::vector<std::string>;

TEST(Usb, OpenFindsNoDeviceAndStaysClosed) {
    test::FakeUsbDriver driver;
    driver.deviceAttached = false;
    CUsb usb(driver);
    EXPECT_EQ(usb.Open(), 0);
    EXPECT_EQ(usb.Handle(), 0);
    EXPECT_EQ(driver.calls, (Calls{"open 0"}));
}

TEST(Usb, OpenTwiceClosesTheFirstDevice) {
    test::FakeUsbDriver driver;
    CUsb usb(driver);
    int32_t h1 = usb.Open();
    int32_t h2 = usb.Open();
    ASSERT_NE(h1, 0);
    ASSERT_NE(h2, 0);
    EXPECT_NE(h1, h2);
    EXPECT_EQ(driver.calls, (Calls{"open 0", "close", "open 0"}));
    EXPECT_EQ(usb.Close(h1), 0);
    EXPECT_EQ(usb.Close(h2), 1);
}

TEST(Usb, NameAndSettingsAreIgnored) {
    test::FakeUsbDriver driver;
    CUsb usb(driver);
    usb.SetPortName("/dev/ttyUSB7");
    usb.SetSettings("9600,e,7,1");
    EXPECT_NE(usb.OpenWith("COM3", "garbage"), 0);
    EXPECT_EQ(driver.calls, (Calls{"open 0"}));
}

TEST(Usb, CloseNeedsTheRightHandleAndTheDriversConsent) {
    test::FakeUsbDriver driver;
    CUsb usb(driver);
    int32_t h = usb.Open();
    ASSERT_NE(h, 0);
    EXPECT_EQ(usb.Close(h + 1), 0);
    EXPECT_EQ(usb.Handle(), h);
    driver.closeStatus = 4;
    EXPECT_EQ(usb.Close(h), 0);
    EXPECT_EQ(usb.Handle(), h);
    driver.closeStatus = 0;
    EXPECT_EQ(usb.Close(h), 1);
    EXPECT_EQ(usb.Handle(), 0);
    EXPECT_EQ(driver.calls, (Calls{"open 0", "close", "close"}));
}

TEST(Usb, ClosedPortCallsNoDriver) {
    test::FakeUsbDriver driver;
    CUsb usb(driver);
    uint8_t buf[2];
    EXPECT_EQ(usb.Read(buf, 2, 1000), 0);
    EXPECT_EQ(usb.Write(buf, 2), 0);
    EXPECT_EQ(usb.Purge(), 0);
    EXPECT_EQ(usb.GetInCount(), 0);
    EXPECT_EQ(usb.Reset(), 0);
    EXPECT_EQ(usb.Close(0), 0);
    EXPECT_EQ(usb.SetInQueueSize(64), 1);
    EXPECT_EQ(usb.GetInQueueSize(), 64);
    EXPECT_TRUE(driver.calls.empty());
}

TEST(Usb, EveryReadSetsBothTimeOutsFirst) {
    test::FakeUsbDriver driver;
    CUsb usb(driver);
    ASSERT_NE(usb.Open(), 0);
    driver.input = {0xFB, 0x04, 0x99};
    uint8_t buf[2];
    EXPECT_EQ(usb.Read(buf, 2, 1000), 2);
    EXPECT_EQ(usb.Read(buf, 2, 50), 1);
    EXPECT_EQ(buf[0], 0x99);
    EXPECT_EQ(driver.calls,
              (Calls{"open 0", "timeouts 1000 1000", "read 2", "timeouts 50 50", "read 2"}));
}

TEST(Usb, WriteIsOneCall) {
    test::FakeUsbDriver driver;
    CUsb usb(driver);
    ASSERT_NE(usb.Open(), 0);
    const uint8_t request[4] = {0xFA, 0x47, 1, 2};
    EXPECT_EQ(usb.Write(request, 4), 4);
    EXPECT_EQ(driver.written, (std::vector<uint8_t>{0xFA, 0x47, 1, 2}));
    EXPECT_EQ(driver.calls, (Calls{"open 0", "write 4"}));
}

TEST(Usb, PurgeQueueAndReset) {
    test::FakeUsbDriver driver;
    CUsb usb(driver);
    ASSERT_NE(usb.Open(), 0);
    driver.input = {1, 2, 3};
    EXPECT_EQ(usb.GetInCount(), 3);
    EXPECT_EQ(usb.Purge(), 1);
    EXPECT_EQ(usb.GetInCount(), 0);
    EXPECT_EQ(usb.Reset(), 1);
    driver.resetStatus = 4;
    EXPECT_EQ(usb.Reset(), 0);
    EXPECT_EQ(driver.calls, (Calls{"open 0", "queue", "purge 3", "queue", "reset", "reset"}));
}

TEST(Usb, QueueSizesAreStoredAndSetAsTransferSizes) {
    test::FakeUsbDriver driver;
    CUsb usb(driver);
    ASSERT_NE(usb.Open(), 0);
    EXPECT_EQ(usb.SetInQueueSize(4096), 1);
    EXPECT_EQ(usb.SetOutQueueSize(0), 1);
    EXPECT_EQ(usb.GetInQueueSize(), 4096);
    EXPECT_EQ(usb.GetOutQueueSize(), 0);
    EXPECT_EQ(driver.calls, (Calls{"open 0", "sizes 4096 0", "sizes 0 0"}));
}

TEST(Usb, DriverChangesOnlyWhileClosed) {
    test::FakeUsbDriver first, second;
    CUsb usb(first);
    int32_t h = usb.Open();
    EXPECT_EQ(usb.SetDriver(second), 0);
    EXPECT_EQ(usb.Close(h), 1);
    EXPECT_EQ(usb.SetDriver(second), 1);
    EXPECT_NE(usb.Open(), 0);
    EXPECT_EQ(second.calls, (Calls{"open 0"}));
}

TEST(Usb, DestructorClosesAnOpenDevice) {
    test::FakeUsbDriver driver;
    {
        CUsb usb(driver);
        ASSERT_NE(usb.Open(), 0);
    }
    EXPECT_EQ(driver.calls, (Calls{"open 0", "close"}));
}

#ifndef _WIN32
// This machine has libftdi1 but no FTDI device attached.
TEST(FtdiBackend, NoDeviceMeansOpenFails) {
    CUsb usb;
    EXPECT_EQ(usb.Open(), 0);
    EXPECT_EQ(usb.Handle(), 0);
    uint8_t buf[2];
    EXPECT_EQ(usb.Read(buf, 2, 10), 0);
    EXPECT_EQ(usb.Open(), 0);
}

TEST(FtdiBackend, MissingLibraryFailsEveryRole) {
    auto driver = MakeFtdiDriver("libquil-no-such-ftdi.so.9");
    void* device = nullptr;
    EXPECT_NE(driver->OpenByIndex(0, &device), 0);
    EXPECT_EQ(device, nullptr);
    uint8_t buf[2];
    uint32_t n = 7;
    EXPECT_NE(driver->Read(nullptr, buf, 2, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_NE(driver->Close(nullptr), 0);
    EXPECT_NE(driver->Purge(nullptr, 3), 0);
    CUsb usb(*driver);
    EXPECT_EQ(usb.Open(), 0);
}

// A library without the libftdi functions counts as missing.
TEST(FtdiBackend, LibraryWithoutTheFunctionsFails) {
    auto driver = MakeFtdiDriver("libc.so.6");
    void* device = nullptr;
    EXPECT_NE(driver->OpenByIndex(0, &device), 0);
    EXPECT_EQ(device, nullptr);
}
#endif

}  // namespace
}  // namespace quil
