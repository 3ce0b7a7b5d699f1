// The form set: two sides of 26 forms each, and the state that ties them together.
#pragma once

#include <cstdint>

#include "form/form_records.h"

namespace quil {

// One form slot.
struct CForm {
    char letter;  // blank when the slot has no T line
    int32_t markRow;
    int32_t markColumn;
    CMarkLevels levels;
    CFormLayout layout;
    CTestLineTable testLines;
    COptionListTable optionLists;
    CFieldTable fields;
    CStarParams starParams;
    COutputStyle outputStyle;
    // The H and C lines' values, for the reader only (the download block): meaning not known;
    // named after their line's letter.
    uint16_t hValue;
    uint8_t cValue;
    uint8_t defined;
    int32_t error;

    // The text of the first used option list with this number, and its length;
    // an empty text and 0 when there is none.
    const char* FindOptions(uint8_t number, int* length) const;
};

class CFormSet {
  public:
    CFormSet();
    CFormSet(const CFormSet&) = delete;
    CFormSet& operator=(const CFormSet&) = delete;

    void Clear();
    // Becomes a copy of `other`, its default forms pointing into this set's own forms and no
    // form matched: a set loaded (or checked) once can so be handed to a reader.
    void CopyFrom(const CFormSet& other);
    // Adds one form line (already tested with IsFormLine) to the current slot of the side.
    bool AddLine(int side, const char* line);
    // Number of defined forms of the current side; none sets `error` to 1.
    int CountForms();

    // Completion and validation of a side after loading.
    void ResolveDefaultForm(int side);
    void AddDefaultTLine(int side);
    void InheritOptionLists(int side);
    void InheritLevels(int side);
    void InheritLayout(int side);
    void InheritTestLines(int side);
    bool Validate(int side);

    // Adds a line to the given form of the side by the rule of its letter, without a slot
    // advance and without recording a code anywhere; answers the code, 0 when accepted.
    // Completion copies lines with it; AddLine records what it answers.
    int32_t AddLineToForm(int side, CForm& form, const char* line);
    // Records a line that was refused before it reached the set (one that does not fit the
    // line buffer): the current form's `error` and the set's `error` take the code.
    void RefuseLine(int side, int32_t code);

    CForm& Form(int side, int slot) { return forms[side * kFormsPerSide + slot]; }
    const CForm& Form(int side, int slot) const { return forms[side * kFormsPerSide + slot]; }

    CForm forms[kSides * kFormsPerSide];
    CLetterSwap swaps[kSides];
    CForm* defaultForms[kSides];
    CForm* matchedForm;
    int32_t currentSide;
    int32_t currentSlot;
    char defaultLetters[kSides];
    CFormBlock block;
    int32_t error;
};

}  // namespace quil
