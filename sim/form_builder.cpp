/*
 * Writes caller-supplied values straight into a CForm, with no form text and no range checks.
 * StartForm sets the form's own settings but leaves the tables as they are; each Add function then
 * claims the first entry whose `used` flag is clear, so entries keep the order of the calls.
 */
#include "sim/form_builder.h"

#include <cstring>

namespace quil::sim {

void StartForm(CForm& form, char letter, int markRow, int markColumn, int rowCount) {
    form.letter = letter;
    form.markRow = markRow;
    form.markColumn = markColumn;
    form.layout.rowCount = rowCount;
    form.outputStyle.mode = 1;
    form.outputStyle.blankChar = '.';
    form.outputStyle.multiChar = '>';
    form.defined = 1;
}

void SetLevels(CForm& form, int testLineLevel, int markLevel, int singleTolerance,
               int multiTolerance) {
    form.levels = {testLineLevel, markLevel, singleTolerance, multiTolerance};
}

bool AddOptionList(CForm& form, uint8_t number, const char* options) {
    for (COptionList& list : form.optionLists.entries) {
        if (list.used) continue;
        list.used = 1;
        list.number = number;
        // strncpy writes no terminator when the text fills the space, hence the explicit zero;
        // longer option texts are cut to fit.
        std::strncpy(list.options, options, sizeof list.options - 1);
        list.options[sizeof list.options - 1] = '\0';
        return true;
    }
    return false;
}

bool AddTestLine(CForm& form, int row, int firstColumn, int lastColumn) {
    for (CTestLine& t : form.testLines.entries) {
        if (t.used) continue;
        t = {1, row, firstColumn, lastColumn};
        return true;
    }
    return false;
}

bool AddField(CForm& form, int row, int column, char optionStep, char kind, uint8_t optionList,
              int count, char fieldStep) {
    for (CField& f : form.fields.entries) {
        if (f.used) continue;
        // Row, column and count are narrowed to 8 bits, so they must lie in 0..255; 256 would be
        // stored as 0.
        f = {1,
             static_cast<uint8_t>(row),
             static_cast<uint8_t>(column),
             optionStep,
             kind,
             optionList,
             static_cast<uint8_t>(count),
             fieldStep};
        // The field table carries a count that has to stay in step with its used entries.
        ++form.fields.usedCount;
        return true;
    }
    return false;
}

}  // namespace quil::sim
