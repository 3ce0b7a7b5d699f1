// The line after a failed exchange: a late reply is let pass before the next request, a
// success costs nothing, and every wait is bounded. Also the payload's overall deadline.
#include "protocol/line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "api/reader.h"
#include "protocol/commands.h"
#include "protocol/sheet_transfer.h"
#include "sim/sheet_frame.h"
#include "support/fake_port.h"
#include "support/form_fixture.h"
#include "support/port_pty.h"

namespace quil {
namespace {

using Bytes = std::vector<uint8_t>;
const Bytes kStatusOk = {0xFB, 0x24, 0x00, 0x00};

class LineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ResetFormSet(reader->formSet);
        reader->port = &fake;
        reader->portHandle = fake.Open();
        test::DefineForm(reader->formSet, 0, 'A', 40, 5, 3);
    }
    void TearDown() override { reader->port = nullptr; }

    static Bytes Frame(int mark) {
        sim::Raster r(40, 48);
        r.At(5, 3) = static_cast<uint8_t>(mark);
        return sim::EncodeSheetFrame(r, sim::Raster(4, 4));
    }
    long WaitedMs() const {
        return std::accumulate(fake.timeouts.begin(), fake.timeouts.end(), 0L);
    }

    test::FakePort fake;
    std::unique_ptr<CReader> reader = std::make_unique<CReader>();
};

// The reader answered the status with two bytes, then sent the whole reply late. The next
// read must see the reader's fresh status (16, no sheet), not the late one nor a mix of both.
TEST_F(LineTest, LateStatusBehindATruncatedOneIsNeverTaken) {
    fake.Reply({0xFB, 0x24});
    EXPECT_FALSE(reader->ReadSheet());
    EXPECT_EQ(reader->lastError, 8);

    fake.Late({0xFB, 0x24, 0x00, 0x00});
    fake.Reply({0xFB, 0x24, 0x10, 0x00});
    EXPECT_FALSE(reader->ReadSheet());
    EXPECT_EQ(reader->lastError, 16);
    EXPECT_TRUE(fake.late.empty());
}

// The frame of sheet 1 comes after its read gave up; the next read must deliver sheet 2's
// frame or fail, never sheet 1's.
TEST_F(LineTest, LateFrameIsNotTakenByTheNextRead) {
    const Bytes first = Frame(9), second = Frame(12);
    fake.Reply(kStatusOk);
    fake.Reply({});  // the head does not come within its time-out
    EXPECT_FALSE(reader->ReadSheet());
    EXPECT_EQ(reader->lastError, 8);

    fake.Late(first);
    fake.Reply(kStatusOk);
    fake.Reply(second);
    ASSERT_TRUE(reader->ReadSheet()) << reader->lastError;
    EXPECT_EQ(reader->image.CellAt(5, 3), 12);
}

TEST_F(LineTest, ASuccessAddsNoWait) {
    fake.Reply({0xFB, 0x25, 0, 0});
    EXPECT_EQ(reader->ReadingState(), 0);
    fake.timeouts.clear();
    fake.Reply({0xFB, 0x25, 1, 0});
    EXPECT_EQ(reader->ReadingState(), 1);
    EXPECT_EQ(fake.timeouts, (std::vector<int>{proto::kTimeoutShort}));
    EXPECT_EQ(fake.purges, 2);
}

// Nothing comes after the failure: the next exchange waits for the failed read's time-out
// plus its reply's line time, and no longer.
TEST_F(LineTest, SilenceAfterAFailureCostsOneWindow) {
    fake.Reply({});
    EXPECT_EQ(reader->ReadingState(), -1);
    fake.timeouts.clear();
    fake.Reply({0xFB, 0x25, 7, 0});
    EXPECT_EQ(reader->ReadingState(), 7);
    const long window = proto::kTimeoutShort + proto::LineTimeMs(4);
    EXPECT_GE(WaitedMs() - proto::kTimeoutShort, window - 5);  // the clock moved a little
    EXPECT_LE(WaitedMs() - proto::kTimeoutShort, window);
}

// A line that never goes quiet: the settling ends at its bound, and the exchange goes on.
TEST_F(LineTest, ALineThatNeverGoesQuietIsBounded) {
    fake.Reply({0xFB});  // a short reply to start motor
    reader->StartMotor();
    EXPECT_EQ(reader->lastError, 8);
    for (int i = 0; i < 1000; ++i) fake.Late({0x55});
    fake.timeouts.clear();
    reader->StartMotor();
    const long tail = proto::LineTimeMs(2);
    EXPECT_LE(WaitedMs(), proto::kTimeoutLong + 2 * tail + proto::kTimeoutLong);
    EXPECT_EQ(fake.timeouts.back(), proto::kTimeoutLong);
}

TEST_F(LineTest, ANewConnectionForgetsTheFailure) {
    fake.Reply({});
    EXPECT_EQ(reader->ReadingState(), -1);
    EXPECT_TRUE(reader->lineState.unsettled);
    EXPECT_TRUE(reader->ClosePort(reader->portHandle));
    EXPECT_FALSE(reader->lineState.unsettled);
}

