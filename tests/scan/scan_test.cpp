// The scan library against the synthetic scanner: pages degraded as scanners and phones degrade
// them read as the ideal marks read; pages the quality gate must refuse are refused, in words.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>

#include "api/reader.h"
#include "form/form_file.h"
#include "scan/drawing.h"
#include "scan/pages.h"
#include "scan/scanner.h"
#include "sim/forms.h"
#include "sim/scanner/scanner.h"

namespace quil::test {
namespace {

using sim::scanner::Degrade;

// Runs synthetic pages through the whole reading path and compares the outcome with what was
// marked. Fills are chosen for a form, rendered with a chosen degradation, scanned into a grid of
// cell levels, and the grid is handed to a reader that turns it into result text. The fixture
// therefore loads one form file twice: into `forms` for the layout that renders and scans, and
// into the reader for matching the grid. Both must come from the same file, or a well scanned page
// would still not give its text. Other tests check refusals, multi-page files and the sheet ID.
class ScanPages : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string path = std::string(QUIL_SOURCE_DIR) + "/examples/forms/exam.txt";
        std::string error;
        ASSERT_TRUE(sim::LoadForms(path, *forms, &error)) << error;
        form = sim::FindForm(*forms, 'A');
        ASSERT_NE(form, nullptr);
        ASSERT_TRUE(scan::LayOut(*form, scan::CPrintSettings(), layout, error)) << error;
        ASSERT_TRUE(LoadFormFile(reader->formSet, 0, path.c_str(), reader->loadReport));
    }
    // A page of `seed`'s marks, degraded as asked, scanned.
    sim::scanner::Page Page(const Degrade& d, uint32_t seed, scan::CScanResult& result) {
        // The generator is local, so a page depends only on its seed and degradation, not on which
        // pages were made before it.
        std::mt19937 rng(seed);
        sim::scanner::FillMix mix;
        // These shares must be set before ChooseFills, which takes the mix when it picks the marks
        // and the truth that goes with them.
        mix.faint = 0;
        mix.doubles = 0;
        sim::scanner::Page page;
        sim::scanner::ChooseFills(*form, layout, mix, rng, page);
        sim::scanner::Render(layout, d, rng, page);
        scan::ScanPage(
            scan::CImageView{page.pixels.data(), page.width, page.height, 3 * page.width, 3},
            layout, result);
        // The page is returned because its truth and pixels are needed for comparison; the scan
        // itself goes out through `result`.
        return page;
    }
    // Turns a grid into the reader's text. Call it only after a scan that was read. A failure
    // becomes text as well, such as "<code 3>", so a comparison with the truth fails with the
    // cause in its message.
    std::string Read(const scan::CScanResult& result) {
        // The dimensions come from the fixture's layout, not from the result, so a grid scanned
        // with another layout fits only if that layout has the same rows and columns.
        const int code = reader->ReadRaster(result.grid.data(), layout.rows, layout.columns);
        if (code != 0) return "<code " + std::to_string(code) + ">";
        char text[CReader::kWorkSize + 3];
        const int n = reader->GetResult(text, 0);
        // The string is built from the reported length, not by looking for a terminating zero.
        return n < 0 ? "<no result>" : std::string(text, static_cast<std::size_t>(n));
    }

    std::unique_ptr<CFormSet> forms = std::make_unique<CFormSet>();
    std::unique_ptr<CReader> reader = std::make_unique<CReader>();
    const CForm* form = nullptr;
    scan::CSheetLayout layout;
};

// Takes a plain function pointer, so only lambdas without captures fit. The 200 dpi is set first
// so that `change` can override it, as the 150 and 40 dpi cases do.
Degrade With(void (*change)(Degrade&)) {
    Degrade d;
    d.dpi = 200;
    change(d);
    return d;
}

