// The form set: placeholder until the form room lands.
#include "form/form_set.h"

#include <cstring>

#include "protocol/error_codes.h"

namespace quil {

CFormBlock::CFormBlock() { std::memset(bytes, 0, sizeof bytes); }
void CFormBlock::SetLayoutGroup(int32_t, int32_t, int32_t) {}
void CFormBlock::SetStarGroup(int32_t, double, int32_t) {}
void CFormBlock::SetHGroup(uint16_t) {}
void CFormBlock::SetCGroup(uint8_t) {}
int CFormBlock::CopyBlock(uint8_t* out) const {
    std::memcpy(out, bytes, kSize);
    return kSize;
}

const char* CForm::FindOptions(uint8_t, int* length) const {
    *length = 0;
    return "";
}

CFormSet::CFormSet() { Clear(); }
void CFormSet::Clear() {
    matchedForm = nullptr;
    defaultForms[0] = defaultForms[1] = nullptr;
    currentSide = currentSlot = 0;
    error = 0;
}
bool CFormSet::AddLine(int, const char*) {
    error = err::kParameter;
    return false;
}
int CFormSet::CountForms() {
    error = err::kNoFormat;
    return 0;
}
void CFormSet::ResolveDefaultForm(int) {}
void CFormSet::AddDefaultTLine(int) {}
void CFormSet::InheritOptionLists(int) {}
void CFormSet::InheritLevels(int) {}
void CFormSet::InheritLayout(int) {}
void CFormSet::InheritTestLines(int) {}
bool CFormSet::Validate(int) { return false; }

}  // namespace quil
