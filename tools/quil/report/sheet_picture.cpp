/*
 * Draws sheets for the report, either whole in one picture (Write) or as layers put together by an
 * SVG figure (WriteLayered). The layers need an order of calls: FormLayers names them,
 * WriteFormLayer draws one and notes its size in `layers_`, Written marks it as in place, and only
 * then does WriteLayered use it. WriteLayered only reads `layers_`, while WriteFormLayer and
 * Written change it without a lock, so they must not run beside it. Rows count from 1 at the
 * bottom of a sheet, pixels from 0 at the top, so each drawing step turns the row over.
 */
#include "tools/quil/report/sheet_picture.h"

#include <algorithm>

#include "form/form_file.h"
#include "form/form_set.h"
#include "recognition/sheet_image.h"
#include "recognition/sheet_result.h"
#include "tools/quil/fail.h"
#include "tools/quil/job/job.h"
#include "tools/quil/marking/review.h"
#include "tools/quil/picture.h"
#include "tools/quil/picture/png_file.h"

namespace quil::cli::report {

namespace {

constexpr int kMaxCells = 256;  // a side of a picture, as the sheet pictures bound it

// The file of a form's layer: the letter itself for capitals and digits, else its code, so
// that no two forms share a name on a file system that ignores case.
std::string LayerName(char letter) {
    // For example 'A' gives pictures/form-A.png and 'a' gives pictures/form-97.png. The cast to
    // unsigned char below keeps a letter above 127 from turning into a huge number where char is
    // signed.
    const bool plain = (letter >= 'A' && letter <= 'Z') || (letter >= '0' && letter <= '9');
    return "pictures/form-" +
           (plain ? std::string(1, letter)
                  : std::to_string(static_cast<unsigned>(static_cast<unsigned char>(letter)))) +
           ".png";
}

// The form drawn over white and over black gives each pixel's colour and opacity: over a
// ground g a pixel of colour c and opacity a shows c·a + g·(1 − a).
std::vector<uint8_t> Matte(const OwnedPixels& white, const OwnedPixels& black) {
    // Both pictures must have the same size, since one index walks both. White less black is
    // 255·(1 − a), and black alone is c·a, so dividing it by a gives the colour back. Example: a
    // grey pixel shows 178 over white and 50 over black; `through` is 128, alpha 127, and the
    // colour (50·255 + 63) / 127 = 100.
    const std::size_t count = static_cast<std::size_t>(white.view.width) * white.view.height;
    std::vector<uint8_t> rgba(count * 4, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t* w = &white.data[i * 3];
        const uint8_t* k = &black.data[i * 3];
        const int through = (w[0] - k[0] + w[1] - k[1] + w[2] - k[2] + 1) / 3;
        const int alpha = std::clamp(255 - through, 0, 255);
        // A fully clear pixel has no colour to recover and would divide by zero below; it stays
        // all zeros.
        if (alpha == 0) continue;
        for (int c = 0; c < 3; ++c)
            rgba[i * 4 + c] = static_cast<uint8_t>(std::min(255, (k[c] * 255 + alpha / 2) / alpha));
        rgba[i * 4 + 3] = static_cast<uint8_t>(alpha);
    }
    return rgba;
}

// A square of `side` pixels at (x, y) as a path of the page's picture.
void Square(std::string& path, int x, int y, int side) {
    // Relative steps close each square by itself, so any number of them can follow one another in
    // one path: x 26, y 14, side 8 adds "M26 14h8v8h-8z".
    const std::string s = std::to_string(side);
    path += "M" + std::to_string(x) + " " + std::to_string(y) + "h" + s + "v" + s + "h-" + s + "z";
}

}  // namespace

// A failure is not reported here: the reasons are dropped and `loaded_` stays false, which makes
// FormOf answer null, FormLayers empty and Write an error. The form file is tried only when the
// job was read, as its path comes from the job.
LabelledPictures::LabelledPictures(const std::string& jobPath) : forms_(new CFormSet()) {
    job::Job j;
    std::string why;
    CFormLoadReport report;
    loaded_ = job::LoadJob(jobPath, j, why) && LoadFormFile(*forms_, 0, j.formPath.c_str(), report);
}

// Defined here and not in the header, where CFormSet is only declared: the unique_ptr needs the
// whole type to delete it.
LabelledPictures::~LabelledPictures() = default;

// When two slots carry the same letter, the lower slot wins. The pointer leads into `forms_` and
// is good as long as this object.
const CForm* LabelledPictures::FormOf(char letter) const {
    if (!loaded_) return nullptr;
    for (int slot = 0; slot < kFormsPerSide; ++slot) {
        const CForm& f = forms_->Form(0, slot);
        if (f.defined && f.letter == letter) return &f;
    }
    return nullptr;
}

bool LabelledPictures::Write(const std::string& path, const marking::Record& record,
                             std::string* error) const {
    if (!loaded_ || record.form.size() != 1) return Fail(error, "the sheet's form is not known");
    const CForm* form = FormOf(record.form[0]);
    if (form == nullptr) return Fail(error, "the form file has no form " + record.form);
    auto image = std::make_unique<CSheetImage>();
    if (!marking::ImageOf(record.raster, *image)) return Fail(error, "the sheet has no raster");
    return WriteSheetPicture(path, *image, form, error);
}

std::vector<std::pair<char, std::string>> LabelledPictures::FormLayers() const {
    std::vector<std::pair<char, std::string>> out;
    if (!loaded_) return out;
    for (int slot = 0; slot < kFormsPerSide; ++slot) {
        const CForm& f = forms_->Form(0, slot);
        // Only the slot FormOf would pick is listed, so a letter used twice gives one layer, and
        // no two entries write the same file.
        if (f.defined && FormOf(f.letter) == &f) out.emplace_back(f.letter, LayerName(f.letter));
    }
    return out;
}

bool LabelledPictures::WriteFormLayer(const std::string& path, char letter, std::string* error) {
    const CForm* form = FormOf(letter);
    if (form == nullptr) return Fail(error, "the form file has no such form");
    // The cells of the form as the grading of a blank sheet names them: where they lie does
    // not depend on the raster.
    marking::Raster blank;
    // At least one row, so the division below is sound; the columns are then as many as the
    // image's limits allow, to leave room for the form's cells.
    blank.rows = std::clamp(static_cast<int>(form->layout.rowCount), 1, CSheetImage::kMaxRows);
    blank.columns = std::min(CSheetImage::kMaxColumns, CSheetImage::kCellCapacity / blank.rows);
    blank.cells.assign(static_cast<std::size_t>(blank.rows) * blank.columns, 0);
    auto image = std::make_unique<CSheetImage>();
    if (!marking::ImageOf(blank, *image)) return Fail(error, "the form has no sheet to draw");
    auto sheet = std::make_unique<CSheetResult>();
    sheet->Make(form, form->letter, 0, *image);
    SheetDrawing d = DrawingOf(*sheet);
    // Marks belong to a single sheet, while this layer is shared by all sheets of the form.
    // Without rows, columns and cells the first drawing shows the form alone.
    for (DrawnField& f : d.fields) f.marks.clear();
    d.rows = d.columns = 0;
    d.cells.clear();
    OwnedPixels white(0, 0), black(0, 0);
    if (!DrawSheetPicture(d, white, error)) return false;
    // The black ground must cover exactly the first picture, so its extent in cells is taken from
    // the pixels of that picture. Matte depends on the two being equal in size.
    d.rows = white.view.height / kCellPixels;
    d.columns = white.view.width / kCellPixels;
    d.cells.assign(static_cast<std::size_t>(d.rows) * d.columns, 15);  // drawn black
    if (!DrawSheetPicture(d, black, error)) return false;
    if (!WriteRgbaPngFile(path, white.view.width, white.view.height, Matte(white, black), error))
        return false;
    // Not usable yet: `path` may be a temporary name, so WriteLayered passes the layer over until
    // Written is called for the letter. Drawing a layer again sets it back to this state.
    layers_[letter] = Layer{LayerName(letter), d.rows, d.columns, false};
    return true;
}

void LabelledPictures::Written(char letter) {
    const auto at = layers_.find(letter);
    if (at != layers_.end()) at->second.written = true;
}

std::string LabelledPictures::WriteLayered(const std::string& path, const std::string& href,
                                           const marking::Record& record,
                                           std::string* error) const {
    // Each early return leaves `error` untouched; it is handed on only to the writing of the PNG.
    // A caller can thus take an empty answer without a message as a sheet that is not drawn in
    // layers.
    if (record.form.size() != 1) return "";
    const auto layer = layers_.find(record.form[0]);
    const CForm* form = FormOf(record.form[0]);
    if (layer == layers_.end() || !layer->second.written || form == nullptr) return "";
    auto image = std::make_unique<CSheetImage>();
    if (!marking::ImageOf(record.raster, *image)) return "";
    const int rows = image->rows, columns = image->columns;
    if (rows > kMaxCells || columns > kMaxCells) return "";
    auto sheet = std::make_unique<CSheetResult>();
    sheet->Make(form, form->letter, 0, *image);
    const SheetDrawing d = DrawingOf(*sheet);
    // Row 1 at the bottom, as the sheet lies; the shade of each cell as the pictures give it.
    OwnedPixels raster(columns, rows);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) {
            // Shade 0 gives 255 (white), 8 gives 119 and 15 gives 0 (black).
            const int v = 255 - 17 * std::clamp(image->CellAt(r, c), 0, 15);
            raster.view.FillRect(
                c - 1, rows - r, 1, 1,
                Colour{static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)});
        }
    if (!WritePngFile(path, raster.view, error)) return "";
    std::string marked, blank, multiple;
    for (const DrawnField& f : d.fields) {
        const bool single = f.kind == 'S' || f.kind == 's';
        for (std::size_t k = 0; k < f.cells.size(); ++k) {
            const OverlayCell c = f.cells[k];
            // The form may reach beyond the raster that was read; such cells are left out.
            if (c.row < 1 || c.row > rows || c.column < 1 || c.column > columns) continue;
            const int x = (c.column - 1) * kCellPixels, y = (rows - c.row) * kCellPixels;
            // The mark fills pixels 2 to 10 of its cell and the square of a doubtful field 1 to
            // 11, so the second frames the first. `marks` runs parallel to `cells` and may be
            // shorter, hence the test of k.
            if (k < f.marks.size() && f.marks[k] == '1') Square(marked, x + 2, y + 2, 8);
            // Every cell of the field gets the square, marked or not. Any verdict but Single and
            // Blank goes to `multiple`.
            if (single && !f.marks.empty() && f.verdict != CVerdict::Single)
                Square(f.verdict == CVerdict::Blank ? blank : multiple, x + 1, y + 1, 10);
        }
    }
    const std::string width = std::to_string(columns * kCellPixels),
                      height = std::to_string(rows * kCellPixels);
    const Layer& l = layer->second;
    std::string h = "<svg class=\"sheet\" viewBox=\"0 0 " + width + " " + height + "\" width=\"" +
                    width + "\" height=\"" + height + "\" role=\"img\" aria-label=\"sheet " +
                    std::to_string(record.sheet) + "\"><image class=\"raster\" href=\"" + href +
                    "\" width=\"" + width + "\" height=\"" + height +
                    "\" preserveAspectRatio=\"none\"/>";
    if (!marked.empty()) h += "<path class=\"marked\" d=\"" + marked + "\"/>";
    // Later elements lie on top: raster, marks, form, then the fields to look at, so labels stay
    // readable over the marks. The layer is set to the bottom edge, where row 1 lies: with 60 rows
    // in the raster and 50 in the form it starts 10 cells down.
    h += "<image href=\"" + l.name + "\" y=\"" + std::to_string((rows - l.rows) * kCellPixels) +
         "\" width=\"" + std::to_string(l.columns * kCellPixels) + "\" height=\"" +
         std::to_string(l.rows * kCellPixels) + "\"/>";
    if (!blank.empty()) h += "<path class=\"blank\" d=\"" + blank + "\"/>";
    if (!multiple.empty()) h += "<path class=\"multiple\" d=\"" + multiple + "\"/>";
    return h + "</svg>";
}

}  // namespace quil::cli::report
