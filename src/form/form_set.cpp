// The form set: two sides of 26 forms, the slot being filled, and the rule of each letter.
#include "form/form_set.h"

#include <cstring>

#include "base/error_codes.h"
#include "form/form_line.h"

namespace quil {

namespace {

constexpr int kLastSlot = kFormsPerSide - 1;
// The values are positional, so a change to the member order of CField has to be matched here.
constexpr CField kFreeField = {0, 0, 0, ' ', ' ', 0, 0, ' '};

bool IsSide(int side) { return side >= 0 && side < kSides; }

// Everything of a form that Clear resets; levels and outputStyle are kept.
void ClearForm(CForm& f) {
    f.letter = ' ';
    f.markRow = 0;
    f.markColumn = 0;
    f.layout = CFormLayout{};
    f.testLines = CTestLineTable{};
    f.optionLists = COptionListTable{};
    f.fields.usedCount = 0;
    f.fields.error = 0;
    for (CField& e : f.fields.entries) e = kFreeField;
    f.starParams = CStarParams{};
    f.hValue = 0xFFFF;
    f.cValue = 0xFF;
    f.defined = 0;
    f.error = 0;
}

int32_t AddTestLine(CForm& f, const char* line) {
    for (CTestLine& e : f.testLines.entries)
        if (!e.used) return ParseTestLine(line, e) ? err::kNone : err::kParameter;
    return err::kTestLineOverflow;
}

int32_t AddOptionList(CForm& f, const char* line) {
    COptionList list;
    // Parsed into a local first, so a rejected or duplicate line leaves the table untouched.
    if (!ParseOptionList(line, list)) return err::kParameter;
    for (COptionList& e : f.optionLists.entries) {
        // One pass does both the duplicate check and the search for a free entry. It relies on the
        // table filling from the front, because entries behind the first free one are not
        // compared.
        if (e.used && e.number == list.number) return err::kDuplicateOptionList;
        if (!e.used) {
            e = list;
            return err::kNone;
        }
    }
    return err::kOptionListOverflow;
}

int32_t AddField(CForm& f, const char* line) {
    for (CField& e : f.fields.entries) {
        if (e.used) continue;
        if (!ParseField(line, e)) return err::kParameter;
        ++f.fields.usedCount;
        return err::kNone;
    }
    return err::kFieldOverflow;
}

// The table whose code a rejected line of this letter records, or null.
int32_t* TableError(CForm& f, char letter) {
    switch (letter) {
        case 'M':
            return &f.testLines.error;
        case 'D':
            return &f.optionLists.error;
        case 'F':
            return &f.fields.error;
        default:
            return nullptr;
    }
}

}  // namespace

const char* CForm::FindOptions(uint8_t number, int* length) const {
    for (const COptionList& e : optionLists.entries) {
        if (!e.used || e.number != number) continue;
        // The text may fill the whole array without a terminator, so the search is bounded by the
        // array size. Callers then need the length, and the pointer leads into this form rather
        // than to a copy.
        const void* end = std::memchr(e.options, '\0', sizeof e.options);
        int n = end != nullptr ? static_cast<int>(static_cast<const char*>(end) - e.options)
                               : kMaxOptionText;
        if (length != nullptr) *length = n;
        return e.options;
    }
    if (length != nullptr) *length = 0;
    return "";
}

CFormSet::CFormSet() {
    for (CForm& f : forms) {
        // Clear leaves these two members alone, so their starting values have to be set here.
        f.levels = CMarkLevels{3, 2, 2, 5};
        f.outputStyle = COutputStyle{1, '.', '>'};
    }
    Clear();
}

void CFormSet::CopyFrom(const CFormSet& other) {
    if (&other == this) return;
    for (int i = 0; i < kSides * kFormsPerSide; ++i) forms[i] = other.forms[i];
    for (int s = 0; s < kSides; ++s) {
        swaps[s] = other.swaps[s];
        // The pointer leads into the other set's array, so its index is carried over, not its
        // address: other.forms + 30 becomes forms + 30. A copied address would tie this set to the
        // lifetime of the other.
        defaultForms[s] = other.defaultForms[s] != nullptr
                              ? forms + (other.defaultForms[s] - other.forms)
                              : nullptr;
        defaultLetters[s] = other.defaultLetters[s];
    }
    matchedForm = nullptr;
    currentSide = other.currentSide;
    currentSlot = other.currentSlot;
    block = other.block;
    error = other.error;
}

void CFormSet::Clear() {
    for (CForm& f : forms) ClearForm(f);
    for (int s = 0; s < kSides; ++s) {
        swaps[s] = CLetterSwap{0, 0};
        defaultForms[s] = nullptr;
        defaultLetters[s] = 0;
    }
    matchedForm = nullptr;
    currentSide = 0;
    currentSlot = 0;
    error = 0;
}

int32_t CFormSet::AddLineToForm(int side, CForm& f, const char* line) {
    // The second character picks the rule. Testing the first keeps an empty line from being read
    // past its terminator; such a line ends in the default case and is refused.
    switch (line[0] != '\0' ? line[1] : '\0') {
        case 'T':
            f.defined = ParseTLine(line, f.letter, f.markRow, f.markColumn) ? 1 : 0;
            return f.defined ? err::kNone : err::kParameter;
        case 'M':
            return AddTestLine(f, line);
        case 'D':
            return AddOptionList(f, line);
        case 'F':
            return AddField(f, line);
        case 'G':
            return ParseLevels(line, f.levels) ? err::kNone : err::kParameter;
        case 'L':
            return ParseLayout(line, f.layout) ? err::kNone : err::kParameter;
        case '*':
            if (!ParseStar(line, f.starParams)) return err::kParameter;
            // The block belongs to the set, not to the form, so '*', H and C lines of both sides
            // go to the same one.
            block.SetStarGroup(f.starParams.value1, f.starParams.value2, f.starParams.value3);
            return err::kNone;
        case '+':
            // Before the side's first T line the style is the default of all its forms.
            if (Form(side, 0).letter == ' ')
                for (int k = 0; k < kFormsPerSide; ++k)
                    ParseOutputStyle(line, Form(side, k).outputStyle);
            ParseOutputStyle(line, f.outputStyle);
            return err::kNone;
        case 'H':
            f.hValue = ParseHValue(line);
            block.SetHGroup(f.hValue);
            return err::kNone;
        case 'C':
            f.cValue = ParseCValue(line);
            block.SetCGroup(f.cValue);
            return err::kNone;
        case 'E':
            defaultLetters[side] = ParseDefaultLetter(line);
            return err::kNone;
        case 'X':
            swaps[side] = ParseLetterSwap(line);
            return err::kNone;
        default:
            return err::kParameter;
    }
}

bool CFormSet::AddLine(int side, const char* line) {
    if (!IsSide(side) || line == nullptr) return false;
    char letter = line[0] != '\0' ? line[1] : '\0';
    int slot = currentSlot;
    // A T line moves on only when the current slot already holds an accepted one. After Clear the
    // first T line fills slot 0 and the second goes to slot 1; if that one is rejected, the next T
    // line tries slot 1 again. With slot 25 defined there is no room left and the line is refused.
    // Both sides share this counter, and nothing here resets it.
    if (letter == 'T' && Form(side, slot).defined) {
        if (slot == kLastSlot) {
            error = side == 0 ? err::kHeadAOverflow : err::kHeadBOverflow;
            return false;
        }
        slot = ++currentSlot;
    }
    CForm& f = Form(side, slot);
    int32_t code = AddLineToForm(side, f, line);
    if (code == err::kNone) return true;
    // M, D and F lines record the code in their table as well as in the form and the set. An
    // accepted line has returned above, so it does not erase an earlier code.
    if (int32_t* tableError = TableError(f, letter)) *tableError = code;
    f.error = code;
    error = code;
    return false;
}

void CFormSet::RefuseLine(int side, int32_t code) {
    if (IsSide(side)) Form(side, currentSlot).error = code;
    error = code;
}

int CFormSet::CountForms() {
    int n = 0;
    // A side out of range counts as having no forms and gives the same error.
    if (IsSide(currentSide))
        for (int k = 0; k < kFormsPerSide; ++k) n += Form(currentSide, k).defined ? 1 : 0;
    if (n == 0) error = err::kNoFormat;
    return n;
}

}  // namespace quil
