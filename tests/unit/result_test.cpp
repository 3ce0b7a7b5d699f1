// The result text: result types, the form letter and its substitutions, the status byte, the
// bound of the work buffer, and the one grading of a read sheet.
#include "recognition/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/ext.h"
#include "api/reader.h"
#include "quil/quil_ext.h"
#include "sim/sheet_frame.h"
#include "support/fake_port.h"
#include "support/form_fixture.h"

namespace quil {
namespace {

// Fields without an option list have no options: S gives '.', B gives '0'.
class ResultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ResetFormSet(reader->formSet);
        form = &test::DefineForm(reader->formSet, 1, 'B', 40, 5, 3);
        for (int i = 0; i < 20; ++i) test::AddField(*form, 10, 1, 'U', i % 2 ? 'B' : 'S', 50, 1);
        Sheet({});
        Match(form);
    }
    void Sheet(std::initializer_list<std::tuple<int, int, int>> cells) {
        sim::Raster r(40, 48);
        for (auto [row, column, v] : cells) r.At(row, column) = static_cast<uint8_t>(v);
        auto frame = sim::EncodeSheetFrame(r, sim::Raster());
        ASSERT_TRUE(reader->image.Decode(frame.data(), static_cast<int>(frame.size())));
    }
    void Match(CForm* f) { reader->formSet.matchedForm = f; }
    // The result with its return value; the buffer is checked to end with a 0 byte.
    std::string Result(int type, int* length) {
        buffer.assign(8200, '#');
        *length = reader->GetResult(buffer.data(), type);
        if (*length < 0) return {};
        EXPECT_EQ(buffer[static_cast<size_t>(*length)], '\0');
        EXPECT_EQ(buffer[static_cast<size_t>(*length) + 1], '#');
        return std::string(buffer.data(), static_cast<size_t>(*length));
    }
    std::unique_ptr<CReader> reader = std::make_unique<CReader>();
    CForm* form = nullptr;
    std::vector<char> buffer;
};

const std::string kFields = ".0.0.0.0.0.0.0.0.0.0";

TEST_F(ResultTest, ResultTypes) {
    reader->lastError = 0;
    const struct {
        int type;
        std::string expected;
    } cases[] = {
        {1, "B" + kFields},
        {2, std::string(1, '\0') + kFields},
        {3, "B" + std::string(1, '\0') + kFields},
        {0, kFields},
        {4, kFields},
        {-1, kFields},
    };
    for (const auto& c : cases) {
        int length = 0;
        EXPECT_EQ(Result(c.type, &length), c.expected) << c.type;
        EXPECT_EQ(length, static_cast<int>(c.expected.size())) << c.type;
    }
}

TEST_F(ResultTest, StatusByteIsTheLowByteOfTheLastError) {
    int length = 0;
    reader->lastError = 5;
    EXPECT_EQ(Result(2, &length)[0], 5);
    reader->lastError = 0x1234;
    EXPECT_EQ(Result(2, &length)[0], 0x34);
    EXPECT_EQ(reader->lastError, 0x1234);  // unchanged by a result request
}

TEST_F(ResultTest, LetterSubstitutions) {
    const struct {
        char letter;
        CLetterSwap swap;
        bool noReaderForm;
        char expected;
    } cases[] = {
        {'B', {0, 0}, false, 'B'},
        {'5', {0, 0}, false, 'A'},
        {' ', {0, 0}, false, 'A'},
        {static_cast<char>(0xC1), {0, 0}, false, 'A'},  // below 'A' as a signed byte
        {'z', {0, 0}, false, 'z'},
        {'B', {'B', 'Z'}, false, 'Z'},
        {'C', {'B', 'Z'}, false, 'C'},
        {'5', {'A', 'Q'}, false, 'Q'},  // the swap applies after the 'A' substitution
        {'B', {0, 0}, true, 'A'},       // no matched form
    };
    for (const auto& c : cases) {
        form->letter = c.letter;
        reader->formSet.swaps[0] = c.swap;
        reader->formSet.matchedForm = c.noReaderForm ? nullptr : form;
        if (c.noReaderForm) {  // no text can be built then: the letter alone
            EXPECT_EQ(reader->ResultLetter(), c.expected) << c.letter;
            continue;
        }
        int length = 0;
        EXPECT_EQ(Result(1, &length)[0], c.expected) << c.letter;
    }
}

TEST_F(ResultTest, NoTextFailsWithTheFormSetsCode) {
    reader->formSet.error = 6;
    reader->lastError = 0;
    Match(nullptr);
    int length = 0;
    Result(1, &length);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(reader->lastError, 6);

    CForm& empty = test::DefineForm(reader->formSet, 2, 'C', 40, 5, 3);
    Match(&empty);
    reader->lastError = 0;
    Result(3, &length);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(reader->lastError, 6);
}

TEST_F(ResultTest, NullBufferIsRefused) {
    reader->lastError = 0;
    EXPECT_EQ(reader->GetResult(nullptr, 1), -1);
    EXPECT_EQ(reader->lastError, 6);
}

