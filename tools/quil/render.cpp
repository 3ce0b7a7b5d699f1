// quil render: the picture of a form alone (fields numbered, labels in the cells, rulers, a
// legend, cells off the sheet in red), or of a raster file with the form it matches.
#include <cstdio>
#include <memory>
#include <string>

#include "api/reader.h"
#include "form/form_file.h"
#include "recognition/match.h"
#include "sim/raster_file.h"
#include "tools/quil/commands.h"
#include "tools/quil/picture.h"
#include "tools/quil/picture/form_overlay.h"
#include "tools/quil/text.h"

namespace quil::cli {

namespace {

// The raster in the reader's storage order, as the sheet image holds a decoded sheet.
bool TakeRaster(const sim::Raster& raster, CSheetImage& image, std::string* error) {
    // The check comes before the copy because std::copy has no bound of its own. Rows are widened
    // to long first, so the product is formed in that type. A raster of exactly kCellCapacity
    // cells still fits.
    if (static_cast<long>(raster.rows) * raster.columns > CSheetImage::kCellCapacity) {
        *error = "the raster has more cells than a sheet image holds (" +
                 std::to_string(CSheetImage::kCellCapacity) + ")";
        return false;
    }
    std::copy(raster.cells.begin(), raster.cells.end(), image.cells);
    image.rows = raster.rows;
    image.columns = raster.columns;
    return true;
}

// The && stops at the first step that fails, so the error text comes from that step and the image
// is left unwritten.
bool LoadSheet(const std::string& path, CSheetImage& image, std::string* error) {
    sim::Raster raster;
    return sim::LoadRasterFile(path, raster, error) && TakeRaster(raster, image, error);
}

// The defined form with this letter, or the first defined form when the letter is empty.
const CForm* ChosenForm(const CFormSet& set, const std::string& letter) {
    // Only side 0 is searched, in slot order, so the lowest matching slot wins. The pointer leads
    // into the set itself and holds only while the set stays loaded.
    for (int slot = 0; slot < kFormsPerSide; ++slot) {
        const CForm& f = set.Form(0, slot);
        if (f.defined && (letter.empty() || f.letter == letter[0])) return &f;
    }
    return nullptr;
}

// Forms A and C give "A C"; a set with no defined form gives an empty string.
std::string Letters(const CFormSet& set) {
    std::string out;
    for (int slot = 0; slot < kFormsPerSide; ++slot)
        if (set.Form(0, slot).defined)
            out += (out.empty() ? "" : " ") + std::string(1, set.Form(0, slot).letter);
    return out;
}

// The list goes to stderr, which leaves stdout to the path of the picture.
void ListOffSheet(const CForm& form) {
    const std::vector<std::string> off = OffSheetCells(form);
    if (off.empty()) return;
    std::fprintf(stderr,
                 Tr("quil: form %c: %zu cells lie off the sheet (drawn in red):\n",
                    "quil：格式 %c：%zu 个单元格在答题卡之外（红色）：\n"),
                 form.letter, off.size());
    for (const std::string& cell : off) std::fprintf(stderr, "  %s\n", cell.c_str());
}

}  // namespace

// Works on the form set and sheet image of the reader that Reader() returns, so a call overwrites
// what they held. Stdout receives just the output path, and only once the picture is written.
int RunRender(const RenderOptions& o) {
    if (RefuseDirectory(o.form)) return kExitFailed;
    CReader& r = Reader();
    if (!LoadFormFile(r.formSet, 0, o.form.c_str(), r.loadReport)) {
        PrintLoadFailure(o.form, r.loadReport.error);
        return kExitFailed;
    }
    // ChosenForm compares only the first character, so without this test "AB" would quietly pick
    // form A.
    if (o.letter.size() > 1) {
        std::fprintf(stderr, "%s\n",
                     Tr("quil: --form wants one form letter", "quil：--form 须为一个格式字母"));
        return kExitUsage;
    }
    // An empty letter can also end in null here, when the file defines no form at all.
    const CForm* chosen = ChosenForm(r.formSet, o.letter);
    if (chosen == nullptr) {
        std::fprintf(stderr,
                     Tr("quil: the file has no form %s; its forms: %s\n",
                        "quil：文件中没有格式 %s；已有格式：%s\n"),
                     EscapeBytes(o.letter).c_str(), Letters(r.formSet).c_str());
        return kExitFailed;
    }
    const std::string output = o.output.empty() ? "render.png" : o.output;
    std::string why;
    if (o.sheet.empty()) {
        ListOffSheet(*chosen);
        if (!WriteFormPicture(output, *chosen, &why)) {
            std::fprintf(stderr, "quil: %s\n", why.c_str());
            return kExitFailed;
        }
        std::printf("%s\n", EscapeBytes(output).c_str());
        return kExitOk;
    }
    if (!LoadSheet(o.sheet, r.image, &why)) {
        std::fprintf(stderr, "quil: %s: %s\n", EscapeBytes(o.sheet).c_str(), why.c_str());
        return kExitFailed;
    }
    const CForm* form = chosen;
    // Without a letter the raster decides: the match replaces the first defined form. With a
    // letter the chosen form is drawn and no match is tried. A failed match isn't an error: the
    // null form goes on to WriteSheetPicture, and the exit code depends on the writing alone.
    if (o.letter.empty()) {
        int32_t code = 0;
        form = MatchForm(r.formSet, r.image, code);
        if (form == nullptr)
            std::fprintf(
                stderr,
                Tr("quil: the sheet matches no form: %s (code %d); drawing the raster alone\n",
                   "quil：答题卡不符合任何格式：%s（代码 %d）；只绘制图像\n"),
                ErrorText(code).c_str(), code);
    }
    if (!WriteSheetPicture(output, r.image, form, &why)) {
        std::fprintf(stderr, "quil: %s\n", why.c_str());
        return kExitFailed;
    }
    std::printf("%s\n", EscapeBytes(output).c_str());
    return kExitOk;
}

}  // namespace quil::cli
