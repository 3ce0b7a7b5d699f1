// The extension API end to end: sheets with faint marks and erasure residue, painted by the
// virtual reader and read through the loaded library; the field report points at exactly the
// fields that were painted doubtful.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "session.h"

namespace quil::test {
namespace {

constexpr int kFields = 24;
constexpr int kSheets = 40;
// Mark level 6 keeps the paper's noise (0..2), residue (5), faint marks (6..7) and dark
// marks (12..15) apart.
const char kForm[] =
    "\"+ 2 - */\"\n"
    "\"T A 040 01/\"\n"
    "\"M 001 01 32/\"\n"
    "\"G 04 06 02 05/\"\n"
    "\"L 040 32 16/\"\n"
    "\"D 01 ABCDE/\"\n"
    "\"F 003 03 U S 01 24 R/\"\n";

// A field a person should look at: marked only by nearness, or an option within 1.5 of
// flipping.
bool Doubtful(const quil_field& f) { return f.faint || f.margin <= 1.5; }

class FieldReportEndToEnd : public Session {};

TEST_F(FieldReportEndToEnd, FindsExactlyThePaintedFaintMarksAndErasures) {
    const std::string path =
        ::testing::TempDir() + "quil-doubtful-" + std::to_string(::getpid()) + ".txt";
    {
        std::ofstream file(path);
        file << kForm;
    }
    std::string error;
    ASSERT_TRUE(painter.Load(path, &error)) << error;
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    char empty[1] = {0};
    ASSERT_EQ(api.KQ_LoadForm(name.data(), empty), 0) << "error " << api.KQ_GetLastError();
    std::remove(path.c_str());
    ExtApi ext;
    ASSERT_TRUE(ext.Bind(*lib));

    std::mt19937 rng(0xF1E1D);
    std::vector<std::set<int>> painted;
    std::vector<std::string> answers;
    for (int k = 0; k < kSheets; ++k) {
        std::string text;
        sim::SheetStyle style;
        style.seed = static_cast<uint32_t>(rng());
        std::set<int> doubtful;
        for (int number = 1; number <= kFields; ++number) {
            const int pick = static_cast<int>(rng() % 12);
            text += pick < 5 ? "ABCDE"[pick] : '-';
            if (pick < 5 && rng() % 4 == 0) {
                style.faintFields.push_back(number);
                doubtful.insert(number);
            } else if (pick >= 5 && rng() % 4 == 0) {
                style.eraseFields.push_back(number);
                doubtful.insert(number);
            }
        }
        Feed('A', text, style);
        answers.push_back(text);
        painted.push_back(doubtful);
    }
    for (int k = 0; k < kSheets; ++k) {
        SCOPED_TRACE("sheet " + std::to_string(k));
        ASSERT_EQ(api.KQ_Read(), 0) << "error " << api.KQ_GetLastError();
        ASSERT_EQ(Result(0), answers[static_cast<std::size_t>(k)]);
        std::set<int> found;
        for (int number = 1; number <= kFields; ++number) {
            quil_field field{};
            field.size = sizeof field;
            ASSERT_EQ(ext.fieldReport(number, &field), 0);
            EXPECT_EQ(field.character, answers[static_cast<std::size_t>(k)][number - 1]);
            if (Doubtful(field)) found.insert(number);
            if (painted[static_cast<std::size_t>(k)].count(number) != 0) {
                const int verdict = field.character == '-' ? QUIL_FIELD_BLANK : QUIL_FIELD_SINGLE;
                EXPECT_EQ(field.verdict, verdict) << "field " << number;
            }
        }
        EXPECT_EQ(found, painted[static_cast<std::size_t>(k)]);
    }
}

}  // namespace
}  // namespace quil::test
