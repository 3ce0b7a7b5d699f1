// The result text of a sheet: one character per field of the matched form.
#pragma once

#include "form/form_set.h"
#include "recognition/field_report.h"
#include "recognition/marks.h"
#include "recognition/sheet_image.h"

namespace quil {

// The labels of every entry of the form's field table, looked up once per list number.
void ResolveLabels(const CForm& form, CLabel* labels);
// Reads every field of the form (ReadFields with the form's own tables), appending at most
// up to `size` characters at buffer[position].
void ReadAnswers(const CForm& form, const CSheetImage& image, char* buffer, int size,
                 int& position);
// The grading of a sheet against a form, with the form's labels it refers to.
struct CFormGrading {
    CLabel labels[kFieldsPerForm];
    CSheetGrading sheet;
};
// Resolves the form's labels and measures the sheet means (GradeSheet) into `grading`.
void GradeForm(const CForm& form, const CSheetImage& image, CFormGrading& grading);
// Field characters of the set's matched form; 0 when there is none.
int BuildText(const CFormSet& set, const CSheetImage& image, char* buffer, int size);

}  // namespace quil
