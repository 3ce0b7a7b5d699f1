// Sheet pictures: drawn from the sheet's one grading on the picture worker, every picture
// written and none dropped, labels from the glyph cache as FreeType draws them, and PNG files
// that give back every pixel.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/reader.h"
#include "base/error_codes.h"
#include "form/form_file.h"
#include "recognition/field_report.h"
#include "recognition/sheet_result.h"
#include "sim/forms.h"
#include "sim/synthesis.h"
#include "tools/quil/commands.h"
#include "tools/quil/picture.h"
#include "tools/quil/picture/picture_queue.h"
#include "tools/quil/picture/png_file.h"
#include "tools/quil/picture/text_painter.h"

namespace {

namespace fs = std::filesystem;
using namespace quil;
using namespace quil::cli;

const std::string kExam = std::string(QUIL_SOURCE_DIR) + "/examples/forms/exam.txt";

struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/quil-picture-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

struct Png {
    unsigned width = 0, height = 0;
    png_uint_32 format = 0;  // as stored
    std::vector<png_byte> rgb;
};

bool ReadPng(const fs::path& path, Png& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    out.width = image.width;
    out.height = image.height;
    out.format = image.format;
    image.format = PNG_FORMAT_RGB;
    out.rgb.assign(PNG_IMAGE_SIZE(image), 0);
    const bool read = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return read;
}

// 67 characters of the exam form: ten digits, two digits, 50 answers, 5 combinations; sheet
// `k` differs from the others.
std::string Answers(int k) {
    std::string a = "012345678942";
    for (int q = 0; q < 50; ++q) a += q == k % 50 ? '-' : "ABCD"[(q + k) % 4];
    return a + "AEFKO";
}

// Painted sheets of the exam form, handed to the reading as a scanner's pages are.
class PaintedSheets : public SheetSource {
  public:
    explicit PaintedSheets(int count) {
        std::string error;
        EXPECT_TRUE(sim::LoadForms(kExam, forms, &error)) << error;
        const CForm* form = sim::FindForm(forms, 'A');
        for (int k = 0; k < count && form != nullptr; ++k) {
            sim::Raster raster;
            sim::SheetStyle style;
            style.seed = static_cast<uint32_t>(k + 1);
            EXPECT_TRUE(sim::SynthesizeSheet(*form, Answers(k), style, raster, &error)) << error;
            rasters.push_back(raster);
        }
    }
    bool Start(CReader& r, const CFormSet& forms, const CFormLoadReport& report) override {
        r.formSet.CopyFrom(forms);
        r.loadReport = report;
        return true;
    }
    bool Next(CReader& r, bool& decoded) override {
        decoded = false;
        if (next >= rasters.size()) {
            r.lastError = err::kNoSheet;
            return false;
        }
        const sim::Raster& raster = rasters[next++];
        std::vector<uint8_t> grid;  // row 1 first
        for (int row = 1; row <= raster.rows; ++row)
            for (int c = 1; c <= raster.columns; ++c) grid.push_back(raster.At(row, c));
        const int code = r.ReadRaster(grid.data(), raster.rows, raster.columns);
        decoded = true;
        return code == 0;
    }
    std::string Refusal() const override { return {}; }
    std::string Advice(const std::string&) const override { return {}; }
    std::string CodeText(int) const override { return {}; }

    CFormSet forms;
    std::vector<sim::Raster> rasters;
    std::size_t next = 0;
};

TEST(SheetPictures, ReadingWithPicturesGradesEachSheetOnceAndDrawsWhatItRead) {
    TempDir t;
    constexpr int kSheets = 12;
    PaintedSheets sheets(kSheets);
    ASSERT_EQ(sheets.rasters.size(), static_cast<std::size_t>(kSheets));
    ReadOptions o;
    o.form = kExam;
    o.images = (t.path / "img").string();
    o.source = &sheets;
    // What a run grades once whatever it reads (the job's field facts), from a run of none.
    PaintedSheets none(0);
    ReadOptions empty = o;
    empty.source = &none;
    const uint64_t start = GradingCount();
    ASSERT_EQ(RunRead(empty), kExitFeederEmpty);
    const uint64_t perRun = GradingCount() - start;
    const uint64_t before = GradingCount();
    ASSERT_EQ(RunRead(o), kExitOk);
    EXPECT_EQ(GradingCount() - before, perRun + kSheets);

    // Each picture is the one the sheet's raster and form make when drawn on their own.
    const CForm* form = sim::FindForm(sheets.forms, 'A');
    ASSERT_NE(form, nullptr);
    for (int k = 0; k < kSheets; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "sheet-%04d.png", k + 1);
        auto image = std::make_unique<CSheetImage>();
        const sim::Raster& raster = sheets.rasters[static_cast<std::size_t>(k)];
        std::copy(raster.cells.begin(), raster.cells.end(), image->cells);
        image->rows = raster.rows;
        image->columns = raster.columns;
        std::string error;
        ASSERT_TRUE(WriteSheetPicture((t.path / "alone.png").string(), *image, form, &error))
            << error;
        Png read, alone;
        ASSERT_TRUE(ReadPng(t.path / "img" / name, read)) << name;
        ASSERT_TRUE(ReadPng(t.path / "alone.png", alone));
        EXPECT_EQ(read.width, 48u * kCellPixels) << name;
        EXPECT_EQ(read.height, 60u * kCellPixels) << name;
        EXPECT_TRUE(read.rgb == alone.rgb) << name;
    }
}

