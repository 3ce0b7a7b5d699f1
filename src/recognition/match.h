// Which form of side A a decoded sheet belongs to, and whether it passes its test lines.
#pragma once

#include <cstdint>

#include "form/form_set.h"
#include "recognition/sheet_image.h"

namespace quil {

// Counts the defined forms, then picks the form of the sheet (PickForm). Writes the result
// to set.matchedForm too. No form at all: none, error untouched (the set's error is 1).
CForm* MatchForm(CFormSet& set, const CSheetImage& image, int32_t& error);

// The choice by row count, format mark and default form. Writes 7 or 4 into `error` when no
// form fits; leaves it untouched on success. Sets set.matchedForm to the result.
CForm* PickForm(CFormSet& set, const CSheetImage& image, int32_t& error);

// True when every cell of every used test line reaches the form's testLineLevel.
bool CheckTestLines(const CForm& form, const CSheetImage& image);

}  // namespace quil
