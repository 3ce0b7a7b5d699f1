// A grid handed to quil_read_raster is read exactly as the same sheet read over the reader: the
// same result text, status, sheet means and field report; a grid the reader's matching would
// refuse is refused with the same code; a grid no frame could carry changes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "session.h"

namespace quil::test {
namespace {

// Row 1 first, each row from column 1: the order quil_raster gives and quil_read_raster takes.
std::vector<uint8_t> RowOneFirst(const sim::Raster& raster) {
    // At counts rows and columns from 1, the vector from 0: with 48 columns, row 2 column 1 lands
    // at index 48.
    std::vector<uint8_t> grid;
    for (int r = 1; r <= raster.rows; ++r)
        for (int c = 1; c <= raster.columns; ++c) grid.push_back(raster.At(r, c));
    return grid;
}

// Everything a caller can ask about the last sheet read except the raster, gathered so that two
// ways of reading can be compared whole.
struct SheetView {
    std::string text;
    quil_sheet info{};
    std::vector<quil_field> fields;
};

class ReadRaster : public Session {
  protected:
    void SetUp() override {
        // The session has to be up before the forms are loaded and the extra exports are looked up
        // in its library.
        Session::SetUp();
        LoadForms("examples/forms/exam.txt");
        ASSERT_TRUE(ext.Bind(*lib));
        readRaster = lib->Get<decltype(readRaster)>("quil_read_raster");
        ASSERT_NE(readRaster, nullptr);
    }
    // Uses EXPECT rather than ASSERT because ASSERT can only stand in a function returning void.
    // Fields are numbered from 1, and sheetInfo must come first since it gives their count.
    SheetView View() {
        SheetView v;
        v.text = Result(3);
        v.info.size = sizeof v.info;
        EXPECT_EQ(ext.sheetInfo(&v.info), 0);
        for (int n = 1; n <= v.info.fields; ++n) {
            quil_field f;
            // Views are later compared with memcmp, so bytes the library leaves alone must start
            // out equal, here zero.
            std::memset(&f, 0, sizeof f);
            f.size = sizeof f;
            EXPECT_EQ(ext.fieldReport(n, &f), 0);
            v.fields.push_back(f);
        }
        return v;
    }
    // A failed paint is reported but still returns block1 as it stands, so the caller's own checks
    // run on.
    sim::Raster Paint(const std::string& answers, sim::SheetStyle style = {}) {
        sim::DeckSheet sheet;
        std::string error;
        EXPECT_TRUE(painter.Paint('A', answers, style, sheet, &error)) << error;
        return sheet.block1;
    }
    ExtApi ext;
    // decltype only reads the type from the declaration; the function itself is not linked, its
    // address comes from the loaded library.
    decltype(&::quil_read_raster) readRaster = nullptr;
};

// A sheet of tests/integration/decks/exam.deck: student number, subject, 55 answers.
const char kDeckAnswers[] = "202401357907ABCDDCBA-*BBCCAADD-ACDAB*-ABCDDABCABCDABEABCD-*EDAPFO\0K";
// The length is given because the text holds a zero byte: all 67 characters are kept, where a
// plain C string would end after 65.
const std::string kAnswers(kDeckAnswers, sizeof kDeckAnswers - 1);

TEST_F(ReadRaster, GivesWhatTheReaderGivesForTheSameSheet) {
    sim::SheetStyle style;
    style.seed = 7;
    // Faint marks and erasures give the field reports more to agree on than clean, dark marks
    // would.
    style.faintFields = {3, 20, 40};
    style.eraseFields = {22, 52};
    const sim::Raster raster = Paint(kAnswers, style);
    sim::DeckSheet sheet;
    sheet.block1 = raster;
    line->reader.AddSheet(sheet);
    ASSERT_EQ(api.KQ_Read(), 0) << "error " << api.KQ_GetLastError();
    // Taken before any other read, since the next one replaces the result, the sheet report and
    // the field reports.
    const SheetView fromReader = View();
    // The grid as the reader sent it (its wire coding caps the darkest pairs of cells).
    std::vector<uint8_t> grid(static_cast<std::size_t>(raster.rows) * raster.columns);
    int rows = 0, columns = 0;
    // The return value is the number of cells, rows times columns, so it must equal the size of
    // the buffer.
    ASSERT_EQ(ext.raster(grid.data(), static_cast<int>(grid.size()), &rows, &columns),
              static_cast<int>(grid.size()));
    ASSERT_EQ(rows, raster.rows);
    ASSERT_EQ(columns, raster.columns);
    // Another sheet in between, so that nothing of the first is left over by chance.
    const std::string other = "999999999999**************************************************OOOOO";
    ASSERT_EQ(readRaster(RowOneFirst(Paint(other)).data(), raster.rows, raster.columns), 0);
    // Shows that the sheet in between took hold. Had the first text stayed, the comparisons below
    // would pass even if the next call did nothing.
    ASSERT_NE(Result(3), fromReader.text);

    ASSERT_EQ(readRaster(grid.data(), raster.rows, raster.columns), 0);
    EXPECT_EQ(api.KQ_GetLastError(), 0);
    const SheetView fromGrid = View();
    EXPECT_EQ(fromGrid.text, fromReader.text);
    EXPECT_EQ(0, std::memcmp(&fromGrid.info, &fromReader.info, sizeof fromGrid.info));
    // Stops the test on a mismatch, as the loop indexes both lists by the size of one.
    ASSERT_EQ(fromGrid.fields.size(), fromReader.fields.size());
    for (std::size_t k = 0; k < fromGrid.fields.size(); ++k)
        EXPECT_EQ(0, std::memcmp(&fromGrid.fields[k], &fromReader.fields[k], sizeof(quil_field)))
            << "field " << k + 1;
    // A grid handed in becomes the current raster, and reading it back must give the same cells.
    std::vector<uint8_t> back(grid.size());
    EXPECT_EQ(ext.raster(back.data(), static_cast<int>(back.size()), &rows, &columns),
              static_cast<int>(grid.size()));
    EXPECT_EQ(back, grid);
    // The painted grid itself, uncapped, reads as the same answers.
    ASSERT_EQ(readRaster(RowOneFirst(raster).data(), raster.rows, raster.columns), 0);
    // Only the text is compared. A painted pair 15, 14 reaches the library as 12, 12 over the wire
    // but uncapped here, so figures that depend on darkness may differ.
    EXPECT_EQ(Result(3), fromReader.text);
}

TEST_F(ReadRaster, RefusesAsTheReaderRefuses) {
    struct Case {
        const char* what;
        void (*spoil)(sim::Raster&);
        int code;
    } const cases[] = {
        {"format mark blank", [](sim::Raster& r) { r.At(60, 1) = 0; }, err::kFormatMark},
        {"test line broken", [](sim::Raster& r) { r.At(1, 20) = 0; }, err::kTestLine},
        {"one row short",
         [](sim::Raster& r) {
             // The row count and the cells shrink together, so the raster stays consistent and
             // only its height is wrong.
             r.rows -= 1;
             r.cells.resize(static_cast<std::size_t>(r.rows) * r.columns);
         },
         err::kRowCount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Painted anew for each case, so one case's damage does not carry into the next.
        sim::Raster raster = Paint(kAnswers);
        c.spoil(raster);
        const std::vector<uint8_t> grid = RowOneFirst(raster);
        EXPECT_EQ(readRaster(grid.data(), raster.rows, raster.columns), c.code);
        EXPECT_EQ(api.KQ_GetLastError(), c.code);
    }
}

TEST_F(ReadRaster, AGridNoFrameCouldCarryChangesNothing) {
    const sim::Raster raster = Paint(kAnswers);
    std::vector<uint8_t> grid = RowOneFirst(raster);
    // A good read first, so that there is a real result for the refused calls to leave untouched.
    ASSERT_EQ(readRaster(grid.data(), raster.rows, raster.columns), 0);
    const std::string before = Result(3);
    std::vector<uint8_t> big(6155, 0);
    // The first three cases are a 60 by 48 grid with its pointer, its rows or its columns taken
    // away.
    struct Case {
        const uint8_t* cells;
        int rows, columns;
    } const cases[] = {
        {nullptr, 60, 48},    {grid.data(), 0, 48}, {grid.data(), 60, 0},
        {big.data(), 128, 2}, {big.data(), 1, 255}, {big.data(), 61, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.columns));
        EXPECT_EQ(readRaster(c.cells, c.rows, c.columns), QUIL_E_ARGUMENT);
        EXPECT_EQ(Result(3), before);
    }
    // The shape is right now and one cell is not: two cells share a byte in the sheet frame, four
    // bits each, so 15 is the most a cell can hold.
    grid[100] = 16;
    EXPECT_EQ(readRaster(grid.data(), raster.rows, raster.columns), QUIL_E_ARGUMENT);
    EXPECT_EQ(Result(3), before);
}

// Forms taken from a file with no reader at all (quil_use_forms) read grids as a loaded
// reader's forms do; a file that does not load leaves its code and its report as KQ_LoadForm's.
class UseForms : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed load ends the set-up here, before Get would pass a null handle to dlsym.
        ASSERT_TRUE(lib.Loaded()) << dlerror();
        ASSERT_TRUE(api.Bind(lib));
        ASSERT_TRUE(ext.Bind(lib));
        useForms = lib.Get<decltype(useForms)>("quil_use_forms");
        readRaster = lib.Get<decltype(readRaster)>("quil_read_raster");
        ASSERT_NE(useForms, nullptr);
        ASSERT_NE(readRaster, nullptr);
    }
    std::string Path(const char* relative) { return SourcePath(relative); }
    // Declared before the other members and so destroyed after them: the function pointers they
    // hold lead into this library.
    Library lib;
    Api api;
    ExtApi ext;
    decltype(&::quil_use_forms) useForms = nullptr;
    decltype(&::quil_read_raster) readRaster = nullptr;
};

