// The command-string interface over a scripted reader.
#include "api/omr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_port.h"

namespace quil {
namespace {

using Bytes = std::vector<uint8_t>;

// The reader and the state hold the same handle of one opened fake port, so a command goes
// straight to the scripted replies. These must be queued before the command; without one the
// device is silent. The fake is declared first and so is destroyed last, and TearDown detaches the
// reader from it.
class OmrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reader = std::make_unique<CReader>();
        state = std::make_unique<COmrState>();
        state->connectedHandle = fake.Open();
        reader->port = &fake;
        reader->portHandle = fake.Handle();
    }
    void TearDown() override { reader->port = nullptr; }

    std::string Fetch() {
        char buffer[kReplyBufferSize];
        EXPECT_EQ(OmrFetch(*reader, *state, buffer), 0);
        return buffer;
    }

    test::FakePort fake;
    std::unique_ptr<CReader> reader;
    std::unique_ptr<COmrState> state;
};

TEST_F(OmrTest, EmptyCommandRepliesOk) {
    char command[4] = "";
    EXPECT_EQ(OmrCommand(*reader, *state, command), 0);
    EXPECT_EQ(Fetch(), "OK");
    EXPECT_EQ(Fetch(), "");  // a second fetch gives an empty text
}

TEST_F(OmrTest, StopMotorKeepsTheReply) {
    char empty[4] = "";
    // Puts OK into the reply first; the stop command has to leave it there, unlike the clear
    // command further down.
    OmrCommand(*reader, *state, empty);
    char command[] = "-/";
    fake.Reply({0xFB, 0x02});
    EXPECT_EQ(OmrCommand(*reader, *state, command), 0);
    EXPECT_EQ(fake.Written(), (Bytes{0xFA, 0x02}));
    EXPECT_EQ(Fetch(), "OK");
}

TEST_F(OmrTest, StopMotorFailureShowsOnlyInTheErrorCode) {
    // Nothing is scripted, so the answer is missing. The return value is 0 all the same, and only
    // lastError tells the caller.
    char command[] = "-/";
    EXPECT_EQ(OmrCommand(*reader, *state, command), 0);
    EXPECT_EQ(reader->lastError, 8);
}

TEST_F(OmrTest, ClearEmptiesTheReplyAndSendsTheClearExchange) {
    char empty[4] = "";
    OmrCommand(*reader, *state, empty);
    char command[] = "B/";
    fake.Reply({0xFB, 0x23});
    EXPECT_EQ(OmrCommand(*reader, *state, command), 0);
    EXPECT_EQ(fake.Written(), (Bytes{0xFA, 0x23}));
    EXPECT_EQ(Fetch(), "");
}

TEST_F(OmrTest, QuotedFormLineIsRefused) {
    reader->formSet.error = 0;
    // The return value is 0 although the line is refused, so the test looks at the effects: no
    // swap entered, nothing sent.
    char command[] = "\"X A B/\"";
    EXPECT_EQ(OmrCommand(*reader, *state, command), 0);
    EXPECT_EQ(reader->formSet.swaps[0].from, 0);
    EXPECT_TRUE(fake.writes.empty());
}

TEST_F(OmrTest, OverlongFormLineCommandAddsNothing) {
    std::string line = "X A B/" + std::string(300, ' ');
    std::vector<char> command(line.begin(), line.end());
    command.push_back('\0');
    EXPECT_EQ(OmrCommand(*reader, *state, command.data()), 0);
    EXPECT_EQ(reader->formSet.swaps[0].from, 0);
}

TEST_F(OmrTest, LoadWithoutNameFailsAndClearsNothing) {
    // The number 01 goes back twice, into the command string itself and into the reply, which is
    // why commands are writable arrays and not literals.
    char command[] = "S /  ";
    EXPECT_EQ(OmrCommand(*reader, *state, command), -1);
    EXPECT_STREQ(command, "01");
    EXPECT_EQ(Fetch(), "01");
    EXPECT_TRUE(fake.writes.empty());
}

TEST_F(OmrTest, LoadWithOverlongNameFails) {
    std::string text = "S " + std::string(300, 'a');
    std::vector<char> command(text.begin(), text.end());
    command.push_back('\0');
    EXPECT_EQ(OmrCommand(*reader, *state, command.data()), -1);
    EXPECT_STREQ(command.data(), "01");
}

