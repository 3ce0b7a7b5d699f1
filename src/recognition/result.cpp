/*
 * Turns a form and a decoded sheet into answers or a grading. List numbers are first resolved into
 * labels, and the fields are then read against those labels with the form's own levels and output
 * style. A caller that wants only the matched form's text goes through BuildText, which needs
 * matchedForm set beforehand.
 */
#include "recognition/result.h"

#include "recognition/marks.h"

namespace quil {

namespace {
constexpr int kListNumbers = 256;
constexpr int kMaxListLength = kOptionTextSize - 1;
}  // namespace

void ResolveLabels(const CForm& form, CLabel* labels) {
    CLabel byNumber[kListNumbers];
    bool found[kListNumbers] = {};
    for (int i = 0; i < kFieldsPerForm; ++i) {
        const uint8_t number = form.fields.entries[i].optionList;
        // Fields that share a list number reuse the first lookup. The number is a byte, so it
        // stays within the 256 entries.
        if (!found[number]) {
            int length = 0;
            const char* text = form.FindOptions(number, &length);
            if (text == nullptr || length < 0) length = 0;
            if (length > kMaxListLength) length = kMaxListLength;
            byNumber[number] = CLabel{text != nullptr ? text : "", length};
            found[number] = true;
        }
        labels[i] = byNumber[number];
    }
}

void ReadAnswers(const CForm& form, const CSheetImage& image, char* buffer, int size,
                 int& position) {
    CLabel labels[kFieldsPerForm];
    ResolveLabels(form, labels);
    ReadFields(form.fields, labels, image, form.levels, form.outputStyle, buffer, size, position);
}

void GradeForm(const CForm& form, const CSheetImage& image, CFormGrading& grading) {
    ResolveLabels(form, grading.labels);
    grading.sheet = GradeSheet(form.fields, grading.labels, image, form.levels, form.outputStyle);
}

int BuildText(const CFormSet& set, const CSheetImage& image, char* buffer, int size) {
    if (set.matchedForm == nullptr) return 0;
    int position = 0;
    ReadAnswers(*set.matchedForm, image, buffer, size, position);
    return position;
}

}  // namespace quil
