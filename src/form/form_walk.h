// The walk over a form's field table that every reader of it shares: the step of a direction
// letter, where a joined field ends and how many fields the table has.
#pragma once

#include <cstdint>

#include "form/form_records.h"

namespace quil {

// One step across the sheet: R adds a row and L takes one away, U adds a column and D takes
// one away.
struct CStep {
    int row, column;
};

// The step of every direction letter; any other letter does not move.
struct CStepTable {
    CStep step[256];
    constexpr CStepTable() : step{} {
        step[static_cast<uint8_t>('R')] = CStep{1, 0};
        step[static_cast<uint8_t>('L')] = CStep{-1, 0};
        step[static_cast<uint8_t>('U')] = CStep{0, 1};
        step[static_cast<uint8_t>('D')] = CStep{0, -1};
    }
};
inline constexpr CStepTable kSteps;

// The step of a field's option or field direction letter: the one mapping every reader of
// form cells uses.
inline CStep StepOf(char direction) { return kSteps.step[static_cast<uint8_t>(direction)]; }

// The entry that closes the joined field opened at `first`: the first later entry with a
// count; without one, the last used entry of the table (or `first` itself).
int ClosingEntry(const CFieldTable& fields, int first);
// The number of fields of the table (a block's count, one per joined field), at most `limit`.
int CountFields(const CFieldTable& fields, int limit);

}  // namespace quil
