// The byte trace: what a probe and a sheet read write to it, and that it appends.
#include "protocol/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "api/reader.h"
#include "protocol/commands.h"
#include "protocol/exchange.h"
#include "sim/sheet_frame.h"
#include "support/fake_port.h"

namespace quil {
namespace {

using Bytes = std::vector<uint8_t>;

std::string TempPath(const char* suffix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "quil_trace_" + info->name() + suffix;
}

// Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
// string, so a missing trace shows up as a failed comparison.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// The trace's lines without their time stamps, which are checked for their form here.
std::vector<std::string> Lines(const std::string& path) {
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z )");
    std::vector<std::string> lines;
    std::istringstream in(Slurp(path));
    for (std::string line; std::getline(in, line);) {
        // A line without a valid stamp fails the test here but is still added unchanged, so the
        // caller's comparison shows it too.
        EXPECT_TRUE(std::regex_search(line, stamp)) << line;
        lines.push_back(std::regex_replace(line, stamp, ""));
    }
    return lines;
}

class TraceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = TempPath(".log");
        // StartTrace appends, so lines left by an earlier run would break the exact comparisons.
        std::remove(path.c_str());
        fake.Open();
    }
    void TearDown() override {
        // The trace is stopped before its file is removed. A test may already have stopped it, so
        // StopTrace has to bear a second call.
        StopTrace();
        std::remove(path.c_str());
    }

    std::string path;
    test::FakePort fake;
};

TEST_F(TraceTest, ProbeAnsweredAndSilent) {
    ASSERT_TRUE(StartTrace(path.c_str()));
    const uint8_t* probe = proto::SlotOf(proto::kProbe).bytes;
    uint8_t reply[2];
    int32_t error = 0;
    fake.Reply({0xFB, 0x04});
    // The && skips the receive when the send fails, so each pair stands for one whole exchange.
    EXPECT_TRUE(SendRequest(&fake, error, probe, 2, false) &&
                ReceiveReply(&fake, error, proto::kProbe, reply, 2, 50));
    fake.Silence();
    EXPECT_FALSE(SendRequest(&fake, error, probe, 2, false) &&
                 ReceiveReply(&fake, error, proto::kProbe, reply, 2, 50));
    // The trace is still running when it is read, so every line must have reached the file by now.
    // The answered probe leaves only its two transfer lines; the silent one adds a "=" line with
    // the error.
    EXPECT_EQ(Lines(path), (std::vector<std::string>{
                               "> 0x04 probe: FA 04 (2 of 2 bytes sent)",
                               "< 0x04 probe: FB 04 (2 of 2 bytes within 50 ms)",
                               "> 0x04 probe: FA 04 (2 of 2 bytes sent)",
                               "< 0x04 probe: (0 of 2 bytes within 50 ms)",
                               "= 0x04 probe: failed, error 8",
                           }));
}

TEST_F(TraceTest, SheetReadWithItsStatusAndFrame) {
    auto reader = std::make_unique<CReader>();
    // The port and its handle are set directly, so the reader makes no open call of its own. The
    // fixture owns the fake.
    reader->port = &fake;
    reader->portHandle = fake.Handle();
    sim::Raster r(40, 48);
    // One pixel differs from the rest, so the frame is not made from a uniform raster.
    r.At(5, 3) = 9;
    const Bytes frame = sim::EncodeSheetFrame(r, sim::Raster(4, 4));
    fake.Reply({0xFB, 0x24, 0x00, 0x00});
    // The frame is split after 10 bytes because the reader asks for it in two reads: 10 bytes
    // first, then the remainder. Each read has its own line in the trace.
    fake.Reply(Bytes(frame.begin(), frame.begin() + 10));
    fake.Reply(Bytes(frame.begin() + 10, frame.end()));
    ASSERT_TRUE(StartTrace(path.c_str()));
    ASSERT_TRUE(reader->FetchSheet());
    // The third byte, 0x10, comes back as "error 16". This read ends at the status, so no 0x26
    // line follows it.
    fake.Reply({0xFB, 0x24, 0x10, 0x00});
    EXPECT_FALSE(reader->FetchSheet());
    // Without a port the call still fails in an orderly way and leaves a single result line, with
    // no ">" line before it.
    reader->port = nullptr;
    EXPECT_FALSE(reader->FetchSheet());

    std::string rest;
    for (size_t i = 10; i < frame.size(); ++i) {
        // Each byte takes a space, two hex digits and the terminating null: exactly 4 characters.
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", frame[i]);
        rest += hex;
    }
    char head[64];
    // Ten bytes at 3 characters each, plus the null, need 31 of the 64 characters.
    std::snprintf(head, sizeof head, " %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X", frame[0],
                  frame[1], frame[2], frame[3], frame[4], frame[5], frame[6], frame[7], frame[8],
                  frame[9]);
    // The second read's length follows from the encoded frame, so the expected line stays right if
    // the raster changes the frame's size.
    const std::string n = std::to_string(frame.size() - 10);
    EXPECT_EQ(Lines(path),
              (std::vector<std::string>{
                  "> 0x24 start read: FA 24 (2 of 2 bytes sent)",
                  "< 0x24 start read: FB 24 00 00 (4 of 4 bytes within 3000 ms)",
                  "= 0x24 start read: ok, error 0", "> 0x26 sheet data: FA 26 (2 of 2 bytes sent)",
                  "< 0x26 sheet data:" + std::string(head) + " (10 of 10 bytes within 2000 ms)",
                  "< 0x26 sheet data:" + rest + " (" + n + " of " + n + " bytes within 333 ms)",
                  "> 0x24 start read: FA 24 (2 of 2 bytes sent)",
                  "< 0x24 start read: FB 24 10 00 (4 of 4 bytes within 3000 ms)",
                  "= 0x24 start read: failed, error 16",
                  "= 0x24 start read: failed, error 8",  // no port in use: nothing sent
              }));
}

TEST_F(TraceTest, AppendsToWhatTheFileHolds) {
    std::ofstream(path, std::ios::binary) << "earlier\n";
    ASSERT_TRUE(StartTrace(path.c_str()));
    int32_t error = 0;
    SendRequest(&fake, error, proto::SlotOf(proto::kClear).bytes, 2);
    // Stopping first means the file is read after the trace has ended; TearDown then stops it
    // again.
    StopTrace();
    const std::string text = Slurp(path);
    // rfind with position 0 can match only at the start, so this checks that the earlier text is
    // still the file's beginning.
    EXPECT_EQ(text.rfind("earlier\n", 0), 0u);
    // A time stamp stands before the ">", so the line is searched for instead of compared whole.
    EXPECT_NE(text.find("> 0x23 clear: FA 23 (2 of 2 bytes sent)\n"), std::string::npos);
}

}  // namespace
}  // namespace quil