TEST_F(UseForms, ReadGridsWithoutAReader) {
    const std::string exam = Path("examples/forms/exam.txt");
    std::vector<char> path(exam.begin(), exam.end());
    path.push_back('\0');
    char empty[1] = {0};
    // What the reader's load cannot do without a reader: the download fails.
    EXPECT_NE(api.KQ_LoadForm(path.data(), empty), 0);
    ASSERT_EQ(useForms(exam.c_str()), 0);
    // The load that failed just above must no longer show in the last error.
    EXPECT_EQ(api.KQ_GetLastError(), 0);
    quil_load_report report{};
    report.size = sizeof report;
    ASSERT_EQ(ext.loadReport(&report), 0);
    EXPECT_EQ(report.code, 0);

    // The painter loads the same file by itself, so the sheet is drawn for the form the library
    // reads it with.
    Painter painter;
    std::string error;
    ASSERT_TRUE(painter.Load(exam, &error)) << error;
    sim::DeckSheet sheet;
    ASSERT_TRUE(painter.Paint('A', kAnswers, {}, sheet, &error)) << error;
    ASSERT_EQ(readRaster(RowOneFirst(sheet.block1).data(), sheet.block1.rows, sheet.block1.columns),
              0);
    char text[8192];
    // Type 0 is the answers alone, without letter or status byte. The returned length is needed
    // because of the zero byte inside, and it is checked before the cast, which would turn a
    // negative value into a huge size.
    const int n = api.KQ_GetResult(text, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(n)), kAnswers);
}

