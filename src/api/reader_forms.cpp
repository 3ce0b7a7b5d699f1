// Form loading and the form download: the form set, the last error code and command 0x21.
#include "api/reader.h"
#include "base/error_codes.h"
#include "form/form_file.h"
#include "protocol/commands.h"
#include "protocol/exchange.h"

namespace quil {

namespace {
// DownloadForm passes the payload to the framing without a length, so the two sizes must agree at
// compile time.
static_assert(CFormBlock::kPayloadSize == proto::kFormPayloadSize, "one payload length");
}  // namespace

bool CReader::LoadForm(const char* path) {
    CFormFile file(path);
    return LoadFormFrom(file);
}

// The download runs only if the forms were taken; otherwise the error set by TakeFormsFrom stands.
bool CReader::LoadFormFrom(CFormFile& file) { return TakeFormsFrom(file) && DownloadForm(); }

bool CReader::UseFormFile(const char* path) {
    CFormFile file(path);
    // Cleared before the file is checked, so even a failed open leaves the set without its former
    // forms.
    formSet.Clear();
    if (!TakeFormsFrom(file)) return false;
    lastError = 0;
    return true;
}

bool CReader::TakeFormsFrom(CFormFile& file) {
    sheetCurrent = false;
    // A file that cannot be opened touches neither the set nor the reader.
    if (!file.IsOpen()) {
        // A fresh report drops the stop line of an earlier load.
        loadReport = CFormLoadReport{};
        loadReport.error = lastError = err::kFormFileOpen;
        return false;
    }
    const bool loaded = LoadFormSource(formSet, kSideA, file, loadReport);
    // Tested before the load's own result, so a read failure is reported as a file error whatever
    // the lines read so far gave.
    if (file.Failed()) {
        loadReport.error = lastError = err::kFormFileOpen;
        return false;
    }
    if (!loaded) {
        lastError = formSet.error;
        return false;
    }
    return true;
}

bool CReader::TakeFormLine(const char* text) {
    sheetCurrent = false;
    if (text == nullptr) return false;
    CLineBuffer line;
    HoldText(text, line);
    if (!IsHeldFormLine(line)) return false;
    return AddHeldLine(formSet, kSideA, line);
}

bool CReader::AddFormLine(const char* text) {
    if (!TakeFormLine(text)) return false;
    // TakeFormLine leaves out these two steps, so lines can be gathered one at a time; here the
    // set must pass validation before it is sent.
    formSet.ResolveDefaultForm(kSideA);
    if (!formSet.Validate(kSideA)) {
        lastError = formSet.error;
        return false;
    }
    return DownloadForm();
}

bool CReader::UseFormSet(const CFormSet& loaded, const CFormLoadReport& report) {
    // Refused before anything changes: the present forms, the load report and the graded sheet all
    // stay.
    if (report.error != err::kNone) {
        lastError = report.error;
        return false;
    }
    sheetCurrent = false;
    formSet.CopyFrom(loaded);
    loadReport = report;
    return DownloadForm();
}

bool CReader::DownloadForm() {
    uint8_t request[proto::kFormBlockSize];
    proto::FrameFormDownload(formSet.block.Payload(), request);
    if (!ExchangeAck(Line(), lastError, request, sizeof request, proto::kTimeoutShort))
        return false;
    // Only an acknowledged download clears an earlier error.
    lastError = 0;
    return true;
}

}  // namespace quil
