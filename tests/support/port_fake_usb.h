// A scripted D2XX-style driver for the USB port tests: every call is recorded in order.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "port/usb_driver.h"

namespace quil::test {

// Stands in for the USB driver in memory. Each call appends its name, and in many cases its
// arguments, to one log, so a test can compare the exact order of what the port did. A write that
// begins with a scripted request loads the answer into the input queue, which reads drain, queue
// queries measure and a purge empties. No call waits, so time-outs are logged but have no effect.
class FakeUsbDriver : public CUsbDriver {
  public:
    int OpenByIndex(int index, void** device) override {
        calls.push_back("open " + std::to_string(index));
        // The attempt is logged before this check, so a refused open still shows in the log;
        // *device is then left untouched.
        if (!deviceAttached) return 2;
        *device = &token;
        return 0;
    }
    int Close(void* device) override {
        // OpenByIndex hands out the address of token, so any other handle, null included, is
        // logged as "close ?".
        calls.push_back(device == &token ? "close" : "close ?");
        return closeStatus;
    }
    int SetTimeouts(void*, uint32_t readMs, uint32_t writeMs) override {
        calls.push_back("timeouts " + std::to_string(readMs) + " " + std::to_string(writeMs));
        return 0;
    }
    int Read(void*, uint8_t* buffer, uint32_t count, uint32_t* got) override {
        calls.push_back("read " + std::to_string(count));
        uint32_t n = 0;
        while (n < count && !input.empty()) {
            buffer[n++] = input.front();
            input.pop_front();
        }
        *got = n;
        return 0;
    }
    int Write(void*, const uint8_t* buffer, uint32_t count, uint32_t* put) override {
        calls.push_back("write " + std::to_string(count));
        written.insert(written.end(), buffer, buffer + count);
        // Both bytes must come in one call: a request split into single-byte writes is recorded
        // but gets no answer.
        if (count >= 2 && buffer[0] == 0xFA) {
            auto it = replies.find(buffer[1]);
            if (it != replies.end())
                input.insert(input.end(), it->second.begin(), it->second.end());
        }
        *put = count;
        return 0;
    }
    int Purge(void*, uint32_t mask) override {
        calls.push_back("purge " + std::to_string(mask));
        input.clear();
        return 0;
    }
    int GetQueueStatus(void*, uint32_t* waiting) override {
        calls.push_back("queue");
        *waiting = static_cast<uint32_t>(input.size());
        return 0;
    }
    int SetUsbParameters(void*, uint32_t inSize, uint32_t outSize) override {
        calls.push_back("sizes " + std::to_string(inSize) + " " + std::to_string(outSize));
        return 0;
    }
    int ResetDevice(void*) override {
        calls.push_back("reset");
        return resetStatus;
    }

    bool deviceAttached = true;
    int closeStatus = 0;
    int resetStatus = 0;
    int token = 0;
    std::deque<uint8_t> input;
    // What a request FA code puts into the input (a reader behind the chip).
    std::map<uint8_t, std::vector<uint8_t>> replies;
    std::vector<uint8_t> written;
    std::vector<std::string> calls;
};

}  // namespace quil::test
