// The service exports against the reader's state: identity, system commands, the total
// counter, and the command-string interface, all through the loaded library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "session.h"

namespace quil::test {
namespace {

using Bytes = std::vector<uint8_t>;

class Service : public Session {};

const char kExam[] = "examples/forms/exam.txt";
const char kExamAnswers[] = "202401357907ABCDDCBA-*BBCCAADD-ACDAB*-ABCDDABCABCDABEABCD-*EDAPFO\0K";
const std::string kAnswers(kExamAnswers, sizeof kExamAnswers - 1);

TEST_F(Service, SerialNumberRoundTripThroughScrambling) {
    char serial[17] = {};
    EXPECT_EQ(api.KQ_GetSerial(serial), 8);
    EXPECT_STREQ(serial, "QS000001");  // the reader's plain default
    char written[9] = "Z7Q1X0K4";
    ASSERT_EQ(api.KQ_SysCmd(18, written), 1);
    EXPECT_EQ(api.KQ_GetLastError(), 0);
    auto stored = line->reader.Serial();
    EXPECT_NE(std::memcmp(stored.data(), written, 8), 0) << "the reader holds it scrambled";
    std::memset(serial, 0x55, sizeof serial);
    EXPECT_EQ(api.KQ_GetSerial(serial), 8);
    EXPECT_STREQ(serial, "Z7Q1X0K4");
    char omr[17] = {};
    EXPECT_EQ(api.OmrVer(omr), 0);
    EXPECT_STREQ(omr, "Z7Q1X0K4");
}

TEST_F(Service, UserDataBlockRoundTrip) {
    Bytes block(128);
    for (int i = 0; i < 128; ++i) block[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 37 + 5);
    ASSERT_EQ(api.KQ_SysCmd(19, block.data()), 1);
    EXPECT_EQ(api.KQ_GetLastError(), 0);
    EXPECT_NE(line->reader.UserBlock(), block) << "the reader holds it scrambled";
    const uint16_t check = line->reader.UserBlockCheck();
    Bytes back(129, 0x55);
    ASSERT_EQ(api.KQ_SysCmd(20, back.data()), 1);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 128), block);
    EXPECT_EQ(back[128], 0);
    // The check value binds the block to the serial number.
    char serial[9] = "AB123456";
    ASSERT_EQ(api.KQ_SysCmd(18, serial), 1);
    ASSERT_EQ(api.KQ_SysCmd(19, block.data()), 1);
    EXPECT_NE(line->reader.UserBlockCheck(), check);
    // A plain block padded with spaces comes back as it stands.
    std::string text = "Exam office, hall 3";
    text.resize(128, ' ');
    line->reader.SetUserBlock(Bytes(text.begin(), text.end()));
    ASSERT_EQ(api.KQ_SysCmd(20, back.data()), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data())), text);
}

TEST_F(Service, VersionAndTheGate) {
    struct Case {
        uint8_t major, minor;
        const char* text;
        int gated;
    };
    const Case cases[] = {
        {1, 255, "1.255", 0}, {1, 10, "1.10", 0}, {2, 0, "2.0", 1}, {2, 1, "2.1", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        line->reader.SetFirmware(c.major, c.minor);
        char version[8] = {};
        ASSERT_EQ(api.KQ_SysCmd(23, version), 1);
        EXPECT_STREQ(version, c.text);
        const int before60 = line->reader.GatedActions(0x60);
        const int before61 = line->reader.GatedActions(0x61);
        EXPECT_EQ(api.KQ_SysCmd(26, nullptr), c.gated);
        EXPECT_EQ(api.KQ_SysCmd(27, nullptr), c.gated);
        EXPECT_EQ(api.KQ_GetLastError(), 0);
        EXPECT_EQ(line->reader.GatedActions(0x60) - before60, c.gated);
        EXPECT_EQ(line->reader.GatedActions(0x61) - before61, c.gated);
    }
}

TEST_F(Service, ItemCountAndTables) {
    line->reader.SetItemCount(30);
    int32_t n = -1;
    ASSERT_EQ(api.KQ_SysCmd(17, &n), 1);
    EXPECT_EQ(n, 30);
    Bytes a(2 * 30 + 4), b(2 * 30 + 4), three(30 + 2);
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i + 1);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(200 - i);
    for (size_t i = 0; i < three.size(); ++i) three[i] = static_cast<uint8_t>(i * 3);
    line->reader.SetTable('A', a);
    line->reader.SetTable('B', b);
    line->reader.SetTable('3', three);
    Bytes got(200, 0xEE);
    ASSERT_EQ(api.KQ_SysCmd(3, got.data()), 1);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 64), a);
    EXPECT_EQ(got[64], 0xEE) << "nothing past 2N+4 bytes";
    got.assign(200, 0xEE);
    ASSERT_EQ(api.KQ_SysCmd(4, got.data()), 1);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 64), b);
    EXPECT_EQ(got[64], 0xEE);
    got.assign(200, 0xEE);
    ASSERT_EQ(api.KQ_SysCmd(12, got.data()), 1);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 32), three);
    EXPECT_EQ(got[32], 0xEE);
    // The status word of table 'B' becomes the error code.
    line->reader.SetCommandStatus(0x42, 41);
    EXPECT_EQ(api.KQ_SysCmd(4, got.data()), 0);
    EXPECT_EQ(api.KQ_GetLastError(), 41);
}