// A reader that sends its payload one byte a read: each short read has waited its time-out,
// so the frame is given up once the deadline is spent, with error 8.
TEST_F(LineTest, TricklingPayloadMeetsItsDeadline) {
    const Bytes frame = Frame(9);
    fake.Reply(kStatusOk);
    fake.Reply(Bytes(frame.begin(), frame.begin() + 10));
    for (size_t i = 10; i < frame.size(); ++i) fake.Reply({frame[i]});
    EXPECT_FALSE(reader->ReadSheet());
    EXPECT_EQ(reader->lastError, 8);
    long payloadWait = WaitedMs() - proto::kTimeoutStartRead - proto::kTimeoutLong;
    const int wanted = static_cast<int>(frame.size()) - 10;
    EXPECT_LE(payloadWait, PayloadDeadlineMs(wanted));
    EXPECT_GE(payloadWait, PayloadDeadlineMs(wanted) - proto::kTimeoutShort);
}

// A payload that comes in a few short pieces well inside the deadline still reads.
TEST_F(LineTest, PayloadInPiecesWithinTheDeadlineReads) {
    const Bytes frame = Frame(9);
    fake.Reply(kStatusOk);
    fake.Reply(Bytes(frame.begin(), frame.begin() + 10));
    for (size_t at = 10; at < frame.size(); at += 200)
        fake.Reply(Bytes(frame.begin() + static_cast<long>(at),
                         frame.begin() + static_cast<long>(std::min(at + 200, frame.size()))));
    EXPECT_TRUE(reader->ReadSheet()) << reader->lastError;
}

// A port whose reads each take longer than their time-out, as on a loaded machine, and bring
// one byte: the drain ends at its cap on the clock, not after the cap's worth of time-outs.
class COverrunningPort : public test::FakePort {
  public:
    int DoRead(uint8_t* buffer, int count, int timeoutMs) override {
        ++reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * timeoutMs));
        if (count > 0) buffer[0] = 0x55;
        return count > 0 ? 1 : 0;
    }
    int reads = 0;
};

CLineState FailedJustNow(const CPort& port, int timeoutMs, int longestReply) {
    CLineState s;
    s.port = &port;
    s.unsettled = true;
    s.failedAt = std::chrono::steady_clock::now();
    s.tailMs = proto::LineTimeMs(longestReply);
    s.windowMs = timeoutMs + s.tailMs;
    return s;
}

TEST(Drain, ReadsThatOverrunTheirTimeOutsEndAtTheClocksCap) {
    COverrunningPort port;
    port.Open();
    CLineState s = FailedJustNow(port, 300, 4);
    const long capMs = s.windowMs + s.tailMs;
    Settle(CLine(&port, &s));
    // Counted by time-outs alone it would take capMs / kSettleGapMs reads; each read takes
    // twice its slice, so the clock's cap comes after half of them (fewer under load).
    EXPECT_GE(port.reads, 1);
    EXPECT_LE(port.reads, (capMs / kSettleGapMs + 1) / 2 + 1);
}

// The longest drain there is, on a port that trickles at once: it ends by its counted bound
// and within its reads, without waiting on the clock.
TEST(Drain, TheLongestDrainStaysWithinItsReads) {
    test::FakePort port;
    port.Open();
    for (int i = 0; i < 2 * kSettleMaxReads; ++i) port.Late({0x55});
    CLineState s = FailedJustNow(port, proto::kTimeoutStartRead, 255 * 255);
    const auto start = std::chrono::steady_clock::now();
    Settle(CLine(&port, &s));
    const long capMs = s.windowMs + s.tailMs;
    EXPECT_EQ(static_cast<long>(port.timeouts.size()), (capMs + kSettleGapMs - 1) / kSettleGapMs);
    EXPECT_LE(static_cast<int>(port.timeouts.size()), kSettleMaxReads);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(capMs));
}

// Over a real line: the reply to a failed status read comes late, in two pieces 25 ms apart.
// The drain must let both pass (its quiet gap is longer than a pause inside one reply), so the
// next exchange takes the fresh reply, never the late one's tail.
TEST(DrainOverAPty, ALateReplyInTwoPiecesPassesWhole) {
    test::PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    auto reader = std::make_unique<CReader>();
    const int32_t h = reader->com.OpenWith(pty.slave.c_str(), "115200,n,8,1");
    ASSERT_NE(h, 0);
    reader->port = &reader->com;
    reader->portHandle = h;
    // Reads exactly n bytes from the master within a second.
    auto take = [&pty](size_t n) {
        std::vector<uint8_t> got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
            pollfd p{pty.master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            uint8_t b[16];
            const ssize_t k = ::read(pty.master, b, std::min(sizeof b, n - got.size()));
            if (k > 0) got.insert(got.end(), b, b + k);
        }
        return got;
    };
    const Bytes request = {0xFA, 0x25};
    // A run whose 25 ms pause a loaded machine stretched to 40 ms or more comes too near the
    // quiet gap to prove anything, and is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        ForgetLine(reader->lineState);
        long gapMs = 0;
        std::thread far([&] {
            if (take(2) != request) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(proto::kTimeoutShort + 20));
            pty.Send({0xFB, 0x25});
            const auto first = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            pty.Send({0x00, 0x00});
            gapMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - first)
                                          .count());
            if (take(2) == request) pty.Send({0xFB, 0x25, 0x07, 0x00});
        });
        EXPECT_EQ(reader->ReadingState(), -1);  // nothing within the time-out
        const int32_t state = reader->ReadingState();
        far.join();
        if (gapMs >= 40) continue;
        EXPECT_EQ(state, 7);
        return;
    }
    GTEST_SKIP() << "the machine never kept the two pieces within the quiet gap";
}

}  // namespace
}  // namespace quil
