// Answer coding: a field's mark string and label string become its one result character.
#pragma once

#include <cstdint>

#include "form/form_records.h"

namespace quil {

// Bit i set when mark character i (i < 8) is '1'.
uint8_t PositionalMask(const char* marks);
// Sum of the digit labels 1, 2, 4 and 8 whose positions are set in the mask.
int DigitSum(const char* labels, uint8_t mask);
// Marks with each '1' replaced by its label (unless blank), read as a set of letters
// A..G, digits 0..6 or digits 1..7 as the first label chooses.
unsigned CombinationMask(const char* labels, const char* marks);
// One row of the code table: its characters and how many leading positions of it are valid.
struct CCodeRow {
    const char* codes;
    unsigned valid;
};
// The row `selector` picks: 0 the digits, 1 to 3 the combination rows of kind M, 5 the
// hexadecimal digits; any other selector a row without a valid position.
CCodeRow CodeRow(int selector);
// The code table character at `position` of the row `selector` picks; 0 outside the row.
char LookupCode(int selector, unsigned position);
// Writes one character at buffer[position] and advances the position.
void EncodeField(const COutputStyle& style, const char* labels, const char* marks, char kind,
                 char* buffer, int& position);

}  // namespace quil