// A file that cannot be opened: the reply says 21, nothing is cleared and nothing is sent.
TEST_F(OmrTest, LoadOfAFileThatCannotBeOpenedClearsNothing) {
    char command[] = "S /nonexistent/quil/form.txt/";
    EXPECT_EQ(OmrCommand(*reader, *state, command), -1);
    EXPECT_STREQ(command, "21");
    EXPECT_EQ(Fetch(), "21");
    EXPECT_EQ(reader->lastError, 21);
    EXPECT_TRUE(fake.writes.empty());
}

// After a failed read the command string holds the whole reply, as the reply buffer does; the
// caller gives it room for the number (the strings here are exactly that long, on the heap,
// so a byte more shows under the address sanitizer).
TEST_F(OmrTest, FailedReadEchoIsTheWholeReply) {
    reader->formSet.Form(0, 0).defined = 1;
    // The status has its low byte first, and both bytes count as signed: 0x85 is -123 and 0x80 is
    // -128, so the last case is -128 * 256 - 123 = -32891, a value below the range of 16 bits.
    const struct {
        const char* command;
        Bytes status;
        const char* reply;
    } cases[] = {
        {"R/", {0xFB, 0x24, 0x64, 0x00}, "100"},
        {"R/", {0xFB, 0x24, 0x00, 0x01}, "256"},
        {"/", {0xFB, 0x24, 0x10, 0x00}, "16"},
        {"R/", {0xFB, 0x24, 0x85, 0x80}, "-32891"},
    };
    for (const auto& c : cases) {
        // Room for the longer of command and reply plus the terminator: 4 bytes for R/ and 100.
        // The array starts as zeros, so the copy below can leave the terminator out.
        const size_t size = std::max(std::strlen(c.command), std::strlen(c.reply)) + 1;
        std::unique_ptr<char[]> command(new char[size]());
        std::memcpy(command.get(), c.command, std::strlen(c.command));
        fake.Reply(c.status);
        EXPECT_EQ(OmrCommand(*reader, *state, command.get()), -1);
        EXPECT_STREQ(command.get(), c.reply);
        EXPECT_EQ(Fetch(), c.reply);
    }
}

// The shortest commands in exactly the three bytes a reply needs.
TEST_F(OmrTest, ShortCommandsInThreeBytes) {
    // A read without a defined form fails before it asks the reader anything, and the scripted
    // status would not be used.
    reader->formSet.Form(0, 0).defined = 1;
    std::unique_ptr<char[]> read(new char[3]{'/', 0, 0});
    fake.Reply({0xFB, 0x24, 0x08, 0x00});
    EXPECT_EQ(OmrCommand(*reader, *state, read.get()), -1);
    EXPECT_STREQ(read.get(), "08");
    std::unique_ptr<char[]> load(new char[3]{'S', 0, 0});
    EXPECT_EQ(OmrCommand(*reader, *state, load.get()), -1);
    EXPECT_STREQ(load.get(), "01");
}

TEST_F(OmrTest, VersionWithoutSerialAnswerGivesEights) {
    char buffer[17];
    EXPECT_EQ(OmrVersion(*reader, *state, buffer), 0);
    EXPECT_STREQ(buffer, "88888888");
}

TEST_F(OmrTest, PiecePastTheTextIsEmpty) {
    char command[] = "009";
    EXPECT_EQ(OmrCommand(*reader, *state, command), 0);
    EXPECT_EQ(Fetch(), "");
}

// Needs a reader without a port, so it does not use the fixture; the variable names a path that
// does not exist. With a port, the same stop command returns 0 even when it fails. The checks are
// EXPECTs, which go on after a failure, so unsetenv is reached and the setting does not leak into
// later tests.
TEST(OmrNoReader, EverythingFailsAndTheReplyHoldsEight) {
    setenv("QUIL_SERIAL_PORTS", "/nonexistent/quil-port", 1);
    auto reader = std::make_unique<CReader>();
    auto state = std::make_unique<COmrState>();
    char command[8] = "-/";
    EXPECT_EQ(OmrCommand(*reader, *state, command), -1);
    EXPECT_STREQ(state->reply, "08");
    char buffer[kReplyBufferSize] = "untouched";
    EXPECT_EQ(OmrFetch(*reader, *state, buffer), -1);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(OmrVersion(*reader, *state, buffer), -1);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_STREQ(state->reply, "08");
    unsetenv("QUIL_SERIAL_PORTS");
}

}  // namespace
}  // namespace quil
