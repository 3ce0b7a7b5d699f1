// The command exchange and the single-frame commands of the reader object, over a scripted port.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "api/reader.h"
#include "protocol/commands.h"
#include "support/fake_port.h"

namespace quil {
namespace {

using Bytes = std::vector<uint8_t>;

// The reader works on a port that the fixture owns. TearDown drops the pointer before the members
// are destroyed, and a test that closes the port or sets it to null itself does no harm to that
// step.
class ExchangeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reader = std::make_unique<CReader>();
        fake.Open();
        reader->port = &fake;
        reader->portHandle = fake.Handle();
    }
    void TearDown() override { reader->port = nullptr; }

    test::FakePort fake;
    std::unique_ptr<CReader> reader;
};

TEST_F(ExchangeTest, StartMotorAcknowledgedLeavesErrorCode) {
    // A value other than 0 or 8 shows both that success sets no error and that it does not clear
    // an earlier one.
    reader->lastError = 5;
    fake.Reply({0xFB, 0x01});
    reader->StartMotor();
    EXPECT_EQ(reader->lastError, 5);
    EXPECT_EQ(fake.Written(), (Bytes{0xFA, 0x01}));
    EXPECT_EQ(fake.timeouts, (std::vector<int>{2000}));
    EXPECT_EQ(fake.purges, 1);
}

TEST_F(ExchangeTest, WrongOrMissingReplySetsCommunicationError) {
    // The replies are a wrong command code, silence, a reply cut after one byte, and the right
    // code behind the request's lead byte 0xFA instead of 0xFB.
    const struct { Bytes reply; } cases[] = {{{0xFB, 0x02}}, {{}}, {{0xFB}}, {{0xFA, 0x01}}};
    for (const auto& c : cases) {
        // Without this reset the 8 from the previous case would let the next one pass unearned.
        reader->lastError = 0;
        fake.Reply(c.reply);
        reader->StartMotor();
        EXPECT_EQ(reader->lastError, 8);
    }
}

TEST_F(ExchangeTest, ShortWriteFailsWithoutReading) {
    fake.writeShort = 1;
    EXPECT_FALSE(reader->PassSheet());
    EXPECT_EQ(reader->lastError, 8);
    EXPECT_TRUE(fake.reads.empty());
}

// No reply is scripted, so each command runs into silence; the test looks only at the bytes sent
// and the wait asked for. A single entry in the time-outs also shows that the command is not
// retried.
TEST_F(ExchangeTest, CommandTimeouts) {
    const struct {
        void (*run)(CReader&);
        Bytes request;
        int timeout;
    } cases[] = {
        {[](CReader& r) { r.StopMotor(); }, {0xFA, 0x02}, 2000},
        {[](CReader& r) { r.PassSheet(); }, {0xFA, 0x03}, 2000},
        {[](CReader& r) { r.Action05(); }, {0xFA, 0x05}, 2000},
        {[](CReader& r) { r.ClearExchange(); }, {0xFA, 0x23}, 333},
        {[](CReader& r) { r.ReadingState(); }, {0xFA, 0x25}, 333},
        {[](CReader& r) { r.StopRead(); }, {0xFA, 0x27}, 333},
        {[](CReader& r) {
             int32_t n;
             r.ItemCountExchange(n);
         },
         {0xFA, 0x4E},
         333},
    };
    for (const auto& c : cases) {
        // The fake port keeps adding to its records, so they are emptied before each case.
        fake.writes.clear();
        fake.timeouts.clear();
        ForgetLine(reader->lineState);  // each case starts on a quiet line
        c.run(*reader);
        EXPECT_EQ(fake.Written(), c.request);
        EXPECT_EQ(fake.timeouts, (std::vector<int>{c.timeout}));
    }
}

TEST_F(ExchangeTest, ReadingStatePassesValueThrough) {
    // The reply carries an unsigned 16-bit value. FF FF must come out as 65535, because -1 is what
    // a failed exchange returns, as the third reply shows.
    fake.Reply({0xFB, 0x25, 0xFF, 0xFF});
    EXPECT_EQ(reader->ReadingState(), 65535);
    fake.Reply({0xFB, 0x25, 0x34, 0x12});  // low byte first
    EXPECT_EQ(reader->ReadingState(), 0x1234);
    fake.Reply({0xFB, 0x24, 0x00, 0x00});
    EXPECT_EQ(reader->ReadingState(), -1);
    EXPECT_EQ(reader->lastError, 8);
}

// Unlike PassSheet, which gives up after a short write without reading, StopRead records the error
// and still reads once.
TEST_F(ExchangeTest, StopReadKeepsGoingAfterAFailedWrite) {
    fake.writeShort = 1;
    fake.Reply({0xFB, 0x27});
    reader->lastError = 0;
    reader->StopRead();
    EXPECT_EQ(reader->lastError, 8);
    EXPECT_EQ(fake.reads.size(), 1u);  // it still waited for the reply
}

TEST_F(ExchangeTest, StopReadOnSilenceWaitsOnce) {
    reader->StopRead();
    EXPECT_EQ(reader->lastError, 8);
    EXPECT_EQ(fake.timeouts, (std::vector<int>{333}));
}

