#include "port/port.h"

namespace quil {

int32_t CPort::OpenWith(const char* name, const char* lineSettings) {
    SetPortName(name);
    SetSettings(lineSettings);
    return Open();
}

int CPort::SetPortName(const char* name) {
    portName = name ? name : "";
    return 1;
}

int CPort::SetSettings(const char* lineSettings) {
    settings = lineSettings ? lineSettings : "";
    return 1;
}

int CPort::SetInQueueSize(int32_t size) {
    inQueueSize = size;
    return 1;
}

int CPort::SetOutQueueSize(int32_t size) {
    outQueueSize = size;
    return 1;
}

}  // namespace quil
