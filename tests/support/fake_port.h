// A scripted port for tests: replies are queued, every write and every time-out is recorded.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "port/port.h"

namespace quil::test {

class FakePort : public CPort {
  public:
    // One scripted answer to a Read: the bytes it delivers (at most what is asked).
    struct Chunk {
        std::vector<uint8_t> bytes;
    };

    FakePort() { handle = 0; }

    int32_t Open() override {
        handle = nextHandle;
        return handle;
    }
    int DoClose() override {
        handle = 0;
        ++closes;
        return 1;
    }
    int DoPurge() override {
        ++purges;
        if (purgeDropsInput) input.clear();
        requestOut = false;
        return 1;
    }
    int DoRead(uint8_t* buffer, int count, int timeoutMs) override {
        if (recordTraffic) {
            timeouts.push_back(timeoutMs);
            reads.push_back(count);
        }
        int n = 0;
        // Bytes that come late arrive at the next read, whatever it is; a scripted reply
        // answers a request, so a read between a purge and the next request never takes one.
        if (!late.empty()) {
            Chunk c = late.front();
            late.pop_front();
            input.insert(input.end(), c.bytes.begin(), c.bytes.end());
        } else if (!script.empty() && requestOut) {
            Chunk c = script.front();
            script.pop_front();
            input.insert(input.end(), c.bytes.begin(), c.bytes.end());
        }
        while (n < count && !input.empty()) {
            buffer[n++] = input.front();
            input.pop_front();
        }
        return n;
    }
    int DoWrite(const uint8_t* buffer, int count) override {
        const int index = writeCount++;
        requestOut = true;
        if (recordTraffic) writes.emplace_back(buffer, buffer + count);
        if (index == shortWriteIndex) return count - 1;
        if (writeShort > 0) {
            --writeShort;
            return count - 1;
        }
        return count;
    }
    int DoGetInCount() override { return static_cast<int>(input.size()); }

    // Queue the bytes that the next Read receives (in addition to anything left over).
    void Reply(std::vector<uint8_t> bytes) { script.push_back(Chunk{std::move(bytes)}); }
    // Queue a Read that receives nothing.
    void Silence() { script.push_back(Chunk{}); }
    // Bytes that reach the line at the next read, even one made before the next request
    // (the rest of a reply that came too late for its own exchange).
    void Late(std::vector<uint8_t> bytes) { late.push_back(Chunk{std::move(bytes)}); }
    // Bytes already waiting before the next request (a stale reply).
    void Stale(std::vector<uint8_t> bytes) {
        input.insert(input.end(), bytes.begin(), bytes.end());
    }

    // All bytes written, in order.
    std::vector<uint8_t> Written() const {
        std::vector<uint8_t> all;
        for (auto& w : writes) all.insert(all.end(), w.begin(), w.end());
        return all;
    }

    int32_t nextHandle = 77;
    bool purgeDropsInput = true;
    int writeShort = 0;        // the next n writes report one byte fewer
    int shortWriteIndex = -1;  // the write with this index (from 0) reports one byte fewer
    int writeCount = 0;
    // Off: reads and writes are not recorded, so a pre-loaded port allocates nothing.
    bool recordTraffic = true;
    int purges = 0;
    int closes = 0;
    bool requestOut = true;  // a request has gone out since the last purge
    std::deque<Chunk> script;
    std::deque<Chunk> late;
    std::deque<uint8_t> input;
    std::vector<std::vector<uint8_t>> writes;
    std::vector<int> timeouts;
    std::vector<int> reads;
};

}  // namespace quil::test
