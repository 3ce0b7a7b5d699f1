/*
 * Keeps one sheet's raster, grading and text together. Make clears the old value, copies the
 * raster, grades it and stores the text, and the reading methods use only what it stored.
 */
#include "recognition/sheet_result.h"

#include <cstring>

namespace quil {

CSheetResult::CSheetResult() { Clear(); }

void CSheetResult::Clear() {
    form_ = nullptr;
    letter_ = 0;
    status_ = 0;
    fieldCount_ = 0;
    textLength_ = 0;
    image_.rows = image_.columns = 0;
    // The grading points at this object's own image_, so a memberwise copy would still refer to
    // the source object.
    grading_.sheet = CSheetGrading{&image_, nullptr, grading_.labels, {}, {}, {0, 0}};
}

void CSheetResult::Make(const CForm* form, char letter, int32_t status, const CSheetImage& image) {
    Clear();
    letter_ = letter;
    status_ = status;
    const int32_t cells = image.rows > 0 && image.columns > 0 ? image.rows * image.columns : 0;
    if (cells <= CSheetImage::kCellCapacity) {
        image_.rows = image.rows;
        image_.columns = image.columns;
        std::memcpy(image_.cells, image.cells, static_cast<size_t>(cells));
    }
    if (form == nullptr) return;
    form_ = form;
    // Grades what the reader holds, even a raster whose head disagrees with its cells, as the
    // result text always has.
    GradeForm(*form, image_.rows == image.rows ? image_ : image, grading_);
    textLength_ = GradeText(grading_.sheet, text_, kTextSize);
    fieldCount_ = CountFields(form->fields, kTextSize);
}

// With type 3, letter A and status 0, the output is 'A', a zero byte and then the fields, so only
// the returned length tells where the text ends.
int CSheetResult::Result(int type, int32_t status, char* out) const {
    if (form_ == nullptr || textLength_ < 1) return 0;
    int prefix = 0;
    if (type == 1 || type == 3) out[prefix++] = letter_;
    if (type == 2 || type == 3) out[prefix++] = static_cast<char>(status & 0xFF);
    std::memcpy(out + prefix, text_, static_cast<size_t>(textLength_));
    out[prefix + textLength_] = '\0';
    return prefix + textLength_;
}

bool CSheetResult::Field(int number, CFieldReport& report) const {
    if (form_ == nullptr || number < 1 || number > fieldCount_) return false;
    return ReportField(grading_.sheet, number, report);
}

int CSheetResult::Raster(uint8_t* out, int size) const {
    int at = 0;
    for (int r = 1; r <= image_.rows && at < size; ++r)
        for (int c = 1; c <= image_.columns && at < size; ++c)
            out[at++] = static_cast<uint8_t>(image_.CellAt(r, c));
    // A 4 x 6 raster with size 10 writes ten cells but returns 24, which tells the caller that the
    // buffer was short.
    return image_.rows * image_.columns;
}

}  // namespace quil
