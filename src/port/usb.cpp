// USB port: placeholder until the FTDI backends land. Open finds no device.
#include "port/usb.h"

namespace quil {

CUsb::CUsb() = default;
CUsb::~CUsb() { Close(handle); }
int32_t CUsb::OpenWith(const char*, const char*) { return Open(); }
int32_t CUsb::Open() { return 0; }
int CUsb::Close(int32_t h) {
    if (handle == 0 || h != handle) return 0;
    handle = 0;
    return 1;
}
int CUsb::Purge() { return 0; }
int CUsb::Read(uint8_t*, int, int) { return 0; }
int CUsb::Write(const uint8_t*, int) { return 0; }
int CUsb::GetInCount() { return 0; }
int CUsb::SetInQueueSize(int32_t size) {
    inQueueSize = size;
    return 1;
}
int CUsb::SetOutQueueSize(int32_t size) {
    outQueueSize = size;
    return 1;
}
int CUsb::Reset() { return 0; }

}  // namespace quil
