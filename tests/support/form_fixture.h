// Forms for tests, filled record by record as a cleared form set holds them, so the tests of
// recognition do not depend on parsing form lines. The filling is the virtual reader's own
// (sim/form_builder.h); this adds the reset of a bare form and the lookup of labels.
#pragma once

#include <cstring>
#include <memory>

#include "form/form_set.h"
#include "recognition/marks.h"
#include "sim/form_builder.h"

namespace quil::test {

// A form as creation and Clear leave it: levels 3, 2, 2, 5, style mode 1 '.' '>'.
inline void ResetForm(CForm& form) {
    std::memset(&form, 0, sizeof form);
    form.letter = ' ';
    form.levels = CMarkLevels{3, 2, 2, 5};
    form.outputStyle = COutputStyle{1, '.', '>'};
    form.hValue = 0xFFFF;
    form.cValue = 0xFF;
    for (CField& f : form.fields.entries) f.optionStep = f.kind = f.fieldStep = ' ';
}

inline void ResetFormSet(CFormSet& set) {
    for (CForm& f : set.forms) ResetForm(f);
    set.swaps[0] = set.swaps[1] = CLetterSwap{0, 0};
    set.defaultForms[0] = set.defaultForms[1] = nullptr;
    set.matchedForm = nullptr;
    set.currentSide = set.currentSlot = 0;
    set.defaultLetters[0] = set.defaultLetters[1] = 0;
    set.error = 0;
}

// A defined form with its T line and L line values, in a slot of side A.
inline CForm& DefineForm(CFormSet& set, int slot, char letter, int rowCount, int markRow,
                         int markColumn) {
    CForm& form = set.Form(0, slot);
    sim::StartForm(form, letter, markRow, markColumn, rowCount);
    return form;
}

// The records are filled as the virtual reader fills them.
using sim::AddField;
using sim::AddOptionList;
using sim::AddTestLine;

// The lookup contract of an option list by number, for tests that hand labels to the
// grading directly.
inline CLabel LabelOf(const CForm& form, uint8_t number) {
    for (const COptionList& list : form.optionLists.entries)
        if (list.used && list.number == number)
            return CLabel{list.options, static_cast<int>(std::strlen(list.options))};
    return CLabel{"", 0};
}

inline void LabelsOf(const CForm& form, CLabel* labels) {
    for (int i = 0; i < kFieldsPerForm; ++i)
        labels[i] = LabelOf(form, form.fields.entries[i].optionList);
}

}  // namespace quil::test
