// Without FTD2XX.dll every role of the USB backend fails and nothing is stored.
#include <gtest/gtest.h>

#include <cstdint>

#include "port/usb_driver.h"

namespace {

TEST(Win32UsbDriverMissing, EveryRoleFails) {
    quil::CUsbDriver& driver = quil::PlatformUsbDriver();
    // Stays null because the open fails, so the later calls also show that a null device yields an
    // error code.
    void* device = nullptr;
    EXPECT_NE(driver.OpenByIndex(0, &device), 0);
    EXPECT_EQ(device, nullptr);
    // The values 0xAA and 7 are markers: a failed Read must change neither the buffer nor the
    // count, and a stray write would show.
    uint8_t buffer[2] = {0xAA, 0xAA};
    uint32_t count = 7;
    EXPECT_NE(driver.Read(device, buffer, 2, &count), 0);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_NE(driver.Write(device, buffer, 2, &count), 0);
    EXPECT_NE(driver.Close(device), 0);
    EXPECT_NE(driver.SetTimeouts(device, 50, 50), 0);
    EXPECT_NE(driver.Purge(device, 3), 0);
    EXPECT_NE(driver.GetQueueStatus(device, &count), 0);
    EXPECT_NE(driver.SetUsbParameters(device, 0, 0), 0);
    EXPECT_NE(driver.ResetDevice(device), 0);
}

}  // namespace