// A drawing of a plain raster: rows x columns cells of intensity (row + column) % 16.
SheetDrawing Plain(int rows, int columns) {
    SheetDrawing d;
    d.rows = rows;
    d.columns = columns;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) d.cells.push_back(static_cast<uint8_t>((r + c) % 16));
    return d;
}

TEST(SheetPictures, TheQueueWritesEveryPictureAndReportsTheOnesThatFail) {
    TempDir t;
    const std::string missing = (t.path / "no-such-dir" / "x.png").string();
    for (std::size_t capacity : {std::size_t{1}, std::size_t{3}, PictureQueue::kDefaultCapacity}) {
        const fs::path dir = t.path / std::to_string(capacity);
        fs::create_directories(dir);
        std::vector<std::string> paths;
        {
            PictureQueue queue(capacity);
            for (int k = 1; k <= 20; ++k) {
                paths.push_back((dir / ("p" + std::to_string(k) + ".png")).string());
                queue.Add(paths.back(), Plain(k, 5));
                if (k == 7) queue.Add(missing, Plain(2, 2));
            }
            queue.Finish();
            EXPECT_TRUE(queue.Failed(missing));
            EXPECT_FALSE(queue.Failed(paths.front()));
        }
        for (std::size_t k = 0; k < paths.size(); ++k) {
            Png png;
            ASSERT_TRUE(ReadPng(paths[k], png)) << paths[k];
            EXPECT_EQ(png.height, (k + 1) * kCellPixels) << paths[k];
        }
        // Nothing but the pictures: no temporary file or lock is left behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 20);
    }
}

// FreeType's own drawing of one character at (x, y), to hold the painter's cache against.
void DrawWithFreeType(Pixels& p, int x, int y, char c, int size, Colour colour) {
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Face(library, FontPath().c_str(), 0, &face), 0);
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
    ASSERT_EQ(FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_RENDER), 0);
    const FT_Bitmap& b = face->glyph->bitmap;
    for (unsigned row = 0; row < b.rows; ++row)
        for (unsigned col = 0; col < b.width; ++col) {
            const unsigned char cover = b.buffer[row * static_cast<unsigned>(b.pitch) + col];
            if (cover != 0)
                p.Blend(x + face->glyph->bitmap_left + static_cast<int>(col),
                        y - face->glyph->bitmap_top + static_cast<int>(row), colour, cover / 255.0);
        }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

TEST(SheetPictures, CachedGlyphsDrawAsFreeTypeDoes) {
    TextPainter& painter = TextPainter::Shared();
    if (!painter.Ready()) GTEST_SKIP() << "no font at " << FontPath();
    struct Case {
        char c;
        int size;
    } cases[] = {{'A', 9}, {'7', 8}, {'g', 12}, {'W', 22}, {'A', 14}};
    for (int pass = 0; pass < 2; ++pass)  // the second pass draws from the cache
        for (const Case& k : cases) {
            OwnedPixels cached(48, 48), direct(48, 48);
            painter.Draw(cached.view, 10, 30, std::string(1, k.c), k.size, Colour{20, 40, 120});
            DrawWithFreeType(direct.view, 10, 30, k.c, k.size, Colour{20, 40, 120});
            EXPECT_TRUE(cached.data == direct.data) << k.c << " at " << k.size;
            EXPECT_NE(cached.data, OwnedPixels(48, 48).data) << "something is drawn";
        }
}

TEST(SheetPictures, PngFilesGiveBackEveryPixelInTheSmallestExactForm) {
    struct Case {
        const char* name;
        int colours;  // distinct colours painted
        bool grey;
        png_uint_32 stored;  // the format flags the file is read as
    } cases[] = {
        {"grey", 200, true, 0},
        {"few colours", 40, false, PNG_FORMAT_FLAG_COLOR | PNG_FORMAT_FLAG_COLORMAP},
        {"256 colours", 256, false, PNG_FORMAT_FLAG_COLOR | PNG_FORMAT_FLAG_COLORMAP},
        {"257 colours", 257, false, PNG_FORMAT_FLAG_COLOR},
        {"many colours", 5000, false, PNG_FORMAT_FLAG_COLOR},
    };
    TempDir t;
    for (const Case& k : cases) {
        OwnedPixels p(100, 60);
        for (int i = 0; i < 100 * 60; ++i) {
            const int v = i % k.colours;
            uint8_t* px = &p.data[static_cast<std::size_t>(i) * 3];
            px[0] = static_cast<uint8_t>(v % 256);
            px[1] = k.grey ? px[0] : static_cast<uint8_t>(v / 256 * 17);
            px[2] = k.grey ? px[0] : static_cast<uint8_t>(255 - v % 256);
        }
        const fs::path path = t.path / (std::string(k.name) + ".png");
        std::string error;
        ASSERT_TRUE(WritePngFile(path.string(), p.view, &error)) << error;
        Png png;
        ASSERT_TRUE(ReadPng(path, png)) << k.name;
        EXPECT_EQ(png.width, 100u);
        EXPECT_EQ(png.height, 60u);
        EXPECT_EQ(png.format & (PNG_FORMAT_FLAG_COLOR | PNG_FORMAT_FLAG_COLORMAP), k.stored)
            << k.name;
        EXPECT_TRUE(png.rgb == p.data) << k.name;
    }
    std::string error;
    OwnedPixels p(4, 4);
    EXPECT_FALSE(WritePngFile((t.path / "none" / "x.png").string(), p.view, &error));
    EXPECT_NE(error.find("none/x.png"), std::string::npos) << error;
}

}  // namespace
