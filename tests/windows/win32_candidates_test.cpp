// The Windows serial names by platform family.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port/candidates.h"
#include "port/candidates_win32.h"

namespace {

TEST(Win32SerialNames, NtFamilyTriesDevicePathsOneTo256) {
    std::vector<std::string> names;
    // Unescaped, the names read \\.\COM1 and so on; Windows needs this device path form for ports
    // above COM9.
    quil::SerialNamesForPlatform(quil::kPlatformNt, names);
    ASSERT_EQ(names.size(), 256u);
    EXPECT_EQ(names.front(), "\\\\.\\COM1");
    // Numbering starts at 1, so index 11 holds COM12.
    EXPECT_EQ(names[11], "\\\\.\\COM12");
    EXPECT_EQ(names.back(), "\\\\.\\COM256");
    // Four characters of prefix and six of COM256.
    EXPECT_EQ(names.back().size(), 10u);
}

TEST(Win32SerialNames, OtherFamiliesTryComOneToNine) {
    // Plain names end at COM9, as higher ports can't be opened without the prefix.
    for (unsigned long id : {0ul, 1ul, 3ul}) {
        std::vector<std::string> names;
        quil::SerialNamesForPlatform(id, names);
        ASSERT_EQ(names.size(), 9u) << id;
        EXPECT_EQ(names.front(), "COM1");
        EXPECT_EQ(names.back(), "COM9");
    }
}

TEST(Win32SerialNames, RunningSystemIsOfTheNtFamily) {
    EXPECT_EQ(quil::RunningPlatformId(), quil::kPlatformNt);
    std::vector<std::string> names;
    quil::PlatformSerialCandidates(names);
    ASSERT_EQ(names.size(), 256u);
    EXPECT_EQ(names.front(), "\\\\.\\COM1");
}

}  // namespace
