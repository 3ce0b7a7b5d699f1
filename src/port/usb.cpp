// USB port over the nine roles of a D2XX-style driver.
#include "port/usb.h"

#include <climits>

#include "port/handle_token.h"

namespace quil {

namespace {

int Bounded(uint32_t n, int limit) {
    return n > static_cast<uint32_t>(limit) ? limit : static_cast<int>(n);
}

uint32_t NonNegative(int32_t v) { return v > 0 ? static_cast<uint32_t>(v) : 0; }

}  // namespace

// The backend is fetched here so that it is built before, and destroyed after, the port.
CUsb::CUsb() : driver(&PlatformUsbDriver()) {}

CUsb::CUsb(CUsbDriver& usbDriver) : driver(&usbDriver) {}

CUsb::~CUsb() { Close(handle); }

int CUsb::SetDriver(CUsbDriver& usbDriver) {
    if (handle != 0) return 0;
    driver = &usbDriver;
    return 1;
}

int32_t CUsb::OpenWith(const char*, const char*) { return Open(); }

int32_t CUsb::Open() {
    if (handle != 0) {
        driver->Close(device);
        handle = 0;
        device = nullptr;
    }
    void* opened = nullptr;
    if (driver->OpenByIndex(0, &opened) != 0 || opened == nullptr) return 0;
    device = opened;
    handle = NextHandleToken();  // device pointers do not fit the 32-bit handle
    return handle;
}

int CUsb::DoClose() {
    // An unplugged device counts as closed; a present one that refused stays open.
    const int status = driver->Close(device);
    if (status != 0 && status != kUsbDeviceGone) return 0;
    handle = 0;
    device = nullptr;
    return 1;
}

int CUsb::DoPurge() { return driver->Purge(device, kPurgeBoth) == 0 ? 1 : 0; }

int CUsb::DoRead(uint8_t* buffer, int count, int timeoutMs) {
    const uint32_t ms = NonNegative(timeoutMs);
    driver->SetTimeouts(device, ms, ms);
    uint32_t got = 0;
    driver->Read(device, buffer, static_cast<uint32_t>(count), &got);
    return Bounded(got, count);
}

int CUsb::DoWrite(const uint8_t* buffer, int count) {
    uint32_t put = 0;
    driver->Write(device, buffer, static_cast<uint32_t>(count), &put);
    return Bounded(put, count);
}

int CUsb::DoGetInCount() {
    uint32_t waiting = 0;
    driver->GetQueueStatus(device, &waiting);
    return Bounded(waiting, INT_MAX);
}

int CUsb::SetInQueueSize(int32_t size) {
    inQueueSize = size;
    if (handle != 0) driver->SetUsbParameters(device, NonNegative(size), 0);
    return 1;
}

int CUsb::SetOutQueueSize(int32_t size) {
    outQueueSize = size;
    if (handle != 0) driver->SetUsbParameters(device, 0, NonNegative(size));
    return 1;
}

int CUsb::Reset() {
    if (handle == 0) return 0;
    return driver->ResetDevice(device) == 0 ? 1 : 0;
}

}  // namespace quil