TEST_F(ScanPages, ReadAsTheirMarksWhateverTheScanDid) {
    struct Case {
        const char* what;
        Degrade degrade;
    } const cases[] = {
        {"clean at 200 dpi", With([](Degrade&) {})},
        {"150 dpi", With([](Degrade& d) { d.dpi = 150; })},
        {"turned 4 degrees, shifted, scaled", With([](Degrade& d) {
             d.rotate = 4;
             d.shiftX = 3;
             d.shiftY = -3;
             d.scale = 0.97;
             d.stretch = 1.02;
         })},
        {"upside down", With([](Degrade& d) { d.upsideDown = true; })},
        {"lit from one side: the far corner a quarter as bright",
         With([](Degrade& d) { d.light = 0.75; })},
        {"a phone: tilted, lit from one side, JPEG 50", With([](Degrade& d) {
             d.tiltX = 14;
             d.tiltY = -6;
             d.rotate = -3;
             d.scale = 0.85;
             d.light = 0.3;
             d.contrast = 0.75;
             d.blur = 1;
             d.noise = 6;
             d.jpeg = 50;
             d.background = 70;
         })},
        {"a grey photocopy", With([](Degrade& d) {
             d.grey = true;
             d.blur = 0.8;
             d.noise = 6;
             d.contrast = 0.8;
             d.jpeg = 75;
         })},
    };
    uint32_t seed = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scan::CScanResult result;
        // The seed is raised before use, so the seven cases get seeds 12 to 18 and each has marks
        // of its own. Inserting a case shifts the marks of those after it.
        const sim::scanner::Page page = Page(c.degrade, ++seed, result);
        ASSERT_TRUE(result.read) << result.reason;
        // Only the upside-down case may report a turned page; the rotations of 4 and -3 degrees
        // must not count as one.
        EXPECT_EQ(result.turned, c.degrade.upsideDown);
        EXPECT_EQ(Read(result), page.truth);
    }
}

TEST_F(ScanPages, TheGateRefusesInPlainWords) {
    struct Case {
        const char* what;
        Degrade degrade;
        const char* reason;
    } const cases[] = {
        {"40 dpi", With([](Degrade& d) { d.dpi = 40; }), "the resolution is too low"},
        {"blurred", With([](Degrade& d) { d.blur = 9; }), "too blurred"},
        {"a corner off the picture", With([](Degrade& d) { d.shiftX = -22; }),
         "corner mark is cut off"},
        {"dark", With([](Degrade& d) { d.exposure = 0.3; }), "under-exposed"},
        {"washed out", With([](Degrade& d) { d.contrast = 0.25; }), "too little contrast"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scan::CScanResult result;
        // The same seed for each case gives the same marks, so the degradation alone decides the
        // refusal.
        Page(c.degrade, 5, result);
        EXPECT_FALSE(result.read);
        // Matching the words shows that the intended check refused the page, not merely that some
        // check did.
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
    }
}

TEST_F(ScanPages, ASheetOfAnotherFormIsNotReadAsThisOne) {
    auto survey = std::make_unique<CFormSet>();
    std::string error;
    ASSERT_TRUE(sim::LoadForms(std::string(QUIL_SOURCE_DIR) + "/examples/forms/survey.txt", *survey,
                               &error))
        << error;
    // This form has the letter A too, so the letter cannot tell the two sheets apart.
    const CForm* other = sim::FindForm(*survey, 'A');
    ASSERT_NE(other, nullptr);
    scan::CSheetLayout surveyLayout;
    ASSERT_TRUE(scan::LayOut(*other, scan::CPrintSettings(), surveyLayout, error)) << error;
    std::mt19937 rng(3);
    sim::scanner::Page page;
    sim::scanner::ChooseFills(*other, surveyLayout, sim::scanner::FillMix(), rng, page);
    sim::scanner::Render(surveyLayout, With([](Degrade&) {}), rng, page);
    scan::CScanResult result;
    // The page was rendered with the survey's layout but is scanned with the exam's, as when the
    // wrong sheet is put in. If it still reads, the reader must return a positive code: 0 would
    // mean answers were accepted.
    scan::ScanPage(scan::CImageView{page.pixels.data(), page.width, page.height, 3 * page.width, 3},
                   layout, result);
    // Refused by the gate, or read and refused by the library's matching: never answers.
    EXPECT_TRUE(!result.read ||
                reader->ReadRaster(result.grid.data(), layout.rows, layout.columns) > 0);
}

TEST_F(ScanPages, EveryPageOfAMultiPageTiffIsASheet) {
    std::vector<cv::Mat> mats;
    std::vector<std::string> truths;
    for (uint32_t seed : {21u, 22u}) {
        scan::CScanResult ignored;
        const sim::scanner::Page page = Page(With([](Degrade& d) { d.dpi = 150; }), seed, ignored);
        // The Mat only borrows the pixels of `page`, which is destroyed at the end of this pass,
        // so the clone is needed to keep them. The const_cast is there because the constructor
        // takes a non-const pointer; the clone only reads.
        mats.push_back(
            cv::Mat(page.height, page.width, CV_8UC3, const_cast<uint8_t*>(page.pixels.data()))
                .clone());
        truths.push_back(page.truth);
    }
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("quil-scan-" + std::to_string(getpid()) + ".tiff"))
                                 .string();
    // Given a vector of images, imwrite stores them as the pages of one TIFF.
    ASSERT_TRUE(cv::imwrite(path, mats));
    std::string error;
    ASSERT_EQ(scan::CountPages(path, error), 2) << error;
    scan::CPage page;
    // Index 1 is the second page. Its marks come from another seed than the first, so a loader
    // that ignored the index would fail the comparison with truths[1].
    ASSERT_TRUE(scan::LoadPage(path, 1, page, error)) << error;
    scan::CScanResult result;
    scan::ScanPage(page.View(), layout, result);
    ASSERT_TRUE(result.read) << result.reason;
    EXPECT_EQ(Read(result), truths[1]);
    EXPECT_FALSE(scan::LoadPage(path, 2, page, error));
    std::filesystem::remove(path);
    // With the file removed, the count is 0 and the reason is in `error`, so 0 stands for failure
    // here.
    EXPECT_EQ(scan::CountPages(path, error), 0);
    EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;
}

