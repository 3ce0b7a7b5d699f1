// quil render: the picture of a form alone, or of a raster file with the form it matches.
#include <cstdio>
#include <memory>
#include <string>

#include "api/reader.h"
#include "form/form_file.h"
#include "recognition/match.h"
#include "sim/raster_file.h"
#include "tools/quil/commands.h"
#include "tools/quil/picture.h"
#include "tools/quil/text.h"

namespace quil::cli {

namespace {

// The raster in the reader's storage order, as the sheet image holds a decoded sheet.
bool TakeRaster(const sim::Raster& raster, CSheetImage& image, std::string* error) {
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

bool LoadSheet(const std::string& path, CSheetImage& image, std::string* error) {
    sim::Raster raster;
    return sim::LoadRasterFile(path, raster, error) && TakeRaster(raster, image, error);
}

}  // namespace

int RunRender(const RenderOptions& o) {
    CReader& r = Reader();
    if (!LoadFormFile(r.formSet, 0, o.form.c_str(), r.loadReport)) {
        PrintLoadFailure(o.form, r.loadReport.error);
        return kExitFailed;
    }
    const std::string output = o.output.empty() ? "render.png" : o.output;
    std::string why;
    const CForm* form = nullptr;
    if (!o.sheet.empty()) {
        if (!LoadSheet(o.sheet, r.image, &why)) {
            std::fprintf(stderr, "quil: %s: %s\n", EscapeBytes(o.sheet).c_str(), why.c_str());
            return kExitFailed;
        }
        int32_t code = 0;
        form = MatchForm(r.formSet, r.image, code);
        if (form == nullptr)
            std::fprintf(
                stderr,
                Tr("quil: the sheet matches no form: %s (code %d); drawing the raster alone\n",
                   "quil：答题卡不符合任何格式：%s（代码 %d）；只绘制图像\n"),
                ErrorText(code).c_str(), code);
    } else {
        for (int slot = 0; slot < kFormsPerSide && form == nullptr; ++slot)
            if (r.formSet.Form(0, slot).defined) form = &r.formSet.Form(0, slot);
    }
    if (!WriteSheetPicture(output, r.image, form, &why)) {
        std::fprintf(stderr, "quil: %s\n", why.c_str());
        return kExitFailed;
    }
    std::printf("%s\n", EscapeBytes(output).c_str());
    return kExitOk;
}

}  // namespace quil::cli