TEST_F(ExchangeTest, ItemCountStoresN) {
    int32_t n = -1;
    fake.Reply({0xFB, 0x4E, 0x30, 0x00});
    EXPECT_TRUE(reader->ItemCountExchange(n));
    EXPECT_EQ(n, 48);
    EXPECT_EQ(reader->itemCount, 48);
    // Three of the four reply bytes arrive. The exchange fails and must leave both the caller's n
    // and the stored itemCount at the 48 of the good reply.
    fake.Reply({0xFB, 0x4E, 0x01});
    EXPECT_FALSE(reader->ItemCountExchange(n));
    EXPECT_EQ(n, 48);
    EXPECT_EQ(reader->itemCount, 48);
}

TEST_F(ExchangeTest, StaleBytesAreDiscardedByThePurge) {
    // Were this byte left in the input, the reader would see FB FB 03 and take the reply for a
    // wrong one.
    fake.Stale({0xFB});
    fake.Reply({0xFB, 0x03});
    EXPECT_TRUE(reader->PassSheet());
}

TEST_F(ExchangeTest, WithoutPortNothingIsSent) {
    reader->port = nullptr;
    reader->lastError = 3;
    // This call has to come before StartMotor, which overwrites the 3 with 8.
    EXPECT_FALSE(reader->ClearExchange());
    EXPECT_EQ(reader->lastError, 3);  // the clear exchange alone leaves the code
    reader->StartMotor();
    EXPECT_EQ(reader->lastError, 8);
    EXPECT_EQ(reader->ReadingState(), -1);
    EXPECT_TRUE(fake.writes.empty());
}

TEST_F(ExchangeTest, CloseLeavesCommunicationError) {
    // A handle that is not the reader's own is refused and the port stays open, or the next call
    // could not succeed. Once closed, the port pointer is null and a further close returns false.
    EXPECT_FALSE(reader->ClosePort(reader->portHandle + 1));
    EXPECT_TRUE(reader->ClosePort(reader->portHandle));
    EXPECT_EQ(reader->lastError, 8);
    EXPECT_EQ(reader->port, nullptr);
    EXPECT_FALSE(reader->ClosePort(0));
}

}  // namespace
}  // namespace quil

namespace quil {
namespace {

// Each exchange sends the request the command table gives and asks for the reply with the
// table's length and time-out: the table and the exchanges cannot drift apart.
TEST_F(ExchangeTest, EveryExchangeIsAsTheCommandTableSays) {
    // Static storage lets the lambdas use the buffer without capturing it; a lambda with a capture
    // would not convert to the plain function pointer in the table.
    static uint8_t buffer[256];
    // Codes reached through SysCmd are listed with its own command number, which differs from the
    // byte on the wire: SysCmd(5) sends 0x43.
    const struct {
        uint8_t code;
        void (*run)(CReader&);
    } cases[] = {
        {0x01, [](CReader& r) { r.StartMotor(); }},
        {0x02, [](CReader& r) { r.StopMotor(); }},
        {0x03, [](CReader& r) { r.PassSheet(); }},
        {0x05, [](CReader& r) { r.Action05(); }},
        {0x21, [](CReader& r) { r.DownloadForm(); }},
        {0x23, [](CReader& r) { r.ClearExchange(); }},
        {0x25, [](CReader& r) { r.ReadingState(); }},
        {0x27, [](CReader& r) { r.StopRead(); }},
        {0x48, [](CReader& r) { r.ReadSerial(reinterpret_cast<char*>(buffer)); }},
        {0x4A, [](CReader& r) { r.ReadTotal(); }},
        {0x4E,
         [](CReader& r) {
             int32_t n;
             r.ItemCountExchange(n);
         }},
        {0x4F, [](CReader& r) { r.WriteSerial(buffer); }},
        {0x52, [](CReader& r) { r.ReadUserBlock(buffer); }},
        {0x54, [](CReader& r) { r.ReadVersion(reinterpret_cast<char*>(buffer)); }},
        {0x43, [](CReader& r) { r.SysCmd(5, buffer); }},
        {0x45, [](CReader& r) { r.SysCmd(7, buffer); }},
        {0x46, [](CReader& r) { r.SysCmd(8, buffer); }},
        {0x47, [](CReader& r) { r.SysCmd(9, buffer); }},
        {0x4B, [](CReader& r) { r.SysCmd(14, buffer); }},
        {0x4C, [](CReader& r) { r.SysCmd(15, buffer); }},
        {0x4D, [](CReader& r) { r.SysCmd(16, buffer); }},
        {0x53, [](CReader& r) { r.SysCmd(21, buffer); }},
    };
    for (const auto& c : cases) {
        const proto::CCommand* command = proto::FindCommand(c.code);
        ASSERT_NE(command, nullptr) << int(c.code);
        fake.writes.clear();
        fake.reads.clear();
        fake.timeouts.clear();
        ForgetLine(reader->lineState);
        // With no answer coming, only the first read and its time-out are compared with the table;
        // whatever a command does after that is left open.
        fake.Silence();
        c.run(*reader);
        const Bytes sent = fake.Written();
        // The asserts on the length and on the reads stop the test before an element that may not
        // exist is indexed.
        ASSERT_EQ(static_cast<int>(sent.size()), command->requestLength) << command->name;
        EXPECT_EQ(sent[1], c.code) << command->name;
        ASSERT_FALSE(fake.reads.empty()) << command->name;
        EXPECT_EQ(fake.reads[0], command->replyLength) << command->name;
        EXPECT_EQ(fake.timeouts[0], command->timeoutMs) << command->name;
    }
}

}  // namespace
}  // namespace quil
