// The form checks of the extension API: a form file checked in storage of its own, so the
// forms loaded into the reader stay as they are.
//
// Built into the shared library as exports and into the static core for the program and the
// tests; in both these are definitions, never imports.
#ifndef QUIL_BUILDING
#define QUIL_BUILDING
#endif
#include <cstddef>
#include <cstring>

#include "form/form_check.h"
#include "quil/quil_ext.h"

namespace {

static_assert(QUIL_MAX_FINDINGS == quil::kMaxFindings, "the findings kept are the list's");
static_assert(sizeof(quil_finding::message) == quil::kFindingTextSize &&
                  sizeof(quil_finding::line) == quil::kFindingTextSize,
              "a finding's texts fit the caller's struct whole");

struct CCheckState {
    quil::CFormSet set;
    quil::CCheckWork work;
    quil::CFindingList findings;
    quil::CFormLoadReport report;
    bool checked = false;
};

CCheckState& State() {
    static CCheckState state;
    return state;
}

// Copies what fits of `from` into the caller's struct of `size` bytes.
void CopyOut(const quil_finding& from, quil_finding* to) {
    const std::size_t n = to->size < sizeof from ? to->size : sizeof from;
    const uint32_t size = to->size;
    std::memcpy(to, &from, n);
    to->size = size;
}

}  // namespace

extern "C" {

QUIL_API int QUIL_CALL quil_check_form(const char* path) {
    if (path == nullptr) return QUIL_E_ARGUMENT;
    try {
        CCheckState& s = State();
        quil::CheckFormFile(s.set, path, s.work, s.findings, s.report);
        s.checked = true;
        return s.findings.count;
    } catch (...) {
        return QUIL_E_ARGUMENT;
    }
}

QUIL_API int QUIL_CALL quil_check_finding(int index, quil_finding* finding) {
    // A size that holds the first member after `size` is enough; only what fits is filled.
    if (finding == nullptr || finding->size < offsetof(quil_finding, code)) return QUIL_E_ARGUMENT;
    const CCheckState& s = State();
    if (!s.checked) return QUIL_E_NO_REPORT;
    if (index < 0 || index >= s.findings.count) return QUIL_E_RANGE;
    const quil::CFinding& f = s.findings.items[index];
    // Zeroed whole, padding too: the caller gets no byte of this stack.
    quil_finding out;
    std::memset(&out, 0, sizeof out);
    out.size = sizeof out;
    out.severity = f.severity;
    out.code = f.code;
    out.lineNumber = f.lineNumber;
    out.column = f.column;
    out.form = f.form;
    // The texts only, up to their end: the bytes after it in the finding were never written.
    std::memcpy(out.message, f.message, strnlen(f.message, sizeof out.message - 1));
    std::memcpy(out.line, f.line, strnlen(f.line, sizeof out.line - 1));
    CopyOut(out, finding);
    return 0;
}

}  // extern "C"
