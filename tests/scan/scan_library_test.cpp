// libquil-scan's C interface: a sheet laid out, printed, and pages read back through it give the
// grids the scan room gives, and every refusal comes back with its reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>

#include "quil/quil_scan.h"
#include "scan/scanner.h"
#include "sim/forms.h"
#include "sim/scanner/scanner.h"

namespace quil::test {
namespace {

// Checks the C interface of the scan library against the C++ scanner underneath it. The fixture
// opens form A twice, once as a C sheet handle and once as a C++ layout, and the layout serves as
// the reference for sizes, cell positions and grid values. Pages take the route a caller takes: a
// file is opened, a page is loaded by index, and the grid is asked for against the sheet. Refusals
// show up as null handles, negative codes or a grid that is not read, most of them with text in a
// caller's buffer.
const std::string kExam = std::string(QUIL_SOURCE_DIR) + "/examples/forms/exam.txt";

class ScanLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's files.
        // Tests within one process reuse the name in turn, so each depends on TearDown having
        // emptied it.
        dir = std::filesystem::temp_directory_path() /
              ("quil-scan-library-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        sheet = quil_scan_sheet_open(kExam.c_str(), 'A', nullptr, reason, sizeof reason);
        ASSERT_NE(sheet, nullptr) << reason;
        std::string error;
        ASSERT_TRUE(sim::LoadForms(kExam, *forms, &error)) << error;
        form = sim::FindForm(*forms, 'A');
        ASSERT_NE(form, nullptr);
        // Default print settings here must give the same sheet as the null geometry passed above;
        // otherwise the comparisons of rows, columns and cells mean nothing.
        ASSERT_TRUE(scan::LayOut(*form, scan::CPrintSettings(), layout, error)) << error;
    }
    void TearDown() override {
        quil_scan_sheet_close(sheet);
        std::filesystem::remove_all(dir);
    }
    // Only builds the name and creates nothing, which is why a test can also use it for a picture
    // that must not exist.
    std::string Path(const char* name) const { return (dir / name).string(); }

