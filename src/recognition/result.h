// The result text of a sheet: one character per field of the matched form.
#pragma once

#include "form/form_set.h"
#include "recognition/marks.h"
#include "recognition/sheet_image.h"

namespace quil {

// The labels of every entry of the form's field table, looked up once per list number.
void ResolveLabels(const CForm& form, CLabel* labels);
// Reads every field of the form (ReadFields with the form's own tables), appending at most
// up to `size` characters at buffer[position].
void ReadAnswers(const CForm& form, const CSheetImage& image, char* buffer, int size,
                 int& position);
// Field characters of the set's matched form; 0 when there is none.
int BuildText(const CFormSet& set, const CSheetImage& image, char* buffer, int size);

}  // namespace quil
