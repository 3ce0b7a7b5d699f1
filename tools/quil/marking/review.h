// The review list: every field a person should look at before the scores go out, and the
// pictures of sheets and fields drawn from the rasters the results carry.
#pragma once

#include <string>
#include <vector>

#include "tools/quil/marking/results.h"

namespace quil {
class CSheetImage;
}

namespace quil::cli::marking {

constexpr double kDefaultDoubt = 1.0;  // intensity levels of margin

struct ReviewEntry {
    int sheet = 0;
    int field = 0;  // the field's number on the sheet
    std::string column, character;
    // The field's place among the fields of its column, and how many the column has: a
    // correction of the whole column gives this field's character at that place.
    int place = 0, columnFields = 1;
    char kind = 'S';
    std::vector<std::string> reasons;  // "blank", "multiple", "faint", "doubtful"
    double margin = 0;
    bool unbounded = true;
    double bound = 0;
    std::vector<Option> options;
    std::string picture;  // file name of the cropped picture, when one was written
};

// Which fields the review list takes besides those that always need a look.
struct ReviewChoice {
    double doubt = kDefaultDoubt;  // a margin under this many levels is doubtful
    bool blanks = false;           // every single-choice field read blank, not only the id's
};

// The fields that need a look, in sheet and field order: single-choice fields read with two
// marks, faint fields, fields whose margin is under the doubt, single-choice fields of the
// `idColumn` read blank (the sheet is nobody's without them), and with `blanks` every
// single-choice field read blank. Sheets that were not read have no fields.
std::vector<ReviewEntry> ReviewList(const std::vector<Record>& records, const ReviewChoice& choice,
                                    const std::string& idColumn = "");

// What a reviewed field read, in a teacher's words: "blank" without a mark, the marked
// options ("A+C") of a multiple-answer field or of two marks, else the character read.
std::string ReadAs(const ReviewEntry& entry);

// The reason in the words an operator reads: "blank", "two marks", "faint mark", and for a
// margin under the doubt "erasure residue" (an unmarked option is the one nearest the bound
// while another is marked) or "near the bound".
std::string PlainReason(const ReviewEntry& entry, const std::string& reason);

// The window of raster cells a field's picture shows: its options with a cell of sheet
// around them, clipped to the raster.
struct CropWindow {
    int firstRow = 0, lastRow = 0, firstColumn = 0, lastColumn = 0;
};
CropWindow FieldWindow(const Record& record, const ReviewEntry& entry);

// A file name made of the text's letters, digits, '-' and '_' only (others become '_').
std::string SafeName(const std::string& text);

// The raster as the sheet image holds a decoded sheet (row 1 stored last); false when it is
// empty or larger than an image holds.
bool ImageOf(const Raster& raster, CSheetImage& image);

// The whole sheet with its fields' option cells; false (with the reason) without a raster.
// `doubtful` columns are highlighted.
bool WriteSheetPng(const std::string& path, const Record& record,
                   const std::vector<std::string>& doubtful, std::string* error);
// The field of the entry with a cell of sheet around its options.
bool WriteFieldPng(const std::string& path, const Record& record, const ReviewEntry& entry,
                   std::string* error);

}  // namespace quil::cli::marking
