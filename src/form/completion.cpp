// Completion of a side after loading (default form, generated T line, items taken from the
// form before) and its validation into the L group of the download block. Every copy goes
// through the form-line language, so a copied line obeys the same rules as one from a file.
#include "base/error_codes.h"
#include "form/form_line.h"
#include "form/form_set.h"

namespace quil {

namespace {

using CopyStep = void (*)(CFormSet& set, int side, const CForm& from, CForm& to);

// Slots 1, 2, ... take the step's item from the slot before, up to the first undefined slot.
void InheritDown(CFormSet& set, int side, CopyStep copy) {
    if (side < 0 || side >= kSides) return;
    for (int k = 1; k < kFormsPerSide; ++k) {
        CForm& to = set.Form(side, k);
        if (!to.defined) return;
        copy(set, side, set.Form(side, k - 1), to);
    }
}

// Renders the record and adds the line to the form; a refused line is simply skipped.
template <typename Record>
void CopyRecord(CFormSet& set, int side, const Record& record, CForm& to) {
    char line[kLineBufferSize];
    if (ToLine(record, line, sizeof line) > 0) set.AddLineToForm(side, to, line);
}

void CopyOptionLists(CFormSet& set, int side, const CForm& from, CForm& to) {
    if (to.optionLists.entries[0].options[0] != '\0') return;
    for (const COptionList& e : from.optionLists.entries) {
        if (e.options[0] == '\0') return;
        CopyRecord(set, side, e, to);
    }
}

void CopyLevels(CFormSet& set, int side, const CForm& from, CForm& to) {
    if (to.levels.testLineLevel <= 0) CopyRecord(set, side, from.levels, to);
}

void CopyLayout(CFormSet& set, int side, const CForm& from, CForm& to) {
    if (to.layout.rowCount <= 0) CopyRecord(set, side, from.layout, to);
}

void CopyTestLines(CFormSet& set, int side, const CForm& from, CForm& to) {
    if (to.testLines.entries[0].row > 0) return;
    for (const CTestLine& e : from.testLines.entries) {
        if (e.row <= 0) return;
        CopyRecord(set, side, e, to);
    }
}

}  // namespace

void CFormSet::ResolveDefaultForm(int side) {
    if (side < 0 || side >= kSides) return;
    defaultForms[side] = nullptr;
    if (defaultLetters[side] == 0) return;
    for (int k = 0; k < kFormsPerSide; ++k) {
        if (Form(side, k).letter == defaultLetters[side]) {
            defaultForms[side] = &Form(side, k);
            return;
        }
    }
}

void CFormSet::AddDefaultTLine(int side) {
    if (side < 0 || side >= kSides) return;
    CForm& first = Form(side, 0);
    if (first.letter != ' ') return;
    const CTestLine& t = first.testLines.entries[0];
    char line[kLineBufferSize];
    int32_t row = t.used ? t.row : 0;
    int32_t column = t.used ? t.firstColumn : 0;
    if (DefaultTLine(row, column, line, sizeof line) > 0) AddLineToForm(side, first, line);
}

void CFormSet::InheritOptionLists(int side) { InheritDown(*this, side, CopyOptionLists); }
void CFormSet::InheritLevels(int side) { InheritDown(*this, side, CopyLevels); }
void CFormSet::InheritLayout(int side) { InheritDown(*this, side, CopyLayout); }
void CFormSet::InheritTestLines(int side) { InheritDown(*this, side, CopyTestLines); }

bool CFormSet::Validate(int side) {
    if (side < 0 || side >= kSides) return false;
    int n = 0;
    int32_t maxRows = 0, maxValue2 = 0, maxValue3 = 0, minValue3 = 256;
    for (int k = 0; k < kFormsPerSide; ++k) {
        const CForm& f = Form(side, k);
        if (!f.defined) continue;
        ++n;
        if (f.layout.rowCount > maxRows) maxRows = f.layout.rowCount;
        if (f.layout.layoutValue2 > maxValue2) maxValue2 = f.layout.layoutValue2;
        if (f.layout.layoutValue3 > maxValue3) maxValue3 = f.layout.layoutValue3;
        if (f.layout.layoutValue3 < minValue3) minValue3 = f.layout.layoutValue3;
    }
    if (n == 0) {
        error = err::kNoFormat;
    } else {
        // The mean in 64 bits: two extreme 32-bit values must not overflow.
        int64_t mean = (static_cast<int64_t>(minValue3) + maxValue3) / 2;
        block.SetLayoutGroup(maxRows, maxValue2, n == 1 ? maxValue3 : static_cast<int32_t>(mean));
    }
    return error == 0;
}

}  // namespace quil
