// Filling form records by hand, without form lines: the one filler of the virtual reader, the
// tests and the programs that build their sheets in code.
#pragma once

#include <cstdint>

#include "form/form_set.h"

namespace quil::sim {

// A defined form with its letter, format mark, row count, levels and the default style.
void StartForm(CForm& form, char letter, int markRow, int markColumn, int rowCount);
void SetLevels(CForm& form, int testLineLevel, int markLevel, int singleTolerance,
               int multiTolerance);
// Each Add fills the first unused record of its table and answers false when none is left.
bool AddOptionList(CForm& form, uint8_t number, const char* options);
bool AddTestLine(CForm& form, int row, int firstColumn, int lastColumn);
bool AddField(CForm& form, int row, int column, char optionStep, char kind, uint8_t optionList,
              int count, char fieldStep = 'R');

}  // namespace quil::sim
