// Sheet pictures: drawn from the sheet's one grading on the picture worker, every picture
// written and none dropped, labels from the glyph cache as FreeType draws them, and PNG files
// that give back every pixel.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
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
#include "tools/quil/report/sheet_picture.h"

namespace {

namespace fs = std::filesystem;
using namespace quil;
using namespace quil::cli;

// Used both for painting the sheets and as the form option of the read run, so the painted cells
// and the reading always come from the same form file.
const std::string kExam = std::string(QUIL_SOURCE_DIR) + "/examples/forms/exam.txt";

// Gives a test its own directory for as long as the object lives; the destructor removes it with
// everything inside, so files must be checked before it goes out of scope.
struct TempDir {
    TempDir() {
        // A writable array rather than a pointer to a literal, because mkdtemp overwrites the X's
        // in place and returns this same buffer. The member path copies the name before the array
        // disappears.
        char pattern[] = "/tmp/quil-picture-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

struct Png {
    unsigned width = 0, height = 0;
    png_uint_32 format = 0;  // as stored
    // Packed rows from the top, in the format asked of ReadPng: three bytes a pixel by default,
    // but four when the caller asks for RGBA, despite the name.
    std::vector<png_byte> rgb;
};

// Reads in libpng's two steps: the first fills in the size and the stored format from the header,
// the second converts the pixels to `format`. False means either step failed, and `out` may then
// be partly filled.
bool ReadPng(const fs::path& path, Png& out, png_uint_32 format = PNG_FORMAT_RGB) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    out.width = image.width;
    out.height = image.height;
    // Must be saved before the next line overwrites it with the wanted format; the test of stored
    // forms depends on this value.
    out.format = image.format;
    image.format = format;
    // The size macro works from image.format, so this has to follow the assignment above. A 100 x
    // 60 picture takes 18000 bytes as RGB and 24000 as RGBA.
    out.rgb.assign(PNG_IMAGE_SIZE(image), 0);
    // A row stride of 0 means rows without padding, which is why the tests can find pixel (x, y)
    // at (y * width + x) * channels.
    const bool read = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return read;
}

// 67 characters of the exam form: ten digits, two digits, 50 answers, 5 combinations; sheet
// `k` differs from the others.
std::string Answers(int k) {
    std::string a = "012345678942";
    // Question k % 50, counted from 0, is left blank and the other letters rotate with k.
    // Answers(0) starts its questions "-BCDA", while Answers(3) starts "DAB-D", so question 4 is
    // the blank one there. The strings repeat only after 100 sheets.
    for (int q = 0; q < 50; ++q) a += q == k % 50 ? '-' : "ABCD"[(q + k) % 4];
    return a + "AEFKO";
}

// Painted sheets of the exam form, handed to the reading as a scanner's pages are.
class PaintedSheets : public SheetSource {
  public:
    // Paints every sheet before the run starts, so a test can compare against the same rasters
    // afterwards. A count of 0 still loads the forms but leaves nothing to hand out. Checks here
    // are EXPECT, since ASSERT returns from the function and cannot be used in a constructor.
    explicit PaintedSheets(int count) {
        std::string error;
        EXPECT_TRUE(sim::LoadForms(kExam, forms, &error)) << error;
        const CForm* form = sim::FindForm(forms, 'A');
        // Without a form 'A' no raster is made; the test sees this by checking the number of
        // rasters before it runs anything.
        for (int k = 0; k < count && form != nullptr; ++k) {
            sim::Raster raster;
            sim::SheetStyle style;
            style.seed = static_cast<uint32_t>(k + 1);
            EXPECT_TRUE(sim::SynthesizeSheet(*form, Answers(k), style, raster, &error)) << error;
            rasters.push_back(raster);
        }
    }
    // The parameter hides the member of the same name: the reader gets the forms the run passes
    // in, not the set these sheets were painted from.
    bool Start(CReader& r, const CFormSet& forms, const CFormLoadReport& report) override {
        r.formSet.CopyFrom(forms);
        r.loadReport = report;
        return true;
    }
    // Returns true only when the raster was read with code 0. `decoded` is also true for a sheet
    // that was handed over but failed to read, which separates that case from having no sheet
    // left.
    bool Next(CReader& r, bool& decoded) override {
        decoded = false;
        if (next >= rasters.size()) {
            // Marks the end of the sheets. With no rasters this is hit on the first call, and the
            // test expects such a run to exit with kExitFeederEmpty.
            r.lastError = err::kNoSheet;
            return false;
        }
        // The index moves on before the reading, so a sheet that fails is not handed over a second
        // time.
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

    // Still needed after painting: the test looks form 'A' up in it again to draw its own
    // pictures.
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
    // Copies every other option, so the two runs differ only in their sheets and the difference in
    // gradings is due to the sheets alone.
    ReadOptions empty = o;
    empty.source = &none;
    // Only differences of this counter are used, so gradings made earlier in the process do not
    // matter.
    const uint64_t start = GradingCount();
    ASSERT_EQ(RunRead(empty), kExitFeederEmpty);
    const uint64_t perRun = GradingCount() - start;
    const uint64_t before = GradingCount();
    ASSERT_EQ(RunRead(o), kExitOk);
    // Twelve sheets may add exactly twelve gradings to the fixed cost. If drawing graded each
    // sheet again, the growth would be perRun + 24.
    EXPECT_EQ(GradingCount() - before, perRun + kSheets);

    // Each picture is the one the sheet's raster and form make when drawn on their own.
    const CForm* form = sim::FindForm(sheets.forms, 'A');
    ASSERT_NE(form, nullptr);
    for (int k = 0; k < kSheets; ++k) {
        char name[32];
        // File numbers start at 1 and are padded to four digits: k = 0 is sheet-0001.png and k =
        // 11 is sheet-0012.png.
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
    // Cells are appended row by row, starting from row 1. Cell (1, 1) gets 2, and the values wrap
    // to 0 where row + column reaches 16.
    SheetDrawing d;
    d.rows = rows;
    d.columns = columns;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) d.cells.push_back(static_cast<uint8_t>((r + c) % 16));
    return d;
}

TEST(SheetPictures, TheQueueWritesEveryPictureAndReportsTheOnesThatFail) {
    TempDir t;
    // The directory is never created, so this write has to fail. It also lies outside the capacity
    // directories, so it cannot disturb their file counts.
    const std::string missing = (t.path / "no-such-dir" / "x.png").string();
    // Twenty pictures are far more than a queue of 1 or 3 can hold, so a queue that dropped
    // pictures when full would be caught.
    for (std::size_t capacity : {std::size_t{1}, std::size_t{3}, PictureQueue::kDefaultCapacity}) {
        const fs::path dir = t.path / std::to_string(capacity);
        fs::create_directories(dir);
        std::vector<std::string> paths;
        {
            // The inner scope destroys the queue before the files are read and counted.
            PictureQueue queue(capacity);
            for (int k = 1; k <= 20; ++k) {
                paths.push_back((dir / ("p" + std::to_string(k) + ".png")).string());
                // Picture k has k rows, so its height tells it apart from the others and a picture
                // written under the wrong name shows up below.
                queue.Add(paths.back(), Plain(k, 5));
                // Placed in the middle, so that pictures 8 to 20 show that one failure does not
                // stop the later writes.
                if (k == 7) queue.Add(missing, Plain(2, 2));
            }
            // Has to come before the questions about failures, since pictures are written on a
            // worker and one still waiting has no outcome yet.
            queue.Finish();
            EXPECT_TRUE(queue.Failed(missing));
            EXPECT_FALSE(queue.Failed(paths.front()));
        }
        for (std::size_t k = 0; k < paths.size(); ++k) {
            Png png;
            ASSERT_TRUE(ReadPng(paths[k], png)) << paths[k];
            // paths[k] holds picture k + 1, hence the shift.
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
    // A width of 0 tells FreeType to use the height for both, so `size` is in pixels.
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
    // FT_LOAD_RENDER leaves a coverage bitmap in the face's glyph slot. The reference taken next
    // points into that slot and is good only until another load or FT_Done_Face. The cast keeps
    // characters above 127 from turning into negative codes.
    ASSERT_EQ(FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_RENDER), 0);
    const FT_Bitmap& b = face->glyph->bitmap;
    for (unsigned row = 0; row < b.rows; ++row)
        for (unsigned col = 0; col < b.width; ++col) {
            // Rows are `pitch` bytes apart, which can be more than the width, so the width must
            // not be used to step between them.
            const unsigned char cover = b.buffer[row * static_cast<unsigned>(b.pitch) + col];
            // (x, y) is the pen position on the baseline. bitmap_top counts upwards while picture
            // rows count downwards, hence the subtraction: with y = 30 and a top of 10, the first
            // bitmap row lands on row 20. Coverage 255 blends at full strength.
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
    // 'A' appears at sizes 9 and 14, so a cache that looked glyphs up by character alone would
    // draw one of them wrongly.
    struct Case {
        char c;
        int size;
    } cases[] = {{'A', 9}, {'7', 8}, {'g', 12}, {'W', 22}, {'A', 14}};
    for (int pass = 0; pass < 2; ++pass)  // the second pass draws from the cache
        for (const Case& k : cases) {
            // Fresh canvases for each case, so that each comparison covers one character only.
            OwnedPixels cached(48, 48), direct(48, 48);
            painter.Draw(cached.view, 10, 30, std::string(1, k.c), k.size, Colour{20, 40, 120});
            DrawWithFreeType(direct.view, 10, 30, k.c, k.size, Colour{20, 40, 120});
            EXPECT_TRUE(cached.data == direct.data) << k.c << " at " << k.size;
            // Two empty canvases would also be equal, so the drawing is compared with an untouched
            // one too.
            EXPECT_NE(cached.data, OwnedPixels(48, 48).data) << "something is drawn";
        }
}

TEST(SheetPictures, PngFilesGiveBackEveryPixelInTheSmallestExactForm) {
    // The cases at 256 and 257 colours sit on either side of the limit of a PNG palette, which
    // holds at most 256 entries. Grey expects neither flag, as it is stored without colour or
    // palette.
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
            // The canvas has 6000 pixels, so even the case with 5000 colours paints each of them
            // at least once.
            const int v = i % k.colours;
            uint8_t* px = &p.data[static_cast<std::size_t>(i) * 3];
            px[0] = static_cast<uint8_t>(v % 256);
            // Red and blue repeat every 256 values, and green keeps the repeats apart: v = 0 gives
            // (0, 0, 255) and v = 256 gives (0, 17, 255). At v = 4999 green is 19 * 17 = 323,
            // which wraps to 67 and is still unlike the other steps.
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
        // The mask leaves out the other format bits, so only colour and palette are compared.
        EXPECT_EQ(png.format & (PNG_FORMAT_FLAG_COLOR | PNG_FORMAT_FLAG_COLORMAP), k.stored)
            << k.name;
        EXPECT_TRUE(png.rgb == p.data) << k.name;
    }
    std::string error;
    OwnedPixels p(4, 4);
    // A failed write must return false and name the path in its message.
    EXPECT_FALSE(WritePngFile((t.path / "none" / "x.png").string(), p.view, &error));
    EXPECT_NE(error.find("none/x.png"), std::string::npos) << error;
}

// The squares of the page's picture path of `kind` ("marked", "blank", "multiple"): x, y, side.
std::vector<std::array<int, 3>> Squares(const std::string& figure, const std::string& kind) {
    std::vector<std::array<int, 3>> out;
    // Only the first path of this kind is searched. A figure without one gives an empty list, the
    // same as a path without squares.
    std::smatch path;
    if (!std::regex_search(figure, path, std::regex("<path class=\"" + kind + "\" d=\"([^\"]*)\"")))
        return out;
    // A named copy, because the iterator below keeps pointing into this string and into `square`;
    // both must outlive the loop.
    const std::string d = path[1];
    // Only the start of each square is matched: "M12 24h8" gives {12, 24, 8}, and the rest of its
    // outline is skipped.
    const std::regex square("M(\\d+) (\\d+)h(\\d+)");
    for (auto at = std::sregex_iterator(d.begin(), d.end(), square); at != std::sregex_iterator();
         ++at)
        out.push_back({std::stoi((*at)[1]), std::stoi((*at)[2]), std::stoi((*at)[3])});
    return out;
}

// The report shows a sheet in layers (its raster at a pixel a cell, the marks and the fields
// to look at drawn by the page, the form's own layer over them): put together as a browser
// does, they give the picture quil read draws, to a level of rounding.
TEST(SheetPictures, TheReportsLayersPutTogetherAreTheWholePicture) {
    TempDir t;
    const std::string job = std::string(QUIL_SOURCE_DIR) + "/examples/jobs/marking.job.toml";
    CFormSet forms;
    std::string error;
    ASSERT_TRUE(sim::LoadForms(std::string(QUIL_SOURCE_DIR) + "/examples/decks/marking-forms.txt",
                               forms, &error))
        << error;
    const CForm* form = sim::FindForm(forms, 'A');
    ASSERT_NE(form, nullptr);
    sim::Raster painted;
    ASSERT_TRUE(sim::SynthesizeSheet(*form, Answers(3), sim::SheetStyle{}, painted, &error))
        << error;
    auto image = std::make_unique<CSheetImage>();
    std::copy(painted.cells.begin(), painted.cells.end(), image->cells);
    image->rows = painted.rows;
    image->columns = painted.columns;
    // A second mark on question 1 (field 13); question 4 (field 16) is left blank.
    auto sheet = std::make_unique<CSheetResult>();
    // Made from the sheet as first painted, just to learn where the options of field 13 lie.
    sheet->Make(form, 'A', 0, *image);
    auto field = std::make_unique<CFieldReport>();
    ASSERT_TRUE(sheet->Field(13, *field));
    // Question 1 already carries a D from Answers(3). Filling the first two options at the darkest
    // level gives it more than one mark whichever options those are.
    for (int k = 0; k < 2; ++k) painted.At(field->options[k].row, field->options[k].column) = 15;
    // The image was filled before the extra marks, so it is copied again; otherwise the whole
    // picture and the record would show different sheets.
    std::copy(painted.cells.begin(), painted.cells.end(), image->cells);
    marking::Record record;
    record.sheet = 7;
    record.form = "A";
    record.ok = true;
    record.raster.rows = painted.rows;
    record.raster.columns = painted.columns;
    // Packs the cells row by row through the 1-based accessor, from the same marked raster as the
    // image above.
    for (int r = 1; r <= painted.rows; ++r)
        for (int c = 1; c <= painted.columns; ++c) record.raster.cells.push_back(painted.At(r, c));

    report::LabelledPictures pictures(job);
    ASSERT_EQ(pictures.FormLayers().size(), 1u);
    const auto [letter, layerName] = pictures.FormLayers()[0];
    EXPECT_EQ(layerName, "pictures/form-A.png");
    fs::create_directories(t.path / "pictures");
    // No layer yet: the sheet is not drawn in layers.
    EXPECT_EQ(pictures.WriteLayered((t.path / "r.png").string(), "r.png", record, &error), "");
    ASSERT_TRUE(pictures.WriteFormLayer((t.path / layerName).string(), letter, &error)) << error;
    // The order is write the form layer, report it as written, then ask for the layered sheet. The
    // same WriteLayered call made before these steps returned an empty string.
    pictures.Written(letter);
    const std::string figure =
        pictures.WriteLayered((t.path / "r.png").string(), "r.png", record, &error);
    ASSERT_NE(figure, "") << error;
    // Every option of a field to look at is outlined.
    EXPECT_EQ(Squares(figure, "multiple").size(), static_cast<std::size_t>(field->optionCount))
        << figure;
    EXPECT_FALSE(Squares(figure, "blank").empty()) << figure;
    ASSERT_TRUE(WriteSheetPicture((t.path / "whole.png").string(), *image, form, &error)) << error;

    Png whole, raster, layer;
    ASSERT_TRUE(ReadPng(t.path / "whole.png", whole));
    ASSERT_TRUE(ReadPng(t.path / "r.png", raster));
    // Read with its alpha, which the blending below needs to let the raster and marks show
    // through.
    ASSERT_TRUE(ReadPng(t.path / layerName, layer, PNG_FORMAT_RGBA));
    ASSERT_EQ(raster.width * kCellPixels, whole.width);
    ASSERT_EQ(raster.height * kCellPixels, whole.height);
    // Plain ints, so that the blending and the signed differences at the end cannot wrap as bytes
    // would.
    std::vector<int> shown(whole.rgb.size());
    // Enlarges the raster the way the page does: every pixel takes the colour of its cell, so each
    // cell becomes a flat square kCellPixels wide.
    for (unsigned y = 0; y < whole.height; ++y)
        for (unsigned x = 0; x < whole.width; ++x)
            for (int c = 0; c < 3; ++c)
                shown[(y * whole.width + x) * 3 + c] =
                    raster.rgb[((y / kCellPixels) * raster.width + x / kCellPixels) * 3 + c];
    // Stands in for the browser's painting of one kind of square. A ring of 0 fills the square,
    // blending by `share`: a channel at 100 under red's 30 at 0.7 becomes 51. A larger ring draws
    // an outline centred on the square's edge.
    const auto paint = [&](const std::string& kind, const int colour[3], double share, int ring) {
        for (const auto& [x0, y0, side] : Squares(figure, kind))
            for (int y = y0 - ring; y < y0 + side + ring; ++y)
                for (int x = x0 - ring; x < x0 + side + ring; ++x) {
                    // Distance in pixels to the nearest outer side of the widened square, 0 on the
                    // outermost line. With ring 1, distances 0 and 1 are painted, that is one line
                    // outside the square and one inside, and the middle is left alone.
                    const int edge = std::min({x - x0 + ring, y - y0 + ring,
                                               x0 + side + ring - 1 - x, y0 + side + ring - 1 - y});
                    if (ring > 0 && edge >= 2 * ring) continue;
                    for (int c = 0; c < 3; ++c) {
                        int& p = shown[(static_cast<unsigned>(y) * whole.width + x) * 3 + c];
                        p = static_cast<int>(p * (1 - share) + colour[c] * share + 0.5);
                    }
                }
    };
    const int red[3] = {220, 30, 30}, orange[3] = {240, 170, 0}, purple[3] = {200, 0, 200};
    // The order matters: marks go over the raster but under the form layer, and the outlines go on
    // top of both.
    paint("marked", red, 0.7, 0);
    // The layer is lined up with the bottom of the picture; any rows above it have no form layer.
    const unsigned top = whole.height - layer.height;
    for (unsigned y = 0; y < layer.height; ++y)
        for (unsigned x = 0; x < layer.width && x < whole.width; ++x) {
            const png_byte* l = &layer.rgb[(y * layer.width + x) * 4];
            for (int c = 0; c < 3; ++c) {
                int& p = shown[((top + y) * whole.width + x) * 3 + c];
                // Ordinary blending with unmultiplied alpha: 255 replaces the pixel, 0 leaves it,
                // and black at 128 over white gives 127.
                p = static_cast<int>((l[c] * l[3] + p * (255 - l[3])) / 255.0 + 0.5);
            }
        }
    paint("blank", orange, 1.0, 1);
    paint("multiple", purple, 1.0, 1);
    int most = 0;
    for (std::size_t i = 0; i < shown.size(); ++i)
        most = std::max(most, std::abs(shown[i] - whole.rgb[i]));
    // Marks and form layer are each rounded to whole levels here, and those roundings can add up,
    // so a small difference is allowed. A misplaced square or a wrong layer order would differ by
    // far more.
    EXPECT_LE(most, 2);
}

}  // namespace
