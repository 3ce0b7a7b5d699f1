// Fuzz input as a stream of bytes, and the ports that take the reader's replies from it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "port/port.h"
#include "port/usb_driver.h"
#include "protocol/line.h"

namespace quil::fuzz {

// A cursor over the fuzzer's bytes; reads past the end give 0.
class CFuzzInput {
  public:
    CFuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return pos_ >= size_; }
    size_t Left() const { return size_ - pos_; }
    uint8_t Byte() { return Empty() ? 0 : data_[pos_++]; }
    uint16_t Word() {
        uint16_t low = Byte();
        return static_cast<uint16_t>(low | (Byte() << 8));
    }
    size_t Take(uint8_t* out, size_t n) {
        if (n > Left()) n = Left();
        if (n > 0) std::memcpy(out, data_ + pos_, n);
        pos_ += n;
        return n;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Stops the run when an operation would wait without end on a reader that went silent or
// trickles: a well-bounded exchange gives up after a few empty reads and a few seconds of
// time-outs. A read that comes back short has waited its whole time-out on a real port, so
// it counts that time, as an empty one does.
class CWaitBudget {
  public:
    // The settling after a failed exchange makes at most kSettleMaxReads reads (after a
    // raw-rows head that announced 62,000 bytes, a silent reader costs about 150 empty ones:
    // 7.4 s on a real line), then come the exchange's own reads.
    static constexpr int kMaxEmptyReads = kSettleMaxReads + 128;
    static constexpr long kMaxWaitMs = 120000;

    void Start() { emptyReads_ = 0, waitedMs_ = 0; }
    void Note(int got, int count, int timeoutMs) {
        if (timeoutMs < 0) Die("negative time-out");
        emptyReads_ = got == 0 ? emptyReads_ + 1 : 0;
        if (got < count) waitedMs_ += timeoutMs;
        if (emptyReads_ > kMaxEmptyReads) Die("endless read loop on a silent reader");
        if (waitedMs_ > kMaxWaitMs) Die("an operation would wait more than two minutes");
    }

    [[noreturn]] static void Die(const char* why) {
        std::fprintf(stderr, "fuzz: %s\n", why);
        std::abort();
    }

  private:
    int emptyReads_ = 0;
    long waitedMs_ = 0;
};

// Built with QUIL_FUZZ_TRICKLE, an exhausted input is a reader that never goes silent: every
// read brings one byte more, as a reader that trickles its reply a byte at a time.
#ifdef QUIL_FUZZ_TRICKLE
constexpr bool kTrickle = true;
#else
constexpr bool kTrickle = false;
#endif
constexpr uint8_t kTrickleByte = 0x5A;

// One read takes a control byte: below 0x80 it delivers at most that many bytes, from 0x80
// on all bytes asked for; the bytes themselves follow in the input. An exhausted input is a
// reader that stays silent (or trickles, above).
inline int DeliverRead(CFuzzInput& in, CWaitBudget& budget, uint8_t* buffer, int count,
                       int timeoutMs) {
    if (buffer == nullptr || count < 0) CWaitBudget::Die("bad read arguments");
    int got = 0;
    if (!in.Empty() && count > 0) {
        const uint8_t control = in.Byte();
        const int chunk = control < 0x80 ? (control < count ? control : count) : count;
        got = static_cast<int>(in.Take(buffer, static_cast<size_t>(chunk)));
        // Touch every byte the caller said it can take, so a short buffer shows at once.
        for (int i = got; i < count; ++i) {
            volatile uint8_t probe = buffer[i];
            (void)probe;
        }
    } else if (kTrickle && count > 0) {
        buffer[0] = kTrickleByte;
        got = 1;
    }
    budget.Note(got, count, timeoutMs);
    return got;
}

// A port whose incoming bytes come from the fuzzer. Writes always succeed.
class CFuzzPort : public CPort {
  public:
    CFuzzPort(CFuzzInput& in, CWaitBudget& budget) : in_(in), budget_(budget) {}

    int32_t Open() override { return handle = 1; }
    int DoClose() override {
        handle = 0;
        return 1;
    }
    int DoPurge() override { return 1; }
    int DoRead(uint8_t* buffer, int count, int timeoutMs) override {
        return DeliverRead(in_, budget_, buffer, count, timeoutMs);
    }
    int DoWrite(const uint8_t* buffer, int count) override {
        if (buffer == nullptr || count < 0) CWaitBudget::Die("bad write arguments");
        uint8_t sum = 0;
        for (int i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + buffer[i]);
        lastWriteSum = sum;
        return count;
    }
    int DoGetInCount() override { return static_cast<int>(in_.Left()); }

    uint8_t lastWriteSum = 0;

  private:
    CFuzzInput& in_;
    CWaitBudget& budget_;
};

// A USB driver whose device answers from the fuzzer: the reader search reaches it after the
// serial candidates (none in the fuzz process).
class CFuzzUsbDriver : public CUsbDriver {
  public:
    CFuzzUsbDriver(CFuzzInput& in, CWaitBudget& budget) : in_(in), budget_(budget) {}

    int OpenByIndex(int, void** device) override {
        // The first input byte says whether a device is attached.
        if ((in_.Byte() & 1) == 0) return 2;
        *device = &token_;
        return 0;
    }
    int Close(void*) override { return 0; }
    int SetTimeouts(void*, uint32_t readMs, uint32_t) override {
        timeoutMs_ = static_cast<int>(readMs);
        return 0;
    }
    int Read(void*, uint8_t* buffer, uint32_t count, uint32_t* got) override {
        *got = static_cast<uint32_t>(
            DeliverRead(in_, budget_, buffer, static_cast<int>(count), timeoutMs_));
        return 0;
    }
    int Write(void*, const uint8_t*, uint32_t count, uint32_t* put) override {
        *put = count;
        return 0;
    }
    int Purge(void*, uint32_t) override { return 0; }
    int GetQueueStatus(void*, uint32_t* waiting) override {
        *waiting = static_cast<uint32_t>(in_.Left());
        return 0;
    }
    int SetUsbParameters(void*, uint32_t, uint32_t) override { return 0; }
    int ResetDevice(void*) override { return 0; }

  private:
    CFuzzInput& in_;
    CWaitBudget& budget_;
    int timeoutMs_ = 0;
    int token_ = 0;
};

}  // namespace quil::fuzz
