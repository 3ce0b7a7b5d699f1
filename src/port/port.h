// The byte port through which every byte between the library and the reader passes.
#pragma once

#include <cstdint>
#include <string>

namespace quil {

// Abstract synchronous byte port. Results are plain numbers: handles, byte counts, 0 or 1.
// No operation throws and no operation reports why it failed.
class CPort {
  public:
    CPort() = default;
    CPort(const CPort&) = delete;
    CPort& operator=(const CPort&) = delete;
    virtual ~CPort() = default;

    // Stores both texts, then opens. The serial port closes first; the USB port ignores them.
    virtual int32_t OpenWith(const char* name, const char* lineSettings);
    // Returns the new handle (never 0) or 0 when the port cannot be opened or configured.
    virtual int32_t Open() = 0;
    // Closes only when open and h equals the handle: 1 when closed, 0 otherwise.
    virtual int Close(int32_t h) = 0;
    // Drops received input nobody read. Non-zero on success, 0 on failure or when closed.
    virtual int Purge() = 0;
    // Waits at most about timeoutMs in total; returns how many bytes arrived (0..count).
    virtual int Read(uint8_t* buffer, int count, int timeoutMs) = 0;
    // Returns the number of bytes handed to the device.
    virtual int Write(const uint8_t* buffer, int count) = 0;
    // Received bytes waiting (0 when closed).
    virtual int GetInCount() = 0;
    virtual int SetPortName(const char* name);
    virtual int SetSettings(const char* lineSettings);
    virtual int SetInQueueSize(int32_t size);
    virtual int SetOutQueueSize(int32_t size);
    virtual int32_t GetInQueueSize() const { return inQueueSize; }
    virtual int32_t GetOutQueueSize() const { return outQueueSize; }
    virtual int Reset() { return 1; }

    int32_t Handle() const { return handle; }
    const std::string& PortName() const { return portName; }
    const std::string& Settings() const { return settings; }

  protected:
    int32_t handle = 0;
    std::string portName;
    std::string settings;
    int32_t inQueueSize = 0;
    int32_t outQueueSize = 0;
};

}  // namespace quil
