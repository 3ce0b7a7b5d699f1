/*
 * Picks the fields of read sheets that a person should look at, words the reasons, and draws
 * sheets or single fields from the raster kept in the record. ReviewList copies what it needs out
 * of a field into a ReviewEntry, so ReadAs and PlainReason work from the entry alone, while
 * FieldWindow also needs the record for the raster's size. Both picture writers turn the raster
 * into a sheet image with ImageOf and then hand it to WriteRasterPicture with the option cells to
 * draw. Nothing is kept between calls.
 */
#include "tools/quil/marking/review.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

#include "recognition/sheet_image.h"
#include "tools/quil/fail.h"
#include "tools/quil/marking/scoring.h"
#include "tools/quil/picture.h"

namespace quil::cli::marking {

namespace {

constexpr int kCropBorder = 1;  // cells of sheet drawn around a field's options

}  // namespace

bool ImageOf(const Raster& raster, CSheetImage& image) {
    // The size check must stay ahead of the copy, which writes rows * columns cells into an image
    // of fixed capacity. On false the image is left as it was.
    if (raster.rows < 1 || raster.columns < 1 ||
        raster.rows * raster.columns > CSheetImage::kCellCapacity)
        return false;
    image.rows = raster.rows;
    image.columns = raster.columns;
    // With 3 rows of 4 columns, row 1 column 2 goes to index (3 - 1) * 4 + 2 - 1 = 9, and row 3
    // column 1 to index 0.
    for (int r = 1; r <= raster.rows; ++r)
        for (int c = 1; c <= raster.columns; ++c)
            image.cells[(raster.rows - r) * raster.columns + c - 1] =
                static_cast<uint8_t>(raster.At(r, c));
    return true;
}

std::string ReadAs(const ReviewEntry& e) {
    std::string labels;
    for (const Option& o : e.options)
        if (o.marked) labels += o.label;
    // The test counts the characters of the joined labels: one marked "B" falls through to the
    // character read, while no mark or marks on A and C show what was marked.
    const bool single = e.kind == 'S' || e.kind == 's';
    if (!IsSetKind(e.kind) && !(single && labels.size() != 1)) return e.character;
    return labels.empty() ? "blank" : ShowSet(labels);
}

std::vector<ReviewEntry> ReviewList(const std::vector<Record>& records, const ReviewChoice& choice,
                                    const std::string& idColumn) {
    std::vector<ReviewEntry> out;
    for (const Record& r : records) {
        if (!r.ok) continue;
        for (const Field& f : r.fields) {
            ReviewEntry e;
            const bool single = f.kind == 'S' || f.kind == 's';
            // An empty idColumn matches no field, so without an id column blanks are listed only
            // when `choice.blanks` asks for them.
            const bool id = !idColumn.empty() && f.column == idColumn;
            if (single && f.verdict == "multiple") e.reasons.push_back(f.verdict);
            if (single && f.verdict == "blank" && (choice.blanks || id))
                e.reasons.push_back(f.verdict);
            if (f.faint) e.reasons.push_back("faint");
            // An unbounded margin is stored as -1, which would pass for a tiny margin, so
            // `unbounded` has to be tested first. With a doubt of 1.0, a margin of 0.5 is listed
            // and one of exactly 1.0 is not.
            if (!f.unbounded && f.margin < choice.doubt) e.reasons.push_back("doubtful");
            if (e.reasons.empty()) continue;
            e.sheet = r.sheet;
            e.field = f.number;
            e.column = f.column;
            e.columnFields = 0;
            // The place is the count of the column's fields with a smaller number, whatever their
            // order in the record: among fields 11, 12 and 13, field 12 gets place 1 of 3.
            for (const Field& other : r.fields)
                if (other.column == f.column) {
                    e.place += other.number < f.number ? 1 : 0;
                    ++e.columnFields;
                }
            e.character = f.character;
            e.kind = f.kind;
            e.margin = f.margin;
            e.unbounded = f.unbounded;
            e.bound = f.bound;
            e.options = f.options;
            out.push_back(std::move(e));
        }
    }
    return out;
}

std::string PlainReason(const ReviewEntry& e, const std::string& reason) {
    if (reason == "multiple") return "two marks";
    if (reason == "faint") return "faint mark";
    if (reason != "doubtful") return reason;
    // Distance is taken from each option's own bound, and the first option wins a tie. A marked
    // option at 12 and an unmarked one at 7, both with bound 8, are 4 and 1 away: the unmarked one
    // is nearest, so this is residue.
    const Option* nearest = nullptr;
    bool anyMarked = false;
    for (const Option& o : e.options) {
        anyMarked = anyMarked || o.marked;
        if (nearest == nullptr ||
            std::abs(o.intensity - o.bound) < std::abs(nearest->intensity - nearest->bound))
            nearest = &o;
    }
    return nearest != nullptr && anyMarked && !nearest->marked ? "erasure residue"
                                                               : "near the bound";
}

CropWindow FieldWindow(const Record& record, const ReviewEntry& entry) {
    CropWindow w;
    // Without options the window stays all zeros, which is no place on a raster; WriteFieldPng
    // turns such an entry away before asking for its window.
    if (entry.options.empty()) return w;
    w.firstRow = w.lastRow = entry.options[0].row;
    w.firstColumn = w.lastColumn = entry.options[0].column;
    for (const Option& o : entry.options) {
        w.firstRow = std::min(w.firstRow, o.row), w.lastRow = std::max(w.lastRow, o.row);
        w.firstColumn = std::min(w.firstColumn, o.column);
        w.lastColumn = std::max(w.lastColumn, o.column);
    }
    // Options in columns 3 to 7 give columns 2 to 8; options in row 1 keep row 1 as the first.
    w.firstRow = std::max(1, w.firstRow - kCropBorder);
    w.firstColumn = std::max(1, w.firstColumn - kCropBorder);
    w.lastRow = std::min(record.raster.rows, w.lastRow + kCropBorder);
    w.lastColumn = std::min(record.raster.columns, w.lastColumn + kCropBorder);
    return w;
}

std::string SafeName(const std::string& text) {
    std::string out;
    // The cast matters: std::isalnum is undefined for a negative char, which bytes above 127 can
    // be.
    for (const char c : text)
        out += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
    return out.empty() ? "_" : out.substr(0, 64);
}

bool WriteSheetPng(const std::string& path, const Record& record,
                   const std::vector<std::string>& doubtful, std::string* error) {
    auto image = std::make_unique<CSheetImage>();
    if (!ImageOf(record.raster, *image)) return Fail(error, "the sheet has no raster");
    std::vector<PictureCell> cells;
    for (const Field& f : record.fields) {
        // Matching goes by column name, so the fields of a column with several are highlighted
        // together.
        const bool doubt = std::find(doubtful.begin(), doubtful.end(), f.column) != doubtful.end();
        for (const Option& o : f.options) cells.push_back({o.row, o.column, o.marked, doubt});
    }
    return WriteRasterPicture(path, *image, 1, image->rows, 1, image->columns, cells, error);
}

bool WriteFieldPng(const std::string& path, const Record& record, const ReviewEntry& entry,
                   std::string* error) {
    auto image = std::make_unique<CSheetImage>();
    if (!ImageOf(record.raster, *image)) return Fail(error, "the sheet has no raster");
    if (entry.options.empty()) return Fail(error, "the field has no option cells");
    std::vector<PictureCell> cells;
    for (const Option& o : entry.options) cells.push_back({o.row, o.column, o.marked, false});
    const CropWindow w = FieldWindow(record, entry);
    return WriteRasterPicture(path, *image, w.firstRow, w.lastRow, w.firstColumn, w.lastColumn,
                              cells, error);
}

}  // namespace quil::cli::marking
