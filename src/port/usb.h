// The USB port: a reader behind an FTDI interface chip, reached through a D2XX-style driver.
#pragma once

#include "port/port.h"
#include "port/usb_driver.h"

namespace quil {

class CUsb : public CPort {
  public:
    // Uses the platform's backend (PlatformUsbDriver).
    CUsb();
    // Uses another backend, which must outlive the port (tests, other platforms).
    explicit CUsb(CUsbDriver& usbDriver);
    ~CUsb() override;

    int32_t OpenWith(const char* name, const char* lineSettings) override;
    int32_t Open() override;
    int SetInQueueSize(int32_t size) override;
    int SetOutQueueSize(int32_t size) override;
    int Reset() override;

    // Switches to another backend while no device is open: 1 when switched, 0 while open.
    int SetDriver(CUsbDriver& usbDriver);

    // Purge mask: the receive and the transmit buffer.
    static constexpr uint32_t kPurgeBoth = 3;

  protected:
    int DoClose() override;
    int DoPurge() override;
    int DoRead(uint8_t* buffer, int count, int timeoutMs) override;
    int DoWrite(const uint8_t* buffer, int count) override;
    int DoGetInCount() override;

  private:
    CUsbDriver* driver;
    void* device = nullptr;  // the driver's device; `handle` is a 32-bit token standing for it
};

}  // namespace quil