    std::filesystem::path dir;
    quil_scan_sheet* sheet = nullptr;
    char reason[512] = {};
    std::unique_ptr<CFormSet> forms = std::make_unique<CFormSet>();
    // Not owned: it was looked up in `forms`, which has to stay alive and unchanged while the
    // pointer is used.
    const CForm* form = nullptr;
    scan::CSheetLayout layout;
};

TEST_F(ScanLibrary, AScannedPageGivesTheGridOfTheScanRoom) {
    std::string error;
    quil_scan_sheet_info info{};
    // The caller states the size of its struct before the call; the grid, texts and geometry
    // structs in these tests follow the same rule.
    info.size = sizeof info;
    ASSERT_EQ(quil_scan_sheet_get(sheet, &info), 0);
    EXPECT_EQ(info.form, 'A');
    EXPECT_EQ(info.rows, layout.rows);
    EXPECT_EQ(info.columns, layout.columns);
    EXPECT_EQ(info.fields, scan::ResultFields(*form));
    EXPECT_DOUBLE_EQ(info.width, 210);

    // A fixed seed makes the page repeatable. ChooseFills and Render draw from the same generator,
    // so swapping or adding draws changes the page.
    std::mt19937 rng(7);
    sim::scanner::Degrade degrade;
    degrade.dpi = 200;
    degrade.rotate = 2;
    sim::scanner::Page page;
    sim::scanner::ChooseFills(*form, layout, sim::scanner::FillMix(), rng, page);
    sim::scanner::Render(layout, degrade, rng, page);
    const std::string png = Path("page.png");
    ASSERT_TRUE(sim::scanner::WritePage(png, page, degrade, error)) << error;
    scan::CScanResult direct;
    // The pixels are packed at three bytes each, so the row stride is 3 * width: a page 1000
    // pixels wide has rows of 3000 bytes.
    scan::ScanPage(scan::CImageView{page.pixels.data(), page.width, page.height, 3 * page.width, 3},
                   layout, direct);
    ASSERT_TRUE(direct.read) << direct.reason;

    // PNG is lossless, so the file holds the very pixels scanned directly above and the two grids
    // can be compared for equality instead of closeness.
    quil_scan_file* file = quil_scan_file_open(png.c_str(), reason, sizeof reason);
    ASSERT_NE(file, nullptr) << reason;
    EXPECT_EQ(quil_scan_file_pages(file), 1);
    quil_scan_page* p = quil_scan_page_load(file, 0, reason, sizeof reason);
    ASSERT_NE(p, nullptr) << reason;
    quil_scan_grid grid{};
    grid.size = sizeof grid;
    // Asked without room for the cells, it says how many it needs.
    EXPECT_EQ(quil_scan_page_grid(p, sheet, &grid, nullptr, 0), layout.rows * layout.columns);
    // The filler 99 makes a cell that the call failed to write stand out in the comparison with
    // the direct grid.
    std::vector<uint8_t> cells(static_cast<std::size_t>(layout.rows * layout.columns), 99);
    EXPECT_EQ(quil_scan_page_grid(p, sheet, &grid, cells.data(), static_cast<int>(cells.size())),
              layout.rows * layout.columns);
    EXPECT_EQ(grid.read, 1) << grid.reason;
    EXPECT_STREQ(grid.reason, "");
    EXPECT_EQ(cells, direct.grid);
    quil_scan_page_close(p);
    quil_scan_file_close(file);
}

TEST_F(ScanLibrary, APrintedSheetReadsBackPageByPage) {
    const char* title = "Term test";
    const int32_t fields[] = {1, 2, 3};
    // The structs hold only pointers, so `fields`, `names` and `title` must outlive the write
    // call, and each count must match its array.
    const quil_scan_name names[] = {{"Class", fields, 3}};
    quil_scan_texts texts{};
    texts.size = sizeof texts;
    texts.title = title;
    texts.names = names;
    texts.nameCount = 1;
    const std::string pdf = Path("sheet.pdf");
    // The 2 asks for two copies, which come back below as a file of two pages.
    ASSERT_EQ(quil_scan_write_pdf(sheet, pdf.c_str(), &texts, 2, reason, sizeof reason), 0)
        << reason;
    quil_scan_file* file = quil_scan_file_open(pdf.c_str(), reason, sizeof reason);
    ASSERT_NE(file, nullptr) << reason;
    ASSERT_EQ(quil_scan_file_pages(file), 2);
    for (int k = 0; k < 2; ++k) {
        quil_scan_page* p = quil_scan_page_load(file, k, reason, sizeof reason);
        ASSERT_NE(p, nullptr) << reason;
        quil_scan_grid grid{};
        grid.size = sizeof grid;
        // The buffer is sized before the grid's dimensions are known, so 6154 must be at least
        // rows * columns.
        std::vector<uint8_t> cells(6154, 99);
        const int n = quil_scan_page_grid(p, sheet, &grid, cells.data(), 6154);
        EXPECT_EQ(grid.read, 1) << grid.reason;
        EXPECT_EQ(n, grid.rows * grid.columns);
        // Nothing is filled in: every option reads light, the solid print dark.
        const auto At = [&](int row, int column) {
            // Rows and columns count from 1 while the cells lie row by row from 0: with 48
            // columns, row 2, column 3 is cell (2 - 1) * 48 + 3 - 1 = 50.
            return cells[static_cast<std::size_t>((row - 1) * grid.columns + column - 1)];
        };
        for (const scan::COptionCell& o : layout.options)
            EXPECT_LE(At(o.row, o.column), 2) << o.row << "," << o.column;
        // Only the first cell of each solid run is checked.
        for (const scan::CSolidRun& r : layout.solid)
            EXPECT_GE(At(r.row, r.firstColumn), 13) << r.row << "," << r.firstColumn;
        quil_scan_page_close(p);
    }
    // Page indexes start at 0, so in a file of two pages index 2 is the first one out of range.
    EXPECT_EQ(quil_scan_page_load(file, 2, reason, sizeof reason), nullptr);
    quil_scan_file_close(file);
}

TEST_F(ScanLibrary, RefusalsComeWithTheirReasons) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the file is opened. The .png name means the refusal must come from the content, not the
    // extension.
    std::ofstream(Path("notes.png")) << "not a picture";
    const std::string none = Path("none.png"), notes = Path("notes.png");
    quil_scan_geometry folio{};
    folio.size = sizeof folio;
    std::snprintf(folio.paper, sizeof folio.paper, "folio");
    // Each case refuses (returns null) and leaves its reason in `why`.
    struct Case {
        const char* what;
        // A std::function lets lambdas with and without captures share one table. Those that
        // capture refer to locals of this test, so the table must not outlive them.
        std::function<bool(char*, int)> refused;
        const char* words;
    } const cases[] = {
        {"a form file that is not there",
         [](char* why, int n) {
             return !quil_scan_sheet_open("/nonexistent/forms.txt", 'A', nullptr, why, n);
         },
         "cannot open the form file"},
        {"a form the file does not define",
         [](char* why, int n) {
             return !quil_scan_sheet_open(kExam.c_str(), 'Q', nullptr, why, n);
         },
         "no form Q"},
        {"an unknown paper",
         [&](char* why, int n) {
             return !quil_scan_sheet_open(kExam.c_str(), 'A', &folio, why, n);
         },
         "unknown paper \"folio\""},
        {"a picture that is not there",
         [&](char* why, int n) { return !quil_scan_file_open(none.c_str(), why, n); },
         "cannot be opened"},
        {"a file that is no picture",
         [&](char* why, int n) { return !quil_scan_file_open(notes.c_str(), why, n); },
         "not a picture quil can read"},
    };
    for (const Case& c : cases) {
        // A fresh, zeroed buffer for each case, so that a reason left by the previous case cannot
        // satisfy this one.
        char why[512] = {};
        EXPECT_TRUE(c.refused(why, sizeof why)) << c.what;
        EXPECT_NE(std::string(why).find(c.words), std::string::npos) << c.what << ": " << why;
    }
    // A reason never runs past the buffer it was given.
    char small[8];
    std::memset(small, 'x', sizeof small);
    // The buffer has 8 bytes but only 4 are declared: three characters and the terminator fill
    // indexes 0 to 3, and the 'x' at index 4 proves that nothing was written beyond them.
    EXPECT_EQ(quil_scan_file_open(none.c_str(), small, 4), nullptr);
    EXPECT_EQ(std::strlen(small), 3u);
    EXPECT_EQ(small[4], 'x');
}

