// The USB driver roles over libftdi1. The library is loaded on first use; without it, or with
// any function missing, every role fails and no device is ever opened.
#include <dlfcn.h>
#include <ftdi.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>
#include <thread>

#include "port/usb_ftdi.h"

namespace quil {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOk = 0;
constexpr int kFailed = 1;
// Between reads that found nothing; each empty read already waits up to the chip's latency.
constexpr auto kEmptyReadPause = std::chrono::milliseconds(1);
// Bytes read ahead to answer the queue status; they are handed out by the next Read.
constexpr int kLookAheadSize = 4096;
// Largest chunk size passed on: a USB transfer of the chip is at most 64 KiB.
constexpr uint32_t kMaxChunkSize = 65536;
// The longest a block write waits for the chip to take it. A request of at most 132 bytes is
// taken at once by a chip that still reads; one that does not take it is wedged.
constexpr uint32_t kMaxWriteWaitMs = 100;

// A libusb time-out in ms: 0 would mean no limit at all, so the shortest is 1 ms.
int UsbTimeout(uint32_t ms) {
    return static_cast<int>(std::min<uint32_t>(std::max<uint32_t>(ms, 1), INT_MAX));
}

int LeftMs(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 0;
}

struct FtdiApi {
    ftdi_context* (*newContext)();
    void (*freeContext)(ftdi_context*);
    int (*findAll)(ftdi_context*, ftdi_device_list**, int, int);
    void (*listFree)(ftdi_device_list**);
    int (*openDevice)(ftdi_context*, libusb_device*);
    int (*closeDevice)(ftdi_context*);
    int (*readData)(ftdi_context*, unsigned char*, int);
    int (*writeData)(ftdi_context*, const unsigned char*, int);
    int (*flushBoth)(ftdi_context*);
    int (*flushIn)(ftdi_context*);
    int (*flushOut)(ftdi_context*);
    int (*readChunkSize)(ftdi_context*, unsigned int);
    int (*writeChunkSize)(ftdi_context*, unsigned int);
    int (*reset)(ftdi_context*);
};

// One open device: its context, the read time-out of the roles and the read-ahead bytes.
struct FtdiDevice {
    ftdi_context* context = nullptr;
    uint32_t readMs = 0;
    uint32_t writeMs = 0;
    int aheadCount = 0;
    uint8_t ahead[kLookAheadSize];
};

template <typename F>
bool Resolve(void* library, const char* name, F& fn) {
    void* symbol = dlsym(library, name);
    fn = reinterpret_cast<F>(symbol);
    return symbol != nullptr;
}

bool ResolveAll(void* lib, FtdiApi& api) {
    return Resolve(lib, "ftdi_new", api.newContext) && Resolve(lib, "ftdi_free", api.freeContext) &&
           Resolve(lib, "ftdi_usb_find_all", api.findAll) &&
           Resolve(lib, "ftdi_list_free", api.listFree) &&
           Resolve(lib, "ftdi_usb_open_dev", api.openDevice) &&
           Resolve(lib, "ftdi_usb_close", api.closeDevice) &&
           Resolve(lib, "ftdi_read_data", api.readData) &&
           Resolve(lib, "ftdi_write_data", api.writeData) &&
           Resolve(lib, "ftdi_tcioflush", api.flushBoth) &&
           Resolve(lib, "ftdi_tciflush", api.flushIn) &&
           Resolve(lib, "ftdi_tcoflush", api.flushOut) &&
           Resolve(lib, "ftdi_read_data_set_chunksize", api.readChunkSize) &&
           Resolve(lib, "ftdi_write_data_set_chunksize", api.writeChunkSize) &&
           Resolve(lib, "ftdi_usb_reset", api.reset);
}

class CFtdiDriver : public CUsbDriver {
  public:
    explicit CFtdiDriver(const char* library) : libraryName(library) {}
    // The library stays loaded until the process ends: ports may still close devices late.
    ~CFtdiDriver() override = default;

    int OpenByIndex(int index, void** device) override;
    int Close(void* device) override;
    int SetTimeouts(void* device, uint32_t readMs, uint32_t writeMs) override;
    int Read(void* device, uint8_t* buffer, uint32_t count, uint32_t* got) override;
    int Write(void* device, const uint8_t* buffer, uint32_t count, uint32_t* put) override;
    int Purge(void* device, uint32_t mask) override;
    int GetQueueStatus(void* device, uint32_t* waiting) override;
    int SetUsbParameters(void* device, uint32_t inSize, uint32_t outSize) override;
    int ResetDevice(void* device) override;

