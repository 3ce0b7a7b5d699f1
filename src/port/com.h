// The serial (COM) port. The platform part lives in com_posix.cpp or com_win32.cpp.
#pragma once

#include "port/port.h"

namespace quil {

class CCom : public CPort {
public:
    CCom();
    ~CCom() override;

    int32_t OpenWith(const char* name, const char* lineSettings) override;
    int32_t Open() override;
    int Close(int32_t h) override;
    int Purge() override;
    int Read(uint8_t* buffer, int count, int timeoutMs) override;
    int Write(const uint8_t* buffer, int count) override;
    int GetInCount() override;
    int SetInQueueSize(int32_t size) override;
    int SetOutQueueSize(int32_t size) override;

    // Pause after every byte written, in milliseconds: the reader expects bytes spaced apart.
    static constexpr int kBytePauseMs = 3;
    // Names must be shorter than this; longer names are refused by Open.
    static constexpr int kMaxNameLength = 256;

private:
    intptr_t os = -1;  // platform handle or file descriptor behind `handle`
};

}  // namespace quil