TEST_F(ScanLibrary, AWhitePageIsRefusedNotGuessed) {
    // cv::Mat takes rows first, so this is a page 1400 pixels high and 1000 wide.
    cv::Mat white(1400, 1000, CV_8UC3, cv::Scalar(255, 255, 255));
    const std::string png = Path("white.png");
    ASSERT_TRUE(cv::imwrite(png, white));
    quil_scan_file* file = quil_scan_file_open(png.c_str(), reason, sizeof reason);
    ASSERT_NE(file, nullptr) << reason;
    quil_scan_page* p = quil_scan_page_load(file, 0, reason, sizeof reason);
    ASSERT_NE(p, nullptr) << reason;
    quil_scan_grid grid{};
    grid.size = sizeof grid;
    std::vector<uint8_t> cells(6154, 99);
    // Opening and loading succeed for a blank picture; the refusal comes only here, through
    // grid.read and grid.reason.
    quil_scan_page_grid(p, sheet, &grid, cells.data(), 6154);
    EXPECT_EQ(grid.read, 0);
    EXPECT_NE(std::string(grid.reason), "");
    EXPECT_EQ(cells[0], 99) << "a refused page writes no cells";
    EXPECT_EQ(quil_scan_page_grid(nullptr, sheet, &grid, nullptr, 0), QUIL_SCAN_E_ARGUMENT);
    // Null cells are accepted only as a size query with a capacity of 0; null with a capacity of
    // 10 contradicts itself and is an argument error.
    EXPECT_EQ(quil_scan_page_grid(p, sheet, &grid, nullptr, 10), QUIL_SCAN_E_ARGUMENT);
    quil_scan_page_close(p);
    quil_scan_file_close(file);
}

}  // namespace
}  // namespace quil::test
