// The form checks: what a form file says that the loaders take silently but the author
// probably did not mean (lines read as remarks, cells off the sheet, fields on one cell,
// lists that do not exist), and for a refused line which part of it is at fault.
//
// The checks never change how a line loads: they read the file with the loaders' own line
// reader, load it into a form set of the caller's with the loaders' own rules, and then look
// at the lines and at the loaded set. Storage is fixed: the caller owns the findings and the
// work space.
#pragma once

#include <cstdint>

#include "form/form_file.h"
#include "form/form_records.h"
#include "form/form_set.h"

namespace quil {

constexpr int kMaxFindings = 256;  // findings kept; more are counted only
constexpr int kFindingTextSize = 256;

constexpr int32_t kFindingWarning = 0;  // the form loads, but probably not as meant
constexpr int32_t kFindingRefusal = 1;  // the library refuses the line or the file

struct CFinding {
    int32_t severity;
    int32_t code;        // the library's error code of a refusal; 0 for a warning
    int32_t lineNumber;  // from 1; 0 for the file or a form as a whole
    int32_t column;      // from 1 (the line's first character); 0 for the whole line
    int32_t lastColumn;  // the last column of the part at fault (>= column), 0 with column 0
    char form;           // the form letter it concerns, or 0
    char message[kFindingTextSize];
    char line[kFindingTextSize];
};

struct CFindingList {
    CFinding items[kMaxFindings];
    int32_t count;  // findings kept in `items`
    int32_t total;  // findings made, kept or not
    int32_t refusals;

    void Clear();
    // Keeps the finding while there is room; counts it in any case.
    void Add(const CFinding& finding);
};

// The file line that set each item of each slot of side A, so that a finding about a loaded
// form can point at its line. 0: set by completion or by no line.
struct CLineOrigins {
    int32_t tLine[kFormsPerSide];
    int32_t gLine[kFormsPerSide];
    int32_t lLine[kFormsPerSide];
    int32_t testLines[kFormsPerSide][kTestLinesPerForm];
    int32_t optionLists[kFormsPerSide][kOptionListsPerForm];
    int32_t fields[kFormsPerSide][kFieldsPerForm];
    int32_t eLine;
    int32_t xLine;
};

// Work space of one check: the origins and a map of the cells of one form.
struct CCheckWork {
    static constexpr int kMapSide = 256;  // cells 1..255 in each direction
    CLineOrigins origins;
    // For each cell, the field number (from 1) that has an option there, or 0.
    int16_t fieldAt[kMapSide][kMapSide];
    int32_t lineAt[kMapSide][kMapSide];
};

// Cells a sheet frame carries at most: the sheet image holds exactly this many.
constexpr int kFrameCells = 6154;

// The most columns a sheet of `rows` rows can have: the sheet frame carries at most kFrameCells
// cells and 254 columns, an even number. 0 for a row count no sheet can have (1..127).
int MaxSheetColumns(int32_t rows);

// Checks one line of a file on its own: lines that look like form lines but are read as
// remarks, and form lines that do not keep the layout of their kind.
void CheckLineText(const CLineBuffer& line, int32_t lineNumber, CFindingList& out);

// Checks a loaded and completed side: geometry, references and what no sheet can satisfy.
void CheckLoadedSide(const CFormSet& set, int side, CCheckWork& work, CFindingList& out);

// The whole check of a form file: loads it into `set` (which it clears first) as LoadForm
// does, records every finding in `out`, and fills the lines of the findings. Answers true
// when the file loads (warnings may remain). `report` is the load's own report.
bool CheckFormFile(CFormSet& set, const char* path, CCheckWork& work, CFindingList& out,
                   CFormLoadReport& report);

}  // namespace quil
