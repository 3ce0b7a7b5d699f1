#include "tools/quil/text.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/quil/job/toml_limits.h"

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

TEST(JobText, KeysAndValuesTooDeepForTheParserAreRefusedWithTheirLine) {
    std::string parts = "a";
    for (int i = 1; i < job::kMaxKeyParts; ++i) parts += ".a";
    std::string nested =
        "v = " + std::string(job::kMaxNesting, '[') + std::string(job::kMaxNesting, ']') + "\n";
    struct Case {
        std::string text;
        std::string error;  // empty: taken
    } cases[] = {
        {"form = \"x.txt\"\n" + parts + " = 1\n[" + parts + "]\n" + nested, ""},
        {"a = 1.5\nb = 1979-05-27T07:32:00Z\n\"x.y.z\" = 'a.b.c'\nc = \"\"\"\n.a.b.c.d\n\"\"\"\n",
         ""},
        {"t = { a.b = 1, c = [1.5, \"x.y\"] }\n# a.b.c.d.e\n", ""},
        {"x = 1\n" + parts + ".a = 1\n", "2: a key has too many dotted parts"},
        {"[" + parts + ".a]\n", "1: a key has too many dotted parts"},
        {"[[" + parts + ".a]]\n", "1: a key has too many dotted parts"},
        {"t = { x = 1, " + parts + ".a = 2 }\n", "1: a key has too many dotted parts"},
        {"v = [\n" + std::string(job::kMaxNesting, '[') + "]\n", "2: values are nested too deep"},
        {"s = \"\"\"\n\n\"\"\"\n" + std::string(50000, 'a') + std::string(50000, '.') + "=1\n",
         "4: a key has too many dotted parts"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(job::CheckTomlDepth(c.text, error), c.error.empty()) << c.text.substr(0, 80);
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace quil::cli
