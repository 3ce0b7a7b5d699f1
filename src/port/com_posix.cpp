// Serial port on POSIX systems: placeholder until the termios implementation lands.
#include "port/com.h"

namespace quil {

CCom::CCom() {
    portName = "\\\\.\\COM1";
    settings = "9600,n,8,1";
}
CCom::~CCom() { Close(handle); }
int32_t CCom::OpenWith(const char* name, const char* lineSettings) {
    if (handle != 0) Close(handle);
    if (!SetPortName(name) || !SetSettings(lineSettings)) return 0;
    return Open();
}
int32_t CCom::Open() { return 0; }
int CCom::Close(int32_t h) {
    if (handle == 0 || h != handle) return 0;
    handle = 0;
    return 1;
}
int CCom::Purge() { return 0; }
int CCom::Read(uint8_t*, int, int) { return 0; }
int CCom::Write(const uint8_t*, int) { return 0; }
int CCom::GetInCount() { return 0; }
int CCom::SetInQueueSize(int32_t) { return 0; }
int CCom::SetOutQueueSize(int32_t) { return 0; }

}  // namespace quil
