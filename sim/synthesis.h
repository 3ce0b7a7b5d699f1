// Sheet synthesis: paints the raster of a sheet of a form so that the library reads the
// characters asked for. It works backwards through answer coding (character -> marks) and
// paints marks, format mark and test lines with intensities that grade as intended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "form/form_set.h"
#include "sim/raster.h"

namespace quil::sim {

// One field as the result text reports it: a field of a block, or a joined field.
struct ResultField {
    char kind = 'S';
    std::string labels;  // one per option; a blank is no option
    struct Cell {
        int row;
        int column;
        char kind;  // the kind of the entry the cell belongs to (grading class)
    };
    std::vector<Cell> cells;              // same order as labels
    std::vector<std::size_t> memberEnds;  // a joined field's members end at these offsets
};

// The form's fields in the order of the result text.
std::vector<ResultField> ResultFields(const CForm& form);

// The marks (one per option) that make answer coding yield `wanted` for this field.
bool MarksFor(const ResultField& field, const COutputStyle& style, char wanted,
              std::vector<bool>& marks, std::string* error);

struct SheetStyle {
    uint32_t seed = 1;
    bool faintAll = false;
    std::vector<int> faintFields;  // field numbers from 1: their marks are faint
    bool eraseAll = false;
    std::vector<int> eraseFields;  // field numbers from 1: an unmarked option keeps residue
    int columns = 0;               // 0: the least even count that holds every cell used
    // Forms whose format marks must stay light (the other forms of the set).
    std::vector<const CForm*> others;
};

// Paints a sheet of `form` that reads as `answers` (one character per result field).
bool SynthesizeSheet(const CForm& form, const std::string& answers, const SheetStyle& style,
                     Raster& out, std::string* error);

// The mark strings ('1' marked, '_' not) the grading of the form makes of a raster, one per
// result field. The simulator's own model of the grading, used to check what it paints.
std::vector<std::string> PredictMarks(const CForm& form, const Raster& raster);

// Looks up the option text of a list number in a form; empty when there is none.
std::string OptionText(const CForm& form, uint8_t number);

}  // namespace quil::sim
