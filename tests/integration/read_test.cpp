// Reading sheets end to end: the sample forms loaded into the library, decks of sheets fed by
// the virtual reader, and every result text compared with what the deck asked for.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "session.h"
#include "sim/synthesis.h"

namespace quil::test {
namespace {

struct SampleDeck {
    const char* form;
    const char* deck;
};

void PrintTo(const SampleDeck& d, std::ostream* os) { *os << d.deck; }

class SampleForms : public Session, public ::testing::WithParamInterface<SampleDeck> {};

// The text of each result type: the letter and the status byte (0 after a good read) in front.
std::string Expected(int type, char letter, const std::string& answers) {
    switch (type) {
        case 1:
            return std::string(1, letter) + answers;
        case 2:
            return std::string(1, '\0') + answers;
        case 3:
            return std::string(1, letter) + std::string(1, '\0') + answers;
        default:
            return answers;
    }
}

TEST_P(SampleForms, EverySheetOfTheDeckReadsAsWritten) {
    LoadForms(GetParam().form);
    std::vector<sim::DeckEntry> entries = FeedDeck(GetParam().deck);
    ASSERT_FALSE(entries.empty());
    api.KQ_StartMotor();
    EXPECT_TRUE(line->reader.MotorOn());
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const sim::DeckEntry& e = entries[k];
        SCOPED_TRACE("deck line " + std::to_string(e.line));
        ASSERT_EQ(api.KQ_Read(), 0) << "error " << api.KQ_GetLastError();
        EXPECT_EQ(api.KQ_GetLastError(), 0);
        for (int type : {0, 1, 2, 3, 4}) {
            std::string got = Result(type);
            EXPECT_EQ(Visible(got), Visible(Expected(type, e.letter, e.answers)))
                << "type " << type;
        }
    }
    api.KQ_StopMotor();
    EXPECT_FALSE(line->reader.MotorOn());
    // The feeder is empty now: the reader reports "No sheet!".
    EXPECT_EQ(api.KQ_Read(), -1);
    EXPECT_EQ(api.KQ_GetLastError(), 16);
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleForms,
                         ::testing::Values(SampleDeck{"examples/forms/exam.txt",
                                                      "tests/integration/decks/exam.deck"},
                                           SampleDeck{"examples/forms/two-forms.txt",
                                                      "tests/integration/decks/two-forms.deck"}),
                         [](const ::testing::TestParamInfo<SampleDeck>& info) {
                             return info.index == 0 ? std::string("Exam") : std::string("TwoForms");
                         });

// A form with fields of every kind, written for one output mode: S and s over A-E, M over A-E
// and over 1-5, m over eight options, B and b over the weights 8 4 2 1.
std::string EveryKindForm(int mode, char blank, char multi) {
    char style[32];
    std::snprintf(style, sizeof style, "\"+ %d %c %c/\"\n", mode, blank, multi);
    return std::string(style) +
           "\"T A 040 01/\"\n"
           "\"M 001 01 32/\"\n"
           "\"G 04 03 02 05/\"\n"
           "\"L 040 32 16/\"\n"
           "\"D 01 ABCDE/\"\n"
           "\"D 02 12345/\"\n"
           "\"D 03 ABCDEFGH/\"\n"
           "\"D 04 8421/\"\n"
           "\"F 003 03 U S 01 06 R/\"\n"
           "\"F 003 10 U s 01 06 R/\"\n"
           "\"F 003 17 U M 01 06 R/\"\n"
           "\"F 003 24 U M 02 06 R/\"\n"
           "\"F 012 03 U m 03 06 R/\"\n"
           "\"F 020 03 U B 04 06 R/\"\n"
           "\"F 020 10 U b 04 06 R/\"\n"
           "\"* 12 0.75 30/\"\n";
}

// The characters a field can report: every byte the simulator knows how to paint for it.
std::vector<std::string> Alphabets(const CForm& form) {
    std::vector<std::string> out;
    for (const sim::ResultField& field : sim::ResultFields(form)) {
        std::string chars;
        for (int c = 0; c < 256; ++c) {
            std::vector<bool> marks;
            if (sim::MarksFor(field, form.outputStyle, static_cast<char>(c), marks, nullptr))
                chars += static_cast<char>(c);
        }
        out.push_back(chars);
    }
    return out;
}

struct ModeCase {
    int mode;
    char blank;
    char multi;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << "mode " << c.mode << ", blank '" << c.blank << "', multiple '" << c.multi << "'";
}

constexpr int kRandomSheets = 600;
constexpr uint32_t kSeed = 0x5EED0007;
// The sheets of a mode are read in parts, each against a reader and a library of its own in a
// process of its own, all at once: a sheet mostly waits for the protocol's pauses.
constexpr int kRandomSheetParts = 2;

// One part of a mode's sheets: every sheet of the mode is drawn, so each part gets exactly the
// sheets it would get in one run, but only sheets first..end-1 are fed and read.
class RandomSheetsPart : public Session {
  public:
    void TestBody() override {}
    bool Begin() {
        SetUp();
        return !HasFatalFailure();
    }
    void End() { TearDown(); }
    void Read(const ModeCase& c, int first, int end);
};

void RandomSheetsPart::Read(const ModeCase& c, int first, int end) {
    const uint32_t seed = kSeed + static_cast<uint32_t>(c.mode);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::string path = ::testing::TempDir() + "quil-every-kind-" + std::to_string(c.mode) + "-" +
                       std::to_string(::getpid()) + ".txt";
    {
        std::ofstream file(path);
        file << EveryKindForm(c.mode, c.blank, c.multi);
    }
    std::string error;
    ASSERT_TRUE(painter.Load(path, &error)) << error;
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    char empty[1] = {0};
    ASSERT_EQ(api.KQ_LoadForm(name.data(), empty), 0) << "error " << api.KQ_GetLastError();
    std::remove(path.c_str());

    const CForm* form = painter.Form('A');
    ASSERT_NE(form, nullptr);
    std::vector<std::string> alphabets = Alphabets(*form);
    ASSERT_EQ(alphabets.size(), 42u);
    for (const std::string& a : alphabets) ASSERT_GE(a.size(), 2u);

    std::mt19937 rng(seed);
    std::vector<std::string> answers;
    for (int k = 0; k < kRandomSheets; ++k) {
        std::string text;
        for (const std::string& a : alphabets)
            text += a[std::uniform_int_distribution<std::size_t>(0, a.size() - 1)(rng)];
        sim::SheetStyle style;
        style.seed = static_cast<uint32_t>(rng());
        int look = static_cast<int>(rng() % 4);
        style.faintAll = look == 1;
        style.eraseAll = look == 2;
        answers.push_back(text);
        if (k < first || k >= end) continue;
        sim::DeckSheet sheet;
        if (!painter.Paint('A', text, style, sheet, &error)) {
            style.faintAll = style.eraseAll = false;  // residue or faintness that cannot grade
            ASSERT_TRUE(painter.Paint('A', text, style, sheet, &error))
                << "sheet " << k << " " << Visible(text) << ": " << error;
        }
        line->reader.AddSheet(sheet);
    }

    ExtApi ext;
    ASSERT_TRUE(ext.Bind(*lib));
    int wrong = 0, disagree = 0;
    for (int k = first; k < end && wrong < 5 && disagree < 5; ++k) {
        ASSERT_EQ(api.KQ_Read(), 0) << "sheet " << k << " error " << api.KQ_GetLastError();
        std::string got = Result(0);
        if (got != answers[static_cast<std::size_t>(k)]) {
            ++wrong;
            ADD_FAILURE() << "sheet " << k << "\n  wanted " << Visible(answers[k]) << "\n  read   "
                          << Visible(got);
        }
        // The field report grades the same: each field's character is the text's, and the
        // verdict of an S field is what its character says.
        quil_sheet info{};
        info.size = sizeof info;
        ASSERT_EQ(ext.sheetInfo(&info), 0);
        ASSERT_EQ(info.fields, static_cast<int>(got.size()));
        for (int number = 1; number <= info.fields; ++number) {
            quil_field field{};
            field.size = sizeof field;
            ASSERT_EQ(ext.fieldReport(number, &field), 0);
            const char character = got[static_cast<std::size_t>(number - 1)];
            bool agrees = field.number == number && field.character == character;
            if (field.kind == 'S')
                agrees = agrees && (field.verdict == QUIL_FIELD_BLANK) == (character == c.blank) &&
                         (field.verdict == QUIL_FIELD_MULTIPLE) == (character == c.multi);
            if (!agrees && ++disagree <= 5)
                ADD_FAILURE() << "sheet " << k << " field " << number << ": report '"
                              << field.character << "' verdict " << int(field.verdict) << ", text '"
                              << character << "'";
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(disagree, 0);
    EXPECT_EQ(line->reader.SheetsLeft(), 0);
}

class RandomSheets : public ::testing::TestWithParam<ModeCase> {};

TEST_P(RandomSheets, ReadBackExactly) {
    const ModeCase c = GetParam();
    std::vector<pid_t> pids;
    for (int p = 0; p < kRandomSheetParts; ++p) {
        const int first = p * kRandomSheets / kRandomSheetParts;
        const int end = (p + 1) * kRandomSheets / kRandomSheetParts;
        std::fflush(stdout);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool failed = false;
            {
                // Gone before _exit: the library unloads and the reader stops.
                RandomSheetsPart part;
                if (part.Begin()) part.Read(c, first, end);
                part.End();
                failed = ::testing::Test::HasFailure();
            }
            std::fflush(stdout);
            _exit(failed ? 1 : 0);
        }
        pids.push_back(pid);
    }
    for (int p = 0; p < kRandomSheetParts; ++p) {
        int status = 0;
        waitpid(pids[static_cast<std::size_t>(p)], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "sheets " << p * kRandomSheets / kRandomSheetParts << " to "
            << (p + 1) * kRandomSheets / kRandomSheetParts - 1
            << " of the mode: their failures are printed above";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, RandomSheets,
                         ::testing::Values(ModeCase{1, '.', '>'}, ModeCase{2, '-', '*'},
                                           ModeCase{3, '_', '#'}, ModeCase{4, ' ', '?'}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                             return "Mode" + std::to_string(info.param.mode);
                         });

}  // namespace
}  // namespace quil::test
