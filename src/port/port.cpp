/*
 * Tests the shared `handle` before a transport's Do operation runs; the setters only store values,
 * so they work on a closed port too.
 */
#include "port/port.h"

namespace quil {

int32_t CPort::OpenWith(const char* name, const char* lineSettings) {
    SetPortName(name);
    SetSettings(lineSettings);
    return Open();
}

int CPort::Close(int32_t h) {
    // A closed port's handle is 0, so without the first test Close(0) would match and reach
    // DoClose.
    if (handle == 0 || h != handle) return 0;
    return DoClose();
}

int CPort::Purge() { return handle != 0 ? DoPurge() : 0; }

int CPort::Read(uint8_t* buffer, int count, int timeoutMs) {
    if (handle == 0 || buffer == nullptr || count <= 0) return 0;
    return DoRead(buffer, count, timeoutMs);
}

int CPort::Write(const uint8_t* buffer, int count) {
    // The transports cast count to unsigned: -1 would become 4294967295.
    if (handle == 0 || buffer == nullptr || count <= 0) return 0;
    return DoWrite(buffer, count);
}

int CPort::GetInCount() { return handle != 0 ? DoGetInCount() : 0; }

int CPort::SetPortName(const char* name) {
    // A std::string must not be assigned a null pointer.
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
