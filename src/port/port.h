// The byte port through which every byte between the library and the reader passes.
#pragma once

#include <cstdint>
#include <string>

namespace quil {

// Abstract synchronous byte port. Results are plain numbers: handles, byte counts, 0 or 1.
// No operation throws and no operation reports why it failed.
//
// The public transfer operations are written once here: they refuse a closed port, a wrong
// handle and an empty or missing buffer, and only then hand over to the transport's own
// operation, which may take an open port and a usable buffer for granted.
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
    int Close(int32_t h);
    // Drops received input nobody read. Non-zero on success, 0 on failure or when closed.
    int Purge();
    // Waits at most about timeoutMs in total; returns how many bytes arrived (0..count),
    // 0 without waiting on a closed port.
    int Read(uint8_t* buffer, int count, int timeoutMs);
    // Returns the number of bytes handed to the device (0 on a closed port).
    int Write(const uint8_t* buffer, int count);
    // Received bytes waiting (0 when closed).
    int GetInCount();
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
    // The transport's part, called only on an open port with a buffer and a count above 0.
    // DoClose answers 1 when the port is closed afterwards (it then sets `handle` to 0).
    virtual int DoClose() = 0;
    virtual int DoPurge() = 0;
    virtual int DoRead(uint8_t* buffer, int count, int timeoutMs) = 0;
    virtual int DoWrite(const uint8_t* buffer, int count) = 0;
    virtual int DoGetInCount() = 0;

    int32_t handle = 0;
    std::string portName;
    std::string settings;
    int32_t inQueueSize = 0;
    int32_t outQueueSize = 0;
};

}  // namespace quil
