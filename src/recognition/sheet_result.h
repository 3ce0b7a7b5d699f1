// One read sheet as a value: the form it matched, its letter and status, the result text, the
// sheet means every field is graded against, and the raster. Made once per read and graded
// once; every client (the exports, the extension, the program) reads it and none regrades.
#pragma once

#include <cstdint>

#include "form/form_set.h"
#include "recognition/field_report.h"
#include "recognition/result.h"
#include "recognition/sheet_image.h"

namespace quil {

class CSheetResult {
  public:
    static constexpr int kTextSize = 8192;  // field characters of one sheet at most

    CSheetResult();
    CSheetResult(const CSheetResult&) = delete;
    CSheetResult& operator=(const CSheetResult&) = delete;

    // Takes the image's raster and, with a form, grades it once: the sheet means, the result
    // text and the field count. Without a form only the raster is kept. The form must outlive
    // the value (or the value be made anew).
    void Make(const CForm* form, char letter, int32_t status, const CSheetImage& image);
    // No form and no raster.
    void Clear();

    const CForm* form() const { return form_; }
    char letter() const { return letter_; }
    // The reader's last error code when the value was made.
    int32_t status() const { return status_; }
    int fieldCount() const { return fieldCount_; }
    int textLength() const { return textLength_; }
    // The field characters, textLength() of them; no terminator when the text fills kTextSize.
    const char* text() const { return text_; }
    const CSheetMeans& means() const { return grading_.sheet.means; }
    int rows() const { return image_.rows; }
    int columns() const { return image_.columns; }
    // Intensity 0..15 at (row, column) counted from 1, or -1 outside: row 1 is the first row
    // of every raster the value hands out.
    int CellAt(int row, int column) const { return image_.CellAt(row, column); }

    // The result text of `type` (0 the fields, 1 with the letter first, 2 with the status
    // byte first, 3 with both), with `status` as its status byte: at most kTextSize + 2
    // characters and a terminator into `out`. Returns the length; 0 without a text.
    int Result(int type, int32_t status, char* out) const;
    // Reports field `number` (from 1) from the one grading; false without such a field.
    bool Field(int number, CFieldReport& report) const;
    // Writes up to `size` cells, row 1 first, each row from column 1; returns rows x columns.
    int Raster(uint8_t* out, int size) const;

  private:
    const CForm* form_;
    char letter_;
    int32_t status_;
    int fieldCount_;
    int textLength_;
    CSheetImage image_;
    CFormGrading grading_;
    char text_[kTextSize];
};

}  // namespace quil
