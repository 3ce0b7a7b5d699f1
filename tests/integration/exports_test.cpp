/*
 * Checks the built library from outside, through its dynamic symbols alone. Two name tables drive
 * the first tests: one resolves each listed name, the other compares the tables with what nm
 * prints, so a name that goes missing and one that slips out both fail. The remaining tests call
 * exports on a freshly made Library without any search for a reader, and pin return values, texts
 * and the last error code. Each signature is written out at the call, so the compiler cannot check
 * it against the library.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "library.h"
#include "quil/quil_ext.h"

namespace quil::test {
namespace {

// Both export tests read this table and the next one, so a new export has to be entered here or in
// the extension list, or NothingElseIsExported fails.
const char* const kExports[] = {"KQ_Installed",
                                "KQ_Close",
                                "CloseCom",
                                "KQ_GetDeviceName",
                                "KQ_GetDeviceNum",
                                "KQ_GetType",
                                "KQ_CheckAbility",
                                "KQ_LoadForm",
                                "KQ_AddFormLine",
                                "KQ_Clear",
                                "KQ_Read",
                                "KQ_ReadNoWait",
                                "KQ_IsReading",
                                "KQ_StopRead",
                                "KQ_GetResult",
                                "KQ_GetBarcodeString",
                                "KQ_StartMotor",
                                "KQ_StopMotor",
                                "KQ_PassSheet",
                                "KQ_GetLastError",
                                "KQ_GetErrMsg",
                                "KQ_GetErrMsgEn",
                                "KQ_SysCmd",
                                "KQ_GetSerial",
                                "KQ_ReadTotal",
                                "KQ_GetPara",
                                "KQ_SetPara",
                                "KQ_SaveConfig",
                                "OmrS",
                                "OmrG",
                                "OmrVer"};

// The extension API's functions (quil_ext.h).
const char* const kExtensionExports[] = {
    "quil_version",    "quil_version_number", "quil_sheet_info",      "quil_field_report",
    "quil_raster",     "quil_result",         "quil_load_report_get", "quil_error_message",
    "quil_check_form", "quil_check_finding",  "quil_read_raster",     "quil_use_forms",
};

TEST(Exports, EveryNameIsExported) {
    Library lib;
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    // Pins the table itself: a name deleted from it by mistake would otherwise just go unchecked
    // here.
    EXPECT_EQ(sizeof kExports / sizeof kExports[0], 31u);
    for (const char* name : kExports) EXPECT_NE(lib.Get<void*>(name), nullptr) << name;
    for (const char* name : kExtensionExports) EXPECT_NE(lib.Get<void*>(name), nullptr) << name;
}

TEST(Exports, NothingElseIsExported) {
    // If nm cannot run, popen still returns a stream; names then stays empty and the comparison at
    // the end fails.
    std::string cmd = std::string("nm -D --defined-only ") + QUIL_LIBRARY_PATH;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> names;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        char type = 0;
        char name[400] = {0};
        // A line holds address, type letter and name. The skipped address does not count, so a
        // full match gives 2, and 399 leaves room for the terminator in name.
        if (sscanf(line, "%*s %c %399s", &type, name) == 2 &&
            (type == 'T' || type == 'D' || type == 'B' || type == 'W'))
            names.insert(name);
    }
    pclose(p);
    std::set<std::string> expected(std::begin(kExports), std::end(kExports));
    expected.insert(std::begin(kExtensionExports), std::end(kExtensionExports));
    EXPECT_EQ(names, expected);
}

TEST(Exports, AnswersRightAfterLoading) {
    Library lib;
    ASSERT_TRUE(lib.Loaded());
    EXPECT_EQ(lib.Get<int (*)()>("KQ_GetLastError")(), 0);
    EXPECT_EQ(lib.Get<int (*)(int)>("KQ_GetDeviceNum")(0), 2005);
    EXPECT_EQ(lib.Get<int (*)()>("KQ_GetType")(), 2005);
    auto ability = lib.Get<int (*)(int)>("KQ_CheckAbility");
    EXPECT_EQ(ability(101), 1);
    EXPECT_EQ(ability(402), 1);
    EXPECT_EQ(ability(102), 0);
    // -100 comes back as the return value only; the last error is still expected to be 0 at the
    // end of this test.
    EXPECT_EQ(lib.Get<int (*)(int, int)>("KQ_GetBarcodeString")(1, 2), -100);
    EXPECT_EQ(lib.Get<int (*)()>("KQ_SaveConfig")(), 0);
    lib.Get<void (*)(int)>("KQ_SetPara")(5);
    lib.Get<void (*)(int)>("KQ_GetPara")(5);
    EXPECT_EQ(lib.Get<int (*)()>("KQ_GetLastError")(), 0);
}

// The header's version macros and the library answer one version.
TEST(Exports, VersionOfTheHeaderIsTheLibrarys) {
    Library lib;
    ASSERT_TRUE(lib.Loaded());
    EXPECT_EQ(lib.Get<int (*)()>("quil_version_number")(), QUIL_VERSION_NUMBER);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d", QUIL_VERSION_MAJOR, QUIL_VERSION_MINOR,
                  QUIL_VERSION_PATCH);
    EXPECT_STREQ(lib.Get<const char* (*)()>("quil_version")(), text);
}

TEST(Exports, DeviceName) {
    Library lib;
    auto name = lib.Get<int (*)(int, char*)>("KQ_GetDeviceName");
    char buffer[32];
    // The filler is not zero, so the terminator compared below must have been written by the call.
    std::memset(buffer, 0x55, sizeof buffer);
    EXPECT_EQ(name(2005, buffer), 16);
    // 12 letters and 4 high bytes make the 16 returned; the 17th byte compared is the terminating
    // zero.
    EXPECT_EQ(std::string(buffer, 17), std::string("ZORVANTIQUIL\xCF\xB5\xC1\xD0", 17));
    char other[8] = "abc";
    // For a number other than 2005 the buffer stays as it was, and the result 3 equals the length
    // of the text already in it.
    EXPECT_EQ(name(2004, other), 3);
    EXPECT_STREQ(other, "abc");
}

TEST(Exports, Messages) {
    Library lib;
    char buffer[40];
    // The result is the text's length without the terminator: 13 + 1 + 6 = 20.
    EXPECT_EQ(lib.Get<int (*)(int, char*)>("KQ_GetErrMsgEn")(8, buffer), 20);
    EXPECT_STREQ(buffer, "Communication error!");
    EXPECT_EQ(lib.Get<int (*)(int, char*)>("KQ_GetErrMsg")(8, buffer), 15);
}

TEST(Exports, CloseBeforeSearchAndStartMotorWithoutReader) {
    Library lib;
    EXPECT_FALSE(lib.Get<bool (*)()>("KQ_Close")());
    // A refused close returns false yet leaves the last error at 0.
    EXPECT_EQ(lib.Get<int (*)()>("KQ_GetLastError")(), 0);
    // The call returns nothing, so code 8 is the only sign that it failed.
    lib.Get<void (*)()>("KQ_StartMotor")();
    EXPECT_EQ(lib.Get<int (*)()>("KQ_GetLastError")(), 8);
}

}  // namespace
}  // namespace quil::test
