// The read transaction and the result text of the last sheet.
#include <cstring>

#include "api/reader.h"
#include "base/error_codes.h"
#include "protocol/commands.h"
#include "protocol/sheet_transfer.h"
#include "recognition/match.h"
#include "recognition/result.h"

namespace quil {

namespace {
static_assert(CSheetImage::kFrameCapacity <= kTransferSize, "a frame fits the transfer buffer");
static_assert(CSheetImage::kFrameHead == proto::kSheetHead, "one head length");
static_assert(CSheetResult::kTextSize == CReader::kWorkSize, "one result text length");
}  // namespace

bool CReader::ReadSheet() {
    if (formSet.CountForms() == 0) {
        lastError = formSet.error;
        return false;
    }
    return FetchSheet() && MatchSheet();
}

bool CReader::FetchSheet() {
    sheetCurrent = false;
    uint8_t transfer[kTransferSize];
    int length = 0;
    if (!TransferSheet(Line(), lastError, transfer, CSheetImage::kFrameCapacity, length))
        return false;
    if (!image.Decode(transfer, length)) {
        lastError = image.error;
        return false;
    }
    return true;
}

bool CReader::MatchSheet() {
    sheetCurrent = false;
    // Matching records its answer, a form or none, in the form set: the one home of the
    // matched form, which the result text reads for both the fields and the letter.
    const CForm* matched = MatchForm(formSet, image, lastError);
    if (matched == nullptr) return false;
    if (!CheckTestLines(*matched, image)) {
        lastError = err::kTestLine;
        return false;
    }
    lastError = err::kNone;
    return true;
}

char CReader::ResultLetter() const {
    const CForm* matched = formSet.matchedForm;
    char letter = matched != nullptr ? matched->letter : 'A';
    if (static_cast<signed char>(letter) < 'A') letter = 'A';
    if (letter == formSet.swaps[kSideA].from) letter = formSet.swaps[kSideA].to;
    return letter;
}

const CSheetResult& CReader::Sheet() {
    // A program of our own may set the matched form, its letter or the image head itself: a
    // value made for another form, letter or raster head is made anew.
    const CForm* matched = formSet.matchedForm;
    const char letter = ResultLetter();
    if (!sheetCurrent || sheet.form() != matched || sheet.letter() != letter ||
        sheet.rows() != image.rows || sheet.columns() != image.columns) {
        sheet.Make(matched, letter, lastError, image);
        sheetCurrent = true;
    }
    return sheet;
}

int CReader::GetResult(char* buffer, int type) {
    // A null buffer is refused as the identity reads refuse one.
    if (buffer == nullptr) {
        lastError = err::kParameter;
        return -1;
    }
    const CSheetResult& result = Sheet();
    // The text also lands in the work buffer, as it always has.
    std::memset(work, 0, sizeof work);
    const int n = result.textLength();
    if (result.form() == nullptr || n < 1) {
        lastError = formSet.error;
        return -1;
    }
    std::memcpy(work, result.text(), static_cast<size_t>(n));
    return result.Result(type, lastError, buffer);
}

}  // namespace quil