// A sheet that carries its ID as a QR code: the ID reads back from every kind of picture the
// synthetic scanner makes, and the marks read as on a sheet without one.
TEST_F(ScanPages, TheIdOfASheetReadsBackFromItsQrCode) {
    scan::CPrintSettings settings;
    settings.id = true;
    scan::CSheetLayout withId;
    std::string error;
    ASSERT_TRUE(scan::LayOut(*form, settings, withId, error)) << error;
    EXPECT_GE(withId.idSide, 10);
    // Read passes the plain layout's dimensions, so the grid of a sheet with an ID can go through
    // it only while the two agree.
    EXPECT_EQ(withId.rows, layout.rows);
    EXPECT_DOUBLE_EQ(withId.rowPitch, layout.rowPitch) << "an ID changes nothing of the grid";
    ASSERT_TRUE(scan::CheckId(withId, "T1-2026-0001", error)) << error;
    // One byte over the limit is enough to be refused.
    EXPECT_FALSE(scan::CheckId(withId, std::string(scan::kMostIdBytes + 1, 'x'), error));
    // Each {sheet} is replaced by the copy number padded to four digits, so 7 becomes 0007 in both
    // places.
    EXPECT_EQ(scan::IdOfCopy("T1-{sheet}/{sheet}", 7), "T1-0007/0007");
    int read = 0, pages = 0;
    for (const char* set : {"clean", "photocopy", "phone"}) {
        // Each set restarts the generator, so its pages do not depend on the sets before it, while
        // the six pages within a set carry it on and differ.
        std::mt19937 rng(17);
        for (int k = 1; k <= 6; ++k) {
            SCOPED_TRACE(std::string(set) + " page " + std::to_string(k));
            Degrade d;
            sim::scanner::FillMix mix;
            ASSERT_TRUE(sim::scanner::DrawSet(set, rng, d, mix));
            sim::scanner::Page page;
            sim::scanner::ChooseFills(*form, withId, mix, rng, page);
            // The ID has to be in the page before Render draws it. For k = 1 it is T1-2026-0001,
            // the one CheckId accepted above.
            page.id = scan::IdOfCopy("T1-2026-{sheet}", k);
            sim::scanner::Render(withId, d, rng, page);
            scan::CScanResult result;
            scan::ScanPage(
                scan::CImageView{page.pixels.data(), page.width, page.height, 3 * page.width, 3},
                withId, result);
            ASSERT_TRUE(result.read) << result.reason;
            // The marks are compared for the clean set only; the photocopy and phone pages must be
            // read and give their ID.
            if (std::string(set) == "clean") {
                EXPECT_EQ(Read(result), page.truth);
            }
            ++pages;
            read += result.id == page.id;
            // An empty ID passes here but is not counted in `read`, so the final comparison over
            // all 18 pages still fails. This check separates a wrong ID from a missed one.
            EXPECT_TRUE(result.id.empty() || result.id == page.id) << "never another ID";
        }
    }
    EXPECT_EQ(read, pages);
}

}  // namespace
}  // namespace quil::test