TEST_F(ResultTest, RepeatedRequestsGiveTheSameText) {
    int a = 0, b = 0;
    EXPECT_EQ(Result(3, &a), Result(3, &b));
    EXPECT_EQ(a, b);
}

TEST_F(ResultTest, TextStopsAtTheWorkBuffer) {
    // 300 entries of 255 fields would be 76500 characters: the first 8192 are reported.
    test::ResetForm(*form);
    form->letter = 'B';
    form->defined = 1;
    form->layout.rowCount = 40;
    for (int i = 0; i < kFieldsPerForm; ++i) test::AddField(*form, 10, 1, 'U', 'S', 50, 255);
    int length = 0;
    std::string text = Result(3, &length);
    EXPECT_EQ(length, CReader::kWorkSize + 2);
    EXPECT_EQ(text.substr(2), std::string(CReader::kWorkSize, '.'));
}

TEST_F(ResultTest, LabelledFieldsAndAZeroCharacter) {
    test::ResetForm(*form);
    form->letter = 'B';
    form->defined = 1;
    form->outputStyle.mode = 2;
    test::AddOptionList(*form, 1, "ABCDE");
    test::AddField(*form, 10, 1, 'U', 'S', 1, 1);
    test::AddField(*form, 11, 1, 'U', 'M', 1, 1);
    test::AddField(*form, 12, 1, 'U', 'S', 1, 1);
    Sheet({{10, 3, 9}, {11, 5, 9}, {12, 2, 9}});
    int length = 0;
    EXPECT_EQ(Result(1, &length), std::string("BC") + '\0' + "B");
    EXPECT_EQ(length, 4);
}

}  // namespace
}  // namespace quil

namespace quil {
namespace {

// Every result and report a station asks for after a read: each result type, then through
// the extension the sheet, each field, the result text and the raster. (The Windows tests link
// the core, where the extension's functions are the DLL's imports: they ask the value the
// extension reads.) Returns the field count.
int AskForEverything(CReader& reader) {
    char text[CReader::kWorkSize + 3];
    uint8_t cells[40 * 48];
    for (int type = 0; type <= 3; ++type) EXPECT_GT(reader.GetResult(text, type), 0);
#ifdef _WIN32
    const CSheetResult& sheet = reader.Sheet();
    static CFieldReport report;
    for (int number = 1; number <= sheet.fieldCount(); ++number)
        EXPECT_TRUE(sheet.Field(number, report)) << number;
    for (int type = 0; type <= 3; ++type) EXPECT_GT(sheet.Result(type, reader.lastError, text), 0);
    EXPECT_EQ(sheet.Raster(cells, sizeof cells), 40 * 48);
    return sheet.fieldCount();
#else
    static quil_field field;
    field.size = sizeof field;
    quil_sheet info{};
    info.size = sizeof info;
    EXPECT_EQ(quil_sheet_info(&info), 0);
    for (int number = 1; number <= info.fields; ++number)
        EXPECT_EQ(quil_field_report(number, &field), 0) << number;
    for (int type = 0; type <= 3; ++type) EXPECT_GT(quil_result(type, text, sizeof text), 0);
    EXPECT_EQ(quil_raster(cells, sizeof cells, nullptr, nullptr), 40 * 48);
    return info.fields;
#endif
}

// A read grades its sheet once: every result and report call takes the one value the read
// left.
TEST(SheetResultTest, AReadAndEveryResultGradeTheSheetOnce) {
    auto reader = std::make_unique<CReader>();
    test::ResetFormSet(reader->formSet);
    CForm& form = test::DefineForm(reader->formSet, 0, 'A', 40, 5, 3);
    test::AddOptionList(form, 1, "ABCDE");
    for (int i = 0; i < 12; ++i) test::AddField(form, 10 + i, 1, 'U', "SMB"[i % 3], 1, 1);
    sim::Raster sheet(40, 48);
    sheet.At(5, 3) = 9;
    for (int i = 0; i < 12; ++i) sheet.At(10 + i, 1 + i % 5) = 12;
    const auto frame = sim::EncodeSheetFrame(sheet, sim::Raster(8, 8));
    test::FakePort fake;
    fake.recordTraffic = false;
    fake.purgeDropsInput = false;
    reader->port = &fake;
    reader->portHandle = fake.Open();
    BindExtension(reader.get());
    for (int read = 1; read <= 2; ++read) {
        fake.input.clear();
        fake.Stale({0xFB, 0x24, 0x00, 0x00});
        fake.Stale(frame);
        const uint64_t before = GradingCount();
        ASSERT_TRUE(reader->ReadSheet()) << "error " << reader->lastError;
        EXPECT_EQ(AskForEverything(*reader), 12);
        EXPECT_EQ(GradingCount() - before, 1u) << "read " << read;
    }
    // A form line taken after the read makes the value anew, once.
    const uint64_t before = GradingCount();
    reader->TakeFormLine("");
    EXPECT_EQ(AskForEverything(*reader), 12);
    EXPECT_EQ(GradingCount() - before, 1u);
    BindExtension(nullptr);
    reader->port = nullptr;
}

}  // namespace
}  // namespace quil
