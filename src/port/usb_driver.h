// The nine roles of an FTDI D2XX-style driver that the USB port relies on. Each platform has a
// backend loaded at run time (usb_ftdi_posix.cpp: libftdi1; usb_ftd2xx_win32.cpp: FTD2XX.dll).
// Every call returns a status in which 0 means success; a backend whose library is missing
// fails every call, so Open finds no device.
#pragma once

#include <cstdint>

namespace quil {

// The status of a call on a device that is no longer there (unplugged): D2XX's
// FT_DEVICE_NOT_FOUND. A close that answers it has nothing left to close.
constexpr int kUsbDeviceGone = 2;

class CUsbDriver {
  public:
    virtual ~CUsbDriver() = default;
    virtual int OpenByIndex(int index, void** device) = 0;
    virtual int Close(void* device) = 0;
    virtual int SetTimeouts(void* device, uint32_t readMs, uint32_t writeMs) = 0;
    virtual int Read(void* device, uint8_t* buffer, uint32_t count, uint32_t* got) = 0;
    virtual int Write(void* device, const uint8_t* buffer, uint32_t count, uint32_t* put) = 0;
    virtual int Purge(void* device, uint32_t mask) = 0;  // 1 receive, 2 transmit
    virtual int GetQueueStatus(void* device, uint32_t* waiting) = 0;
    virtual int SetUsbParameters(void* device, uint32_t inSize, uint32_t outSize) = 0;
    virtual int ResetDevice(void* device) = 0;
};

// The backend of this platform.
CUsbDriver& PlatformUsbDriver();

}  // namespace quil
