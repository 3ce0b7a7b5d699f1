// Bad inputs through the exports of the built library, loaded with dlopen as an application
// loads it: null buffers, extreme numbers, over-long texts, result types out of range. Each
// gets its documented failure value and the process goes on. No reader is connected: the
// serial candidates are emptied before the first search, and no USB reader is attached.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "integration/library.h"

namespace quil::test {
namespace {

const bool kNoSerialPorts = setenv("QUIL_SERIAL_PORTS", "", 1) == 0;

constexpr size_t kHuge = 100 * 1024;  // 100 KB texts

// The exports this file calls, looked up once per fresh load of the library.
struct Api {
    explicit Api(const Library& lib)
        : installed(lib.Get<int (*)(int)>("KQ_Installed")),
          deviceName(lib.Get<int (*)(int, char*)>("KQ_GetDeviceName")),
          ability(lib.Get<int (*)(int)>("KQ_CheckAbility")),
          loadForm(lib.Get<int (*)(char*, char*)>("KQ_LoadForm")),
          addFormLine(lib.Get<bool (*)(char*)>("KQ_AddFormLine")),
          getResult(lib.Get<int (*)(char*, int)>("KQ_GetResult")),
          barcode(lib.Get<int (*)(int, int)>("KQ_GetBarcodeString")),
          lastError(lib.Get<int (*)()>("KQ_GetLastError")),
          errMsg(lib.Get<int (*)(int, char*)>("KQ_GetErrMsg")),
          errMsgEn(lib.Get<int (*)(int, char*)>("KQ_GetErrMsgEn")),
          sysCmd(lib.Get<int (*)(int, void*)>("KQ_SysCmd")),
          getSerial(lib.Get<int (*)(char*)>("KQ_GetSerial")),
          setPara(lib.Get<void (*)(int)>("KQ_SetPara")),
          omrS(lib.Get<int (*)(char*)>("OmrS")),
          omrG(lib.Get<int (*)(char*)>("OmrG")),
          omrVer(lib.Get<int (*)(char*)>("OmrVer")) {}
    int (*installed)(int);
    int (*deviceName)(int, char*);
    int (*ability)(int);
    int (*loadForm)(char*, char*);
    bool (*addFormLine)(char*);
    int (*getResult)(char*, int);
    int (*barcode)(int, int);
    int (*lastError)();
    int (*errMsg)(int, char*);
    int (*errMsgEn)(int, char*);
    int (*sysCmd)(int, void*);
    int (*getSerial)(char*);
    void (*setPara)(int);
    int (*omrS)(char*);
    int (*omrG)(char*);
    int (*omrVer)(char*);
};

class BadInput : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kNoSerialPorts);
        ASSERT_TRUE(lib.Loaded()) << dlerror();
    }
    Library lib;  // a fresh reader object for every test
    Api api{lib};
};

// A heap text of exactly its length and a zero, so a read or write past it is reported by the
// sanitizer build.
std::unique_ptr<char[]> Text(const std::string& s) {
    auto t = std::make_unique<char[]>(s.size() + 1);
    std::memcpy(t.get(), s.c_str(), s.size() + 1);
    return t;
}

TEST_F(BadInput, MessagesOfExtremeCodesFitTheirBuffer) {
    const int codes[] = {INT_MIN, INT_MIN + 1, -1, 0, 10, 45, 1000, INT_MAX};
    for (int code : codes) {
        auto zh = std::make_unique<char[]>(40);
        auto en = std::make_unique<char[]>(40);
        EXPECT_EQ(api.errMsg(code, zh.get()), -1) << code;
        EXPECT_EQ(api.errMsgEn(code, en.get()), -1) << code;
        EXPECT_EQ(std::string(en.get()), "Unknown error code:" + std::to_string(code));
        EXPECT_EQ(std::string(zh.get()).substr(13), std::to_string(code));
    }
    EXPECT_EQ(api.lastError(), 0);
}

TEST_F(BadInput, NullBuffersGetTheirFailureValue) {
    EXPECT_EQ(api.deviceName(2005, nullptr), 0);
    EXPECT_EQ(api.deviceName(2004, nullptr), 0);
    EXPECT_EQ(api.errMsg(8, nullptr), -1);
    EXPECT_EQ(api.errMsgEn(INT_MIN, nullptr), -1);
    EXPECT_EQ(api.getResult(nullptr, 1), -1);
    EXPECT_EQ(api.getSerial(nullptr), -1);
    EXPECT_EQ(api.loadForm(nullptr, nullptr), -1);
    EXPECT_EQ(api.lastError(), 21);  // no form file: one that cannot be opened
    EXPECT_FALSE(api.addFormLine(nullptr));
    // Every system command that needs a buffer refuses a null one; those that take none
    // (5, 7, 22, 26, 27) fail for want of a reader.
    for (int code = 3; code <= 27; ++code) EXPECT_EQ(api.sysCmd(code, nullptr), 0) << code;
    // The command-string functions search first and find no reader.
    EXPECT_EQ(api.omrS(nullptr), -1);
    EXPECT_EQ(api.omrG(nullptr), -1);
    EXPECT_EQ(api.omrVer(nullptr), -1);
}

