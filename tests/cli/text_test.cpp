#include "tools/quil/text.h"

#include <gtest/gtest.h>

#include <string>

namespace quil::cli {
namespace {

TEST(CliText, EscapesKeepEveryOutputWellFormed) {
    const std::string bytes("A\0\"\\,\xB0", 6);
    struct Case {
        std::string got, want;
    } cases[] = {
        {EscapeBytes(bytes), "A\\x00\"\\\\,\\xB0"},
        {CsvField(EscapeBytes(bytes)), "\"A\\x00\"\"\\\\,\\xB0\""},
        {JsonBytes(bytes), "\"A\\u0000\\\"\\\\,\\u00B0\""},
        {JsonText("\xE6\x97\xA0\n"), "\"\xE6\x97\xA0\\u000A\""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(CliText, CatalogueInChineseComesAsUtf8) {
    SetLang(Lang::kChinese);
    EXPECT_EQ(ErrorText(8), "通讯错(未联机)!");
    EXPECT_EQ(ErrorText(11), "A、B传感器匹配阅读错!");
    SetLang(Lang::kEnglish);
    EXPECT_EQ(ErrorText(8), "Communication error!");
    EXPECT_EQ(ErrorText(10), "Unknown error code:10");
}

TEST(CliText, BrokenGbkBecomesReplacementCharacters) {
    EXPECT_EQ(GbkToUtf8("A\x81", 2), "A\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quil::cli
