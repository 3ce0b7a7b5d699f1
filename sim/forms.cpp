/*
 * Loads a form file into side A through LoadFormFile, turns a failed load report into one line of
 * text, and looks up loaded forms by letter.
 */
#include "sim/forms.h"

#include "form/form_file.h"
#include "sim/fail.h"

namespace quil::sim {
namespace {

constexpr int kSideA = 0;

// A positive stopLine blames that line, as in "a.frm:7: form line rejected with code 3"; otherwise
// the code concerns the whole file.
std::string Why(const std::string& path, const CFormLoadReport& report) {
    if (!report.opened) return "cannot open the form file " + path;
    const std::string code = std::to_string(report.error);
    if (report.stopLine > 0)
        return path + ":" + std::to_string(report.stopLine) + ": form line rejected with code " +
               code;
    return path + ": no usable form (code " + code + ")";
}

}  // namespace

bool LoadForms(const std::string& path, CFormSet& set, std::string* error) {
    CFormLoadReport report;
    if (LoadFormFile(set, kSideA, path.c_str(), report)) return true;
    return Fail(error, Why(path, report));
}

// The lowest slot wins if two defined forms share a letter.
const CForm* FindForm(const CFormSet& set, char letter) {
    for (int slot = 0; slot < kFormsPerSide; ++slot) {
        const CForm& f = set.Form(kSideA, slot);
        if (f.defined && f.letter == letter) return &f;
    }
    return nullptr;
}

}  // namespace quil::sim