  private:
    bool Load();
    int OpenNth(ftdi_context* context, int index);
    int TakeAhead(FtdiDevice& d, uint8_t* buffer, int count);

    const char* libraryName;
    bool tried = false;
    bool loaded = false;
    FtdiApi api{};
};

bool CFtdiDriver::Load() {
    if (tried) return loaded;
    tried = true;
    void* lib = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return false;
    if (!ResolveAll(lib, api)) {
        dlclose(lib);
        api = FtdiApi{};
        return false;
    }
    loaded = true;
    return true;
}

// Opens the index-th device of libftdi's default vendor and product list (vendor 0, product 0)
// that is free. libftdi is told never to unbind the kernel's serial driver: a device that driver
// holds is someone's /dev/ttyUSB* (the serial step has tried it already) and is passed over, so
// every device stays as it was found.
int CFtdiDriver::OpenNth(ftdi_context* context, int index) {
    context->module_detach_mode = DONT_DETACH_SIO_MODULE;
    ftdi_device_list* list = nullptr;
    const int found = api.findAll(context, &list, 0, 0);
    int status = kFailed;
    int free = 0;
    int tried = 0;
    for (ftdi_device_list* item = list; item != nullptr && tried < found; item = item->next) {
        ++tried;
        if (api.openDevice(context, item->dev) != 0) continue;
        if (free++ == index) {
            status = kOk;
            break;
        }
        api.closeDevice(context);
    }
    if (list != nullptr) api.listFree(&list);
    return status;
}

int CFtdiDriver::OpenByIndex(int index, void** device) {
    if (device == nullptr || index < 0 || !Load()) return kFailed;
    ftdi_context* context = api.newContext();
    if (context == nullptr) return kFailed;
    FtdiDevice* d = nullptr;
    if (OpenNth(context, index) != kOk || (d = new (std::nothrow) FtdiDevice) == nullptr) {
        api.freeContext(context);  // also closes a device that did open
        return kFailed;
    }
    // Until the first read sets them, transfers wait no longer than a write may.
    context->usb_read_timeout = UsbTimeout(kMaxWriteWaitMs);
    context->usb_write_timeout = UsbTimeout(kMaxWriteWaitMs);
    d->context = context;
    *device = d;
    return kOk;
}

// libftdi lets go of the device handle in every close it makes, also one whose release failed
// because the device was unplugged: that device is closed and gone. Only a close that left the
// handle in place is a refusal.
int CFtdiDriver::Close(void* device) {
    auto* d = static_cast<FtdiDevice*>(device);
    if (d == nullptr || !loaded) return kFailed;
    const int closed = api.closeDevice(d->context);
    if (closed != 0 && d->context->usb_dev != nullptr) return kFailed;
    api.freeContext(d->context);
    delete d;
    return closed == 0 ? kOk : kUsbDeviceGone;
}

// The read time-out bounds Read below, and libftdi's own USB read time-out is set to what is
// left of it before each transfer, so no transfer outlasts the caller's time-out. A write waits
// at most the write time-out, never more than kMaxWriteWaitMs.
int CFtdiDriver::SetTimeouts(void* device, uint32_t readMs, uint32_t writeMs) {
    auto* d = static_cast<FtdiDevice*>(device);
    if (d == nullptr || !loaded) return kFailed;
    d->readMs = readMs;
    d->writeMs = writeMs;
    d->context->usb_read_timeout = UsbTimeout(readMs);
    d->context->usb_write_timeout = UsbTimeout(std::min(writeMs, kMaxWriteWaitMs));
    return kOk;
}

int CFtdiDriver::TakeAhead(FtdiDevice& d, uint8_t* buffer, int count) {
    int n = std::min(count, d.aheadCount);
    std::memcpy(buffer, d.ahead, static_cast<size_t>(n));
    std::memmove(d.ahead, d.ahead + n, static_cast<size_t>(d.aheadCount - n));
    d.aheadCount -= n;
    return n;
}

// libftdi's read returns what is buffered at once, so it is repeated until `count` bytes came or
// the read time-out passed.
int CFtdiDriver::Read(void* device, uint8_t* buffer, uint32_t count, uint32_t* got) {
    auto* d = static_cast<FtdiDevice*>(device);
    if (got != nullptr) *got = 0;
    if (d == nullptr || buffer == nullptr || got == nullptr || !loaded) return kFailed;
    const int want = static_cast<int>(std::min<uint32_t>(count, INT_MAX));
    const auto deadline = Clock::now() + std::chrono::milliseconds(d->readMs);
    int have = TakeAhead(*d, buffer, want);
    int status = kOk;
    while (have < want) {
        d->context->usb_read_timeout = UsbTimeout(static_cast<uint32_t>(LeftMs(deadline)));
        int n = api.readData(d->context, buffer + have, want - have);
        if (n < 0) {
            status = kFailed;
            break;
        }
        have += n;
        if (have == want || Clock::now() >= deadline) break;
        if (n == 0) {
            std::this_thread::sleep_for(
                std::min<Clock::duration>(kEmptyReadPause, deadline - Clock::now()));
        }
    }
    *got = static_cast<uint32_t>(have);
    return status;
}

int CFtdiDriver::Write(void* device, const uint8_t* buffer, uint32_t count, uint32_t* put) {
    auto* d = static_cast<FtdiDevice*>(device);
    if (put != nullptr) *put = 0;
    if (d == nullptr || buffer == nullptr || put == nullptr || !loaded) return kFailed;
    int n = api.writeData(d->context, buffer, static_cast<int>(std::min<uint32_t>(count, INT_MAX)));
    if (n < 0) return kFailed;
    *put = static_cast<uint32_t>(n);
    return kOk;
}

int CFtdiDriver::Purge(void* device, uint32_t mask) {
    auto* d = static_cast<FtdiDevice*>(device);
    if (d == nullptr || !loaded || (mask & 3u) == 0) return kFailed;
    int r = 0;
    if ((mask & 3u) == 3u) {
        r = api.flushBoth(d->context);
    } else {
        r = (mask & 1u) != 0 ? api.flushIn(d->context) : api.flushOut(d->context);
    }
    if ((mask & 1u) != 0) d->aheadCount = 0;
    return r == 0 ? kOk : kFailed;
}

// libftdi has no count of bytes waiting in the chip; what is known to wait is what one read
// returns now, kept aside for the next Read.
int CFtdiDriver::GetQueueStatus(void* device, uint32_t* waiting) {
    auto* d = static_cast<FtdiDevice*>(device);
    if (waiting != nullptr) *waiting = 0;
    if (d == nullptr || waiting == nullptr || !loaded) return kFailed;
    int room = kLookAheadSize - d->aheadCount;
    int n = room > 0 ? api.readData(d->context, d->ahead + d->aheadCount, room) : 0;
    if (n > 0) d->aheadCount += n;
    *waiting = static_cast<uint32_t>(d->aheadCount);
    return n < 0 ? kFailed : kOk;
}

// The transfer sizes become libftdi's read and write chunk sizes; 0 keeps the current one.
int CFtdiDriver::SetUsbParameters(void* device, uint32_t inSize, uint32_t outSize) {
    auto* d = static_cast<FtdiDevice*>(device);
    if (d == nullptr || !loaded) return kFailed;
    int r = 0;
    if (inSize != 0) r |= api.readChunkSize(d->context, std::min(inSize, kMaxChunkSize));
    if (outSize != 0) r |= api.writeChunkSize(d->context, std::min(outSize, kMaxChunkSize));
    return r == 0 ? kOk : kFailed;
}

int CFtdiDriver::ResetDevice(void* device) {
    auto* d = static_cast<FtdiDevice*>(device);
    if (d == nullptr || !loaded) return kFailed;
    d->aheadCount = 0;
    return api.reset(d->context) == 0 ? kOk : kFailed;
}

}  // namespace

std::unique_ptr<CUsbDriver> MakeFtdiDriver(const char* library) {
    return std::make_unique<CFtdiDriver>(library);
}

CUsbDriver& PlatformUsbDriver() {
    static CFtdiDriver driver(kFtdiLibrary);
    return driver;
}

}  // namespace quil
