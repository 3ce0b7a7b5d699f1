// The platform-neutral part of the serial port.
#include "port/com.h"

namespace quil {

// The first COM port at the platform's default rate; the search sets both before it opens.
CCom::CCom() {
    portName = "\\\\.\\COM1";
    settings = "9600,n,8,1";
}

int32_t CCom::OpenWith(const char* name, const char* lineSettings) {
    if (handle != 0) Close(handle);
    if (!SetPortName(name) || !SetSettings(lineSettings)) return 0;
    return Open();
}

}  // namespace quil
