// The USB port over a scripted driver, and the libftdi1 backend on a machine without a device.
#include "port/usb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/port_fake_usb.h"
#ifndef _WIN32
#include <dlfcn.h>

#include <chrono>
#include <memory>

#include "port/usb_ftdi.h"
#endif

namespace quil {
namespace {

using Calls = std::vector<std::string>;

// A failed open returns 0, the same value Handle() gives for a closed port, and the driver is
// asked just once.
TEST(Usb, OpenFindsNoDeviceAndStaysClosed) {
    test::FakeUsbDriver driver;
    driver.deviceAttached = false;
    CUsb usb(driver);
    EXPECT_EQ(usb.Open(), 0);
    EXPECT_EQ(usb.Handle(), 0);
    EXPECT_EQ(driver.calls, (Calls{"open 0"}));
}

// The log shows the order: the first device is closed before the second open. The new handle
// differs from the old one, so a caller still holding h1 cannot close the device opened later.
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
    // Neither the name nor the settings are parsed, so even "garbage" does not stop the open, and
    // the driver still sees index 0.
    EXPECT_NE(usb.OpenWith("COM3", "garbage"), 0);
    EXPECT_EQ(driver.calls, (Calls{"open 0"}));
}

TEST(Usb, CloseNeedsTheRightHandleAndTheDriversConsent) {
    test::FakeUsbDriver driver;
    CUsb usb(driver);
    int32_t h = usb.Open();
    ASSERT_NE(h, 0);
    // A wrong handle is turned away before the driver is called, which is why the log holds two
    // closes for three attempts.
    EXPECT_EQ(usb.Close(h + 1), 0);
    EXPECT_EQ(usb.Handle(), h);
    // With a nonzero status such as 4 the port keeps its handle, so the caller can try the same
    // close again.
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
    // 0 equals Handle() on a closed port, yet it does not count as a matching handle.
    EXPECT_EQ(usb.Close(0), 0);
    // Queue sizes are an exception to the closed state: they are stored and can be read back
    // without a driver call.
    EXPECT_EQ(usb.SetInQueueSize(64), 1);
    EXPECT_EQ(usb.GetInQueueSize(), 64);
    EXPECT_TRUE(driver.calls.empty());
}

TEST(Usb, EveryReadSetsBothTimeOutsFirst) {
    test::FakeUsbDriver driver;
    CUsb usb(driver);
    ASSERT_NE(usb.Open(), 0);
    // The first read takes two of the three bytes. The second asks for two, gets one and returns
    // 1, with 0x99 at the start of the buffer, so callers must check the count.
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
    // A nonzero driver status turns into the port's 0 for failure; the call is still made and
    // logged.
    driver.resetStatus = 4;
    EXPECT_EQ(usb.Reset(), 0);
    EXPECT_EQ(driver.calls, (Calls{"open 0", "queue", "purge 3", "queue", "reset", "reset"}));
}

TEST(Usb, QueueSizesAreStoredAndSetAsTransferSizes) {
    test::FakeUsbDriver driver;
    CUsb usb(driver);
    ASSERT_NE(usb.Open(), 0);
    EXPECT_EQ(usb.SetInQueueSize(4096), 1);
    EXPECT_EQ(usb.SetOutQueueSize(512), 1);
    EXPECT_EQ(usb.SetOutQueueSize(0), 1);
    EXPECT_EQ(usb.GetInQueueSize(), 4096);
    EXPECT_EQ(usb.GetOutQueueSize(), 0);
    // Each call passes only the size being set and 0 for the other direction: after 4096 for
    // input, setting 512 for output sends "0 512", not "4096 512". The port hands a size of 0 on
    // as well and stores it.
    EXPECT_EQ(driver.calls, (Calls{"open 0", "sizes 4096 0", "sizes 0 512", "sizes 0 0"}));
}

// A close that the driver answers with "device not found" finds nothing left to close.
TEST(Usb, ClosingAnUnpluggedDeviceClosesThePort) {
    test::FakeUsbDriver driver;
    CUsb usb(driver);
    int32_t h = usb.Open();
    ASSERT_NE(h, 0);
    // Unlike status 4 in the test above, this status counts as success and clears the handle. The
    // read that follows therefore stops at the closed port and adds nothing to the log.
    driver.closeStatus = kUsbDeviceGone;
    EXPECT_EQ(usb.Close(h), 1);
    EXPECT_EQ(usb.Handle(), 0);
    uint8_t buf[2];
    EXPECT_EQ(usb.Read(buf, 2, 1000), 0);
    EXPECT_EQ(driver.calls, (Calls{"open 0", "close"}));
}

TEST(Usb, DriverChangesOnlyWhileClosed) {
    // The port refers to its driver and closes through it on destruction, so both drivers are
    // declared first and outlive it. Here the port is still open at the end and its destructor
    // calls the second driver.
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
        // The inner scope destroys the port while the driver and its log are still there to be
        // checked.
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
    // A second try shows that the failed open leaves the port in a state from which Open can be
    // called again.
    EXPECT_EQ(usb.Open(), 0);
}

TEST(FtdiBackend, MissingLibraryFailsEveryRole) {
    // A missing library does not stop the driver from being made; the failure shows in the status
    // of each call instead.
    auto driver = MakeFtdiDriver("libquil-no-such-ftdi.so.9");
    void* device = nullptr;
    EXPECT_NE(driver->OpenByIndex(0, &device), 0);
    EXPECT_EQ(device, nullptr);
    uint8_t buf[2];
    // Starting from 7 proves that a failed Read writes 0 to the count instead of leaving it alone.
    uint32_t n = 7;
    EXPECT_NE(driver->Read(nullptr, buf, 2, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_NE(driver->Close(nullptr), 0);
    EXPECT_NE(driver->Purge(nullptr, 3), 0);
    CUsb usb(*driver);
    EXPECT_EQ(usb.Open(), 0);
}

// The libftdi1 backend over a stand-in library that logs the calls and the context's settings.
class FakeFtdi : public ::testing::Test {
  protected:
    void SetUp() override {
        // Loading one path twice in a process gives the same library instance. The fixture and the
        // driver made below thus share its state, and the log obtained here records the driver's
        // calls.
        library = dlopen(QUIL_FAKE_FTDI_PATH, RTLD_NOW | RTLD_LOCAL);
        // A fatal failure here skips the test body but not TearDown, so TearDown must cope with a
        // null library and an empty driver.
        ASSERT_NE(library, nullptr) << dlerror();
        log = reinterpret_cast<const char* (*)()>(dlsym(library, "fake_ftdi_log"));
        reset = reinterpret_cast<void (*)(int, int)>(dlsym(library, "fake_ftdi_reset"));
        unplug = reinterpret_cast<void (*)()>(dlsym(library, "fake_ftdi_unplug"));
        refuseClose = reinterpret_cast<void (*)()>(dlsym(library, "fake_ftdi_refuse_close"));
        clearLog = reinterpret_cast<void (*)()>(dlsym(library, "fake_ftdi_clear_log"));
        ASSERT_TRUE(log && reset && unplug && refuseClose && clearLog);
        driver = MakeFtdiDriver(QUIL_FAKE_FTDI_PATH);
    }
    void TearDown() override {
        // The driver goes first, while the library is still held by the fixture.
        driver.reset();
        if (library != nullptr) dlclose(library);
    }
    // The log since the last call, and the log emptied.
    std::string Take() {
        // The text is copied before the log is cleared, because log() returns a pointer and not a
        // string of its own.
        std::string text = log();
        clearLog();
        return text;
    }

    void* library = nullptr;
    const char* (*log)() = nullptr;
    void (*reset)(int, int) = nullptr;
    void (*unplug)() = nullptr;
    void (*refuseClose)() = nullptr;
    void (*clearLog)() = nullptr;
    std::unique_ptr<CUsbDriver> driver;
};

TEST_F(FakeFtdi, ADeviceTheSerialDriverHoldsIsPassedOverNeverDetached) {
    const struct {
        int count, bound;
        bool opens;
        const char* log;
    } cases[] = {
        {1, 0, true, "open 0 mode 1;"},
        {2, 1, true, "open 0 mode 1;open 1 mode 1;"},
        {2, 3, false, "open 0 mode 1;open 1 mode 1;free;"},
        {0, 0, false, "free;"},
    };
    for (const auto& c : cases) {
        // The port of the previous round closes after that round's Take(), so reset must also
        // leave the log empty for the exact comparison.
        reset(c.count, c.bound);
        CUsb usb(*driver);
        EXPECT_EQ(usb.Open() != 0, c.opens) << c.log;
        EXPECT_EQ(Take(), c.log);
    }
}

TEST_F(FakeFtdi, TheUsbTimeOutsAreTheReadsAndTheWriteIsBounded) {
    reset(1, 0);
    CUsb usb(*driver);
    ASSERT_NE(usb.Open(), 0);
    Take();
    uint8_t buf[2] = {0xFA, 0x04};
    EXPECT_EQ(usb.Write(buf, 2), 2);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(usb.Read(buf, 2, 40), 0);
    // The limit is far above the 40 ms asked for, which leaves room for a slow machine but still
    // catches a read that overstays.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    std::string text = Take();
    // The 40 characters are 20 for the write, 18 for the first read and "re" from the next call.
    // The rest is not compared, as the number of further calls depends on timing.
    EXPECT_EQ(text.compare(0, 40, "write 2 timeout 100;read 2 timeout 40;re"), 0) << text;
    EXPECT_EQ(text.find("timeout 5000"), std::string::npos) << text;
    unplug();  // a transfer that fails ends the read at once
    start = std::chrono::steady_clock::now();
    // The read may take up to 5000 ms, so returning 0 in under 1000 ms shows that it did not wait
    // the time out.
    EXPECT_EQ(usb.Read(buf, 2, 5000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST_F(FakeFtdi, TransferSizesBecomeChunkSizes) {
    reset(1, 0);
    CUsb usb(*driver);
    ASSERT_NE(usb.Open(), 0);
    Take();
    usb.SetInQueueSize(4096);
    usb.SetOutQueueSize(512);
    // CUsb passes a zero on to its driver, but this backend makes no library call for it: three
    // settings leave two log entries.
    usb.SetOutQueueSize(0);
    EXPECT_EQ(Take(), "read chunk 4096;write chunk 512;");
}

TEST_F(FakeFtdi, ClosingAnUnpluggedDeviceFreesEverything) {
    reset(1, 0);
    CUsb usb(*driver);
    int32_t h = usb.Open();
    ASSERT_NE(h, 0);
    unplug();
    Take();
    // The device is gone, yet Close reports success and the context is freed; otherwise the port
    // would stay open with nothing behind it.
    EXPECT_EQ(usb.Close(h), 1);
    EXPECT_EQ(usb.Handle(), 0);
    EXPECT_EQ(Take(), "close;free;");
}

TEST_F(FakeFtdi, ARefusedCloseKeepsThePresentDeviceOpen) {
    reset(1, 0);
    CUsb usb(*driver);
    int32_t h = usb.Open();
    ASSERT_NE(h, 0);
    Take();
    // The refusal holds for one close only, so the second attempt with the same handle succeeds.
    refuseClose();
    EXPECT_EQ(usb.Close(h), 0);
    EXPECT_EQ(usb.Handle(), h);
    EXPECT_EQ(usb.Close(h), 1);
    // "free;" appears once, after the second close: a refused close must not free the context that
    // the open port still needs.
    EXPECT_EQ(Take(), "close;close;free;");
}

// A library without the libftdi functions counts as missing.
TEST(FtdiBackend, LibraryWithoutTheFunctionsFails) {
    // This is the C library's name on glibc systems, where it loads without trouble, so the open
    // fails for want of the functions and not of the file.
    auto driver = MakeFtdiDriver("libc.so.6");
    void* device = nullptr;
    EXPECT_NE(driver->OpenByIndex(0, &device), 0);
    EXPECT_EQ(device, nullptr);
}
#endif

}  // namespace
}  // namespace quil
