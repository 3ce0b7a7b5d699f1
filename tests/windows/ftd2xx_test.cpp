// The FTD2XX.dll backend against the stand-in library that sits beside this program.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>

#include "port/usb_driver.h"
#include "windows/fake_ftd2xx.h"

namespace {

template <typename Fn>
Fn Control(const char* name) {
    // This finds a module that is already loaded and does not load one, so it gives null until the
    // driver has made its first call.
    HMODULE module = GetModuleHandleA("FTD2XX.dll");
    if (module == nullptr) return nullptr;
    // The step through a plain void function pointer avoids compiler warnings about casting
    // between unrelated function types.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

class Ftd2xxDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        // The first call loads the library; only then can its control interface be reached.
        void* none = nullptr;
        driver.Close(none);
        setPresent = Control<FakeFtd2xxSetPresentFn>("FakeFtd2xx_SetPresent");
        feed = Control<FakeFtd2xxFeedFn>("FakeFtd2xx_Feed");
        state = Control<FakeFtd2xxStateFn>("FakeFtd2xx_State");
        // A failed assertion here skips the test body but still runs TearDown, which is why
        // TearDown checks its pointers for null.
        ASSERT_NE(setPresent, nullptr);
        ASSERT_NE(feed, nullptr);
        ASSERT_NE(state, nullptr);
    }
    void TearDown() override {
        if (device != nullptr) driver.Close(device);
        if (setPresent != nullptr) setPresent(0);
    }
    // Returns a copy taken at the moment of the call, so it must be called again after each driver
    // call to see the change.
    FakeFtd2xxState Now() {
        FakeFtd2xxState s{};
        state(&s);
        return s;
    }

    quil::CUsbDriver& driver = quil::PlatformUsbDriver();
    void* device = nullptr;
    FakeFtd2xxSetPresentFn setPresent = nullptr;
    FakeFtd2xxFeedFn feed = nullptr;
    FakeFtd2xxStateFn state = nullptr;
};

TEST_F(Ftd2xxDriver, OpenWithoutDeviceFailsAndStoresNothing) {
    setPresent(0);
    EXPECT_NE(driver.OpenByIndex(0, &device), 0);
    EXPECT_EQ(device, nullptr);
}

TEST_F(Ftd2xxDriver, OpenByIndexGivesTheDeviceHandle) {
    setPresent(1);
    ASSERT_EQ(driver.OpenByIndex(0, &device), 0);
    EXPECT_NE(device, nullptr);
    EXPECT_EQ(Now().openIndex, 0);
    EXPECT_EQ(Now().open, 1);
    EXPECT_EQ(driver.Close(device), 0);
    device = nullptr;
    EXPECT_EQ(Now().open, 0);
}

TEST_F(Ftd2xxDriver, EveryRoleReachesItsCallWithItsArguments) {
    setPresent(1);
    ASSERT_EQ(driver.OpenByIndex(0, &device), 0);

    EXPECT_EQ(driver.SetTimeouts(device, 1000, 250), 0);
    EXPECT_EQ(Now().readTimeout, 1000u);
    EXPECT_EQ(Now().writeTimeout, 250u);

    const uint8_t probe[] = {0xFA, 0x04};
    uint32_t put = 0;
    EXPECT_EQ(driver.Write(device, probe, 2, &put), 0);
    EXPECT_EQ(put, 2u);
    // The count covers the library's whole life, so exactly 2 holds only while no earlier test in
    // this process has written. The reset count below depends on the same thing.
    EXPECT_EQ(Now().writtenCount, 2u);
    EXPECT_EQ(Now().written[0], 0xFA);
    EXPECT_EQ(Now().written[1], 0x04);

    const unsigned char answer[] = {0xFB, 0x04, 0x55};
    feed(answer, 3);
    uint32_t waiting = 0;
    EXPECT_EQ(driver.GetQueueStatus(device, &waiting), 0);
    EXPECT_EQ(waiting, 3u);
    uint8_t got[2] = {};
    uint32_t n = 0;
    // Reads two of the three bytes on purpose: 0x55 stays queued, so the purge below has something
    // to drop.
    EXPECT_EQ(driver.Read(device, got, 2, &n), 0);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(got[0], 0xFB);
    EXPECT_EQ(got[1], 0x04);

    EXPECT_EQ(driver.Purge(device, 3), 0);
    EXPECT_EQ(Now().purgeMask, 3u);
    EXPECT_EQ(Now().pendingCount, 0u);

    EXPECT_EQ(driver.SetUsbParameters(device, 8192, 4096), 0);
    EXPECT_EQ(Now().usbIn, 8192u);
    EXPECT_EQ(Now().usbOut, 4096u);

    EXPECT_EQ(driver.ResetDevice(device), 0);
    EXPECT_EQ(Now().resets, 1);
}

TEST_F(Ftd2xxDriver, CallsOnAClosedDeviceReportTheLibraryStatus) {
    setPresent(1);
    ASSERT_EQ(driver.OpenByIndex(0, &device), 0);
    void* stale = device;
    ASSERT_EQ(driver.Close(device), 0);
    device = nullptr;
    EXPECT_NE(driver.Close(stale), 0);
    EXPECT_NE(driver.ResetDevice(stale), 0);
}

}  // namespace
