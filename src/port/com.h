// The serial (COM) port. The platform part lives in com_posix.cpp or com_win32.cpp.
#pragma once

#include <string>

#include "port/port.h"

namespace quil {

class CCom : public CPort {
  public:
    CCom();
    ~CCom() override;

    int32_t OpenWith(const char* name, const char* lineSettings) override;
    int32_t Open() override;
    int SetInQueueSize(int32_t size) override;
    int SetOutQueueSize(int32_t size) override;
    // The operating system's reason the last Open failed (errno; GetLastError on Windows), EBUSY
    // for a line another program has locked; 0 after an Open that succeeded or that refused
    // the name or settings before asking the system.
    int OsError() const { return osError; }

    // Pause after every byte written, in milliseconds: the reader expects bytes spaced apart.
    static constexpr int kBytePauseMs = 3;
    // Names must be shorter than this; longer names are refused by Open.
    static constexpr int kMaxNameLength = 256;
    // The longest one byte of a write may wait for the line to take it. A byte leaves in well
    // under a millisecond at the search's rate, so a byte still waiting after this means a
    // device that stopped taking bytes: the write fails at that byte and sends nothing more.
    static constexpr int kByteWriteTimeoutMs = 20;

  protected:
    int DoClose() override;
    int DoPurge() override;
    int DoRead(uint8_t* buffer, int count, int timeoutMs) override;
    int DoWrite(const uint8_t* buffer, int count) override;
    int DoGetInCount() override;

  private:
    int osError = 0;
    intptr_t os = -1;  // platform handle or file descriptor behind `handle`
#ifdef _WIN32
    bool timerPeriodHeld = false;  // a 1 ms timer period is requested while the port is open
#else
    std::string lockFile;  // our UUCP lock file while the port is open, empty without one
#endif
};

}  // namespace quil