TEST_F(BadInput, NumbersOutOfRange) {
    const int numbers[] = {INT_MIN, -1, 0, 2, 28, 1 << 20, INT_MAX};
    uint8_t buffer[8] = {};
    for (int n : numbers) {
        EXPECT_EQ(api.sysCmd(n, buffer), 0) << n;
        EXPECT_EQ(api.ability(n), 0) << n;
        EXPECT_EQ(api.barcode(n, ~n), -100);
        api.setPara(n);
    }
    EXPECT_EQ(api.lastError(), 0);  // a command number outside 3..27 changes nothing

    auto text = Text("abc");
    EXPECT_EQ(api.deviceName(INT_MIN, text.get()), 3);
    EXPECT_STREQ(text.get(), "abc");

    // Result types out of range, with no sheet read: the documented failure.
    std::vector<char> result(8192 + 3);
    for (int type : {INT_MIN, -1, 0, 4, INT_MAX}) EXPECT_EQ(api.getResult(result.data(), type), -1);

    // Signed buffer bytes: table index -128 and counts of -1.
    uint8_t index[1] = {0x80};
    EXPECT_EQ(api.sysCmd(11, index), 0);
    EXPECT_EQ(api.lastError(), 1);
    uint8_t count[4] = {0xFF};
    EXPECT_EQ(api.sysCmd(10, count), 0);
    EXPECT_EQ(api.sysCmd(13, count), 0);
    EXPECT_EQ(api.lastError(), 8);
}

TEST_F(BadInput, OverlongTextsAreRefused) {
    auto path = Text(std::string(kHuge, 'p'));
    auto option = Text(std::string(kHuge, 'o'));
    EXPECT_EQ(api.loadForm(path.get(), option.get()), -1);
    EXPECT_EQ(api.lastError(), 21);  // no such file

    auto line = Text("\"D 01 " + std::string(kHuge, 'A') + "/\"");
    EXPECT_FALSE(api.addFormLine(line.get()));
    auto bare = Text(std::string(kHuge, 'M'));
    EXPECT_FALSE(api.addFormLine(bare.get()));

    // Without a reader every command string fails alike, whatever its length.
    for (const std::string head : {"S ", "R/", "002", "D 01 ", "B/"}) {
        auto command = Text(head + std::string(kHuge, ' ') + "x");
        EXPECT_EQ(api.omrS(command.get()), -1) << head;
        EXPECT_EQ(std::strlen(command.get()), head.size() + kHuge + 1) << head;
    }
}

// A form file whose lines are far longer than the 255 characters a line holds: an over-long
// remark is skipped, an over-long form line is refused with code 6 and stops the load.
TEST_F(BadInput, OverlongLinesOfAFormFile) {
    char name[] = "/tmp/quil-hardening-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    std::fprintf(f, "remark %s\n\"T A 060 01/\"\n\"M 001 01 48/\"\n\"L 060 48 24/\"\n",
                 std::string(kHuge, 'r').c_str());
    std::fclose(f);
    // Loads and validates; the download then fails for want of a reader.
    EXPECT_EQ(api.loadForm(name, nullptr), -1);
    EXPECT_EQ(api.lastError(), 8);

    f = std::fopen(name, "w");
    std::fprintf(f, "\"T A 060 01/\"\n\"D 01 %s/\"\n", std::string(kHuge, 'A').c_str());
    std::fclose(f);
    EXPECT_EQ(api.loadForm(name, nullptr), -1);
    EXPECT_EQ(api.lastError(), 6);
    std::remove(name);
}

TEST_F(BadInput, NoReaderMeansNoConnection) {
    EXPECT_EQ(api.installed(INT_MIN), 0);
    char serial[17] = {};
    EXPECT_EQ(api.getSerial(serial), -1);
    EXPECT_EQ(api.lastError(), 8);
    char reply[2048] = {};
    EXPECT_EQ(api.omrG(reply), -1);
    EXPECT_EQ(api.omrVer(reply), -1);
}

}  // namespace
}  // namespace quil::test
