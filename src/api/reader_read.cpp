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
}  // namespace

bool CReader::ReadSheet() {
    if (formSet.CountForms() == 0) {
        lastError = formSet.error;
        return false;
    }
    return FetchSheet() && MatchSheet();
}

bool CReader::FetchSheet() {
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

int CReader::GetResult(char* buffer, int type) {
    // A null buffer is refused as the identity reads refuse one.
    if (buffer == nullptr) {
        lastError = err::kParameter;
        return -1;
    }
    std::memset(work, 0, sizeof work);
    const int n = BuildText(formSet, image, reinterpret_cast<char*>(work), kWorkSize);
    if (n < 1) {
        lastError = formSet.error;
        return -1;
    }
    int prefix = 0;
    if (type == 1 || type == 3) buffer[prefix++] = ResultLetter();
    if (type == 2 || type == 3) buffer[prefix++] = static_cast<char>(lastError & 0xFF);
    std::memcpy(buffer + prefix, work, static_cast<size_t>(n));
    buffer[prefix + n] = '\0';
    return prefix + n;
}

}  // namespace quil
