// The host program's locale stays the host's: loading the library changes neither the C
// locale nor the standard library's global locale, whatever the environment names.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <string>

#include "library.h"

namespace quil::test {
namespace {

// The comma locale that scripts/install-test-locale.sh generates; where it is missing, C.UTF-8,
// which every glibc has, still tells a changed locale from "C".
const char* EnvironmentLocale() {
    for (const char* name : {"de_DE.UTF-8", "C.UTF-8"}) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            std::setlocale(LC_ALL, "C");
            return name;
        }
    }
    return nullptr;
}

TEST(HostLocale, LoadingTheLibraryLeavesTheProcessLocale) {
    const char* name = EnvironmentLocale();
    if (name == nullptr) GTEST_SKIP() << "no locale but C installed";
    std::printf("environment locale %s\n", name);
    setenv("LC_ALL", name, 1);
    setenv("LANG", name, 1);
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const std::string globalBefore = std::locale().name();
    {
        Library lib;
        ASSERT_TRUE(lib.Loaded());
        EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
        EXPECT_EQ(std::locale().name(), globalBefore);
        char number[16];
        std::snprintf(number, sizeof number, "%.2f", 1.5);
        EXPECT_STREQ(number, "1.50");
    }
    unsetenv("LC_ALL");
    unsetenv("LANG");
}

}  // namespace
}  // namespace quil::test
