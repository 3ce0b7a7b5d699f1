// The platform-neutral part of the serial port.
#include "port/com.h"

namespace quil {

int32_t CCom::OpenWith(const char* name, const char* lineSettings) {
    if (handle != 0) Close(handle);
    if (!SetPortName(name) || !SetSettings(lineSettings)) return 0;
    return Open();
}

}  // namespace quil