TEST_F(Service, PairStream) {
    Bytes stream(46, 0);
    for (uint8_t v : {0x01, 0x20, 0x21, 0x02, 0x30, 0x31}) stream.push_back(v);
    line->reader.SetPairStream(stream);
    Bytes buffer(64, 0);
    buffer[0] = 100;
    ASSERT_EQ(api.KQ_SysCmd(10, buffer.data()), 1);
    int32_t count = 0;
    std::memcpy(&count, buffer.data(), 4);
    EXPECT_EQ(count, 2);
    const Bytes tables[4] = {{0x30, 0x20}, {0x02, 0x01}, {0x31, 0x21}, {0x02, 0x01}};
    for (uint8_t index = 0; index < 4; ++index) {
        Bytes t(8, 0xEE);
        t[0] = index;
        ASSERT_EQ(api.KQ_SysCmd(11, t.data()), 1) << int(index);
        EXPECT_EQ(Bytes(t.begin(), t.begin() + 2), tables[index]) << int(index);
        EXPECT_EQ(t[2], 0xEE);
    }
    Bytes bad(8, 0);
    bad[0] = 4;
    EXPECT_EQ(api.KQ_SysCmd(11, bad.data()), 0);
    EXPECT_EQ(api.KQ_GetLastError(), 1);
}

TEST_F(Service, RawRowsAndRunScan) {
    // Five rows of 20 bytes; rows 0, 2 and 4 hold a run of 12 dark bytes, row 3 one of 9.
    sim::Raster rows(5, 20);
    auto paint = [&rows](int row, int from, int length) {
        for (int i = 0; i < length; ++i) rows.cells[static_cast<size_t>(row * 20 + from + i)] = 9;
    };
    paint(0, 2, 12);
    paint(2, 8, 12);
    paint(3, 1, 9);
    paint(4, 5, 12);
    line->reader.SetRawRows(rows);
    Bytes raw(2 + 100 + 8, 0xEE);
    raw[0] = 5;
    ASSERT_EQ(api.KQ_SysCmd(13, raw.data()), 1);
    EXPECT_EQ(raw[0], 5);
    EXPECT_EQ(raw[1], 20);
    EXPECT_EQ(Bytes(raw.begin() + 2, raw.begin() + 102), rows.cells);
    EXPECT_EQ(raw[102], 0xEE);

    Bytes scan(141, 0xEE);
    ASSERT_EQ(api.KQ_SysCmd(24, scan.data()), 1);
    EXPECT_EQ(api.KQ_GetLastError(), 0);
    // Records (row from the last, lowest position, highest), last row first; byte 1 is the
    // largest start.
    const Bytes want = {5, 20, 3, 1, 6, 17, 3, 9, 20, 5, 3, 14};
    EXPECT_EQ(Bytes(scan.begin(), scan.begin() + 12), want);
    EXPECT_EQ(scan[12], 0xEE);
}

// The cells as the sheet frame carries them: a packed byte above 204 would read as a run of
// zeros, so a pair whose second cell is 12 or darker goes out as 12 and at most 12.
Bytes AsSent(Bytes cells) {
    for (size_t i = 0; i + 1 < cells.size(); i += 2) {
        if (cells[i + 1] < 12) continue;
        cells[i + 1] = 12;
        cells[i] = std::min<uint8_t>(cells[i], 12);
    }
    return cells;
}

