/*
 * Picks the side A form a sheet image belongs to, first by row count, then by a dark mark cell,
 * with the side's default form as fallback. The choice is both returned and kept in
 * set.matchedForm, and both are null on failure. The error is written only when PickForm fails, so
 * it keeps its old value after a match or with an empty set. CheckTestLines is a separate test
 * that changes nothing.
 */
#include "recognition/match.h"

#include <algorithm>

#include "base/error_codes.h"

namespace quil {

namespace {

// No form for this sheet: the code, and the set records that none matched.
CForm* NoMatch(CFormSet& set, int32_t& error, int32_t code) {
    error = code;
    set.matchedForm = nullptr;
    return nullptr;
}

bool MarkIsDark(const CForm& form, const CSheetImage& image) {
    // Strictly darker: a cell equal to markLevel does not count.
    return image.CellAt(form.markRow, form.markColumn) > form.levels.markLevel;
}

// Cells outside the image read -1; the loop covers only the columns inside it.
bool TestLinePasses(const CTestLine& line, int level, const CSheetImage& image) {
    if (line.firstColumn > line.lastColumn) return true;
    // With 32 columns and level 3, a line over columns 1 to 40 fails here unread. At level -1 or
    // lower the outside columns pass.
    if ((line.firstColumn < 1 || line.lastColumn > image.columns) && -1 < level) return false;
    const int first = std::max(line.firstColumn, 1);
    const int last = std::min(line.lastColumn, image.columns);
    for (int column = first; column <= last; ++column)
        if (image.CellAt(line.row, column) < level) return false;
    return true;
}

}  // namespace

CForm* MatchForm(CFormSet& set, const CSheetImage& image, int32_t& error) {
    if (set.CountForms() == 0) {
        set.matchedForm = nullptr;
        return nullptr;
    }
    return PickForm(set, image, error);
}

CForm* PickForm(CFormSet& set, const CSheetImage& image, int32_t& error) {
    int candidates = 0;
    int darkCount = 0;
    CForm* dark = nullptr;
    for (int slot = 0; slot < kFormsPerSide; ++slot) {
        CForm& form = set.Form(kSideA, slot);
        if (form.layout.rowCount != image.rows) continue;
        ++candidates;
        if (MarkIsDark(form, image)) {
            ++darkCount;
            dark = &form;
        }
    }
    // Tested before the fallback, so a default form cannot stand in when no slot has the image's
    // row count.
    if (candidates == 0) return NoMatch(set, error, err::kRowCount);
    if (darkCount > 1) return NoMatch(set, error, err::kFormatMark);
    if (darkCount == 0) {
        CForm* fallback = set.defaultForms[kSideA];
        if (fallback == nullptr || fallback->layout.rowCount != image.rows)
            return NoMatch(set, error, err::kFormatMark);
        dark = fallback;
    }
    set.matchedForm = dark;
    return dark;
}

bool CheckTestLines(const CForm& form, const CSheetImage& image) {
    for (const CTestLine& line : form.testLines.entries) {
        if (line.used && !TestLinePasses(line, form.levels.testLineLevel, image)) return false;
    }
    return true;
}

}  // namespace quil