TEST_F(UseForms, AFileThatDoesNotLoadIsReportedAsKqLoadFormReportsIt) {
    const std::string bad = testing::TempDir() + "quil-use-forms-bad.txt";
    {
        FILE* f = std::fopen(bad.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("# a remark\n\"T A 060 01/\"\n\"M 001 01 999/\"\n", f);
        std::fclose(f);
    }
    const std::string missing = testing::TempDir() + "quil-use-forms-none.txt";
    struct Case {
        std::string path;
        int code;
        int line;
    } const cases[] = {
        {missing, err::kFormFileOpen, 0},
        {bad, err::kParameter, 3},
    };
    for (const Case& c : cases) {
        const int code = useForms(c.path.c_str());
        EXPECT_EQ(code, c.code) << c.path;
        EXPECT_EQ(api.KQ_GetLastError(), code) << c.path;
        // A fresh, zeroed report each time, so that nothing from the previous case can satisfy the
        // checks.
        quil_load_report report{};
        report.size = sizeof report;
        ASSERT_EQ(ext.loadReport(&report), 0);
        EXPECT_EQ(report.code, code) << c.path;
        EXPECT_EQ(report.lineNumber, c.line) << c.path;
    }
    EXPECT_EQ(useForms(nullptr), QUIL_E_ARGUMENT);
    std::remove(bad.c_str());
}

}  // namespace
}  // namespace quil::test