TEST_F(Service, TotalCounterCountsSheetsAndTheRasterIsCopied) {
    LoadForms(kExam);
    line->reader.SetTotal(1000);
    EXPECT_EQ(api.KQ_ReadTotal(), 1000);
    Bytes raster(2 + 254 * 254, 0);
    EXPECT_EQ(api.KQ_SysCmd(25, raster.data()), 0) << "no sheet read yet";
    sim::DeckSheet sheet;
    std::string error;
    ASSERT_TRUE(painter.Paint('A', kAnswers, {}, sheet, &error)) << error;
    for (int k = 0; k < 3; ++k) line->reader.AddSheet(sheet);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(api.KQ_Read(), 0) << api.KQ_GetLastError();
    EXPECT_EQ(api.KQ_ReadTotal(), 1003);
    ASSERT_EQ(api.KQ_SysCmd(25, raster.data()), 1);
    EXPECT_EQ(raster[0], sheet.block1.rows);
    EXPECT_EQ(raster[1], sheet.block1.columns);
    const size_t cells = sheet.block1.cells.size();
    EXPECT_EQ(Bytes(raster.begin() + 2, raster.begin() + 2 + static_cast<long>(cells)),
              AsSent(sheet.block1.cells));
}

// The command-string interface end to end: it finds the reader by itself.
class CommandStrings : public Session {
  protected:
    // OmrS on a writable copy; `after` receives the command string as OmrS left it.
    int S(const std::string& command, std::string* after = nullptr) {
        std::vector<char> text(command.begin(), command.end());
        text.resize(command.size() + 8, '\0');
        int r = api.OmrS(text.data());
        if (after) *after = text.data();
        return r;
    }
    std::string G() {
        std::vector<char> reply(2048, '\x55');
        EXPECT_EQ(api.OmrG(reply.data()), 0);
        return reply.data();
    }
};

TEST_F(CommandStrings, LoadReadAndCutPieces) {
    std::string after;
    EXPECT_EQ(S("S " + SourcePath(kExam) + "/ ", &after), 0);
    EXPECT_EQ(after, "OK");
    EXPECT_EQ(G(), "OK");
    std::string error;
    ASSERT_TRUE(painter.Load(SourcePath(kExam), &error)) << error;
    Feed('A', kAnswers);
    Feed('A', kAnswers);
    EXPECT_EQ(S("R/", &after), 0);
    EXPECT_EQ(after, "OK");
    EXPECT_EQ(G(), "OK");
    EXPECT_EQ(G(), "") << "the reply is fetched once";
    EXPECT_EQ(S("002  "), 3);
    EXPECT_EQ(G(), kAnswers.substr(0, 3));
    EXPECT_EQ(S("001"), 1);
    EXPECT_EQ(G(), "A");
    EXPECT_EQ(S("013    "), 5);  // questions 1-5
    EXPECT_EQ(G(), kAnswers.substr(11, 5));
    EXPECT_EQ(S("999 "), 0);
    EXPECT_EQ(G(), "");
    // A form line without quotes is taken as the quoted line: form A now reports letter Z.
    EXPECT_EQ(S("X A Z/"), 0);
    EXPECT_EQ(S("\"X A Y/\""), 0);  // with its own quotes it is refused
    EXPECT_EQ(S("/", &after), 0);
    EXPECT_EQ(after, "OK");
    EXPECT_EQ(S("001"), 1);
    EXPECT_EQ(G(), "Z");
    // The feeder is empty: the read fails with the reader's status.
    EXPECT_EQ(S("R/", &after), -1);
    EXPECT_EQ(after, "16");
    EXPECT_EQ(G(), "16");
    // A file that cannot be opened: reply 21, and the forms held stay (the read still works).
    EXPECT_EQ(S("S /nonexistent/form.txt/", &after), -1);
    EXPECT_EQ(after, "21");
    EXPECT_EQ(G(), "21");
    EXPECT_EQ(S("001"), 1);
    EXPECT_EQ(G(), "Z");
}

TEST_F(CommandStrings, FindTheReaderByThemselves) {
    EXPECT_TRUE(api.KQ_Close());
    char serial[17] = {};
    EXPECT_EQ(api.OmrVer(serial), 0);
    EXPECT_STREQ(serial, "QS000001");
    EXPECT_EQ(S(""), 0);
    EXPECT_EQ(G(), "OK");
    EXPECT_EQ(S("-/"), 0);
    EXPECT_FALSE(line->reader.MotorOn());
}

}  // namespace
}  // namespace quil::test
