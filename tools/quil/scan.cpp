// quil scan: the pages of scans and photos read as the reader's sheets, through quil read's
// station (outputs, columns, scoring, the rescan list) and the library's own matching.
#include <cstdio>
#include <memory>

#include "api/ext.h"
#include "api/reader.h"
#include "base/error_codes.h"
#include "form/form_file.h"
#include "quil/quil_ext.h"
#include "scan/pages.h"
#include "scan/scanner.h"
#include "tools/quil/paper.h"
#include "tools/quil/text.h"

namespace quil::cli {

namespace {

// The status of a page the quality gate refused: the reader has no code for it.
constexpr int kScanRefused = 90;

class PageSource : public SheetSource {
  public:
    PageSource(const ScanOptions& options, PaperPlan& plan) : options(options), plan(plan) {}

    bool Start(CReader& r, const std::string& formPath) override {
        r.formSet.Clear();
        if (!LoadFormFile(r.formSet, 0, formPath.c_str(), r.loadReport)) {
            PrintLoadFailure(formPath, r.loadReport.error);
            return false;
        }
        return true;
    }

    bool Next(CReader& r, bool& decoded) override {
        decoded = false;
        refusal.clear();
        // One page in memory at a time, however many a file has.
        std::string error;
        while (page >= pages) {
            if (file >= options.images.size()) {
                r.lastError = err::kNoSheet;
                return false;
            }
            path = options.images[file++];
            page = 0;
            pages = scan::CountPages(path, error);
            if (pages == 0) {
                where = path;
                refusal = error;
                r.lastError = kScanRefused;
                return false;
            }
        }
        const int index = page++;
        where = pages > 1 ? path + " page " + std::to_string(index + 1) : path;
        if (!scan::LoadPage(path, index, current, error)) {
            refusal = error;
            r.lastError = kScanRefused;
            return false;
        }
        return Read(r, current, decoded);
    }

    std::string Refusal() const override { return refusal; }

    std::string CodeText(int code) const override {
        return code == kScanRefused ? Tr("refused by the quality gate", "未通过图像质量检查")
                                    : ErrorText(code);
    }

    std::string Advice(const std::string& message) const override {
        return Tr("scan again ", "重新扫描 ") + where + ": " + message;
    }

  private:
    // Each form's layout in turn: the first whose grid the library matches reads the page.
    bool Read(CReader& r, const scan::CPage& p, bool& decoded) {
        scan::CScanResult result;
        int first = 0;
        std::string firstReason;
        bool any = false;
        for (const auto& [letter, layout] : plan.layouts) {
            scan::ScanPage(p.View(), layout, result);
            if (!result.read) {
                if (firstReason.empty()) firstReason = result.reason;
                continue;
            }
            const int code = quil_read_raster(result.grid.data(), layout.rows, layout.columns);
            if (code < 0) continue;
            decoded = true;
            if (code == 0) return true;
            if (!any) first = code;
            any = true;
        }
        if (any) {
            r.lastError = first;
            return false;
        }
        refusal = firstReason;
        r.lastError = kScanRefused;
        return false;
    }

    const ScanOptions& options;
    PaperPlan& plan;
    std::size_t file = 0;
    int page = 0, pages = 0;
    scan::CPage current;
    std::string path, where, refusal;
};

}  // namespace

int RunScan(const ScanOptions& o) {
    PaperPlan plan;
    if (!MakePaperPlan(o.read.form, o.paper, plan)) return kExitFailed;
    PageSource source(o, plan);
    ReadOptions read = o.read;
    read.source = &source;
    return RunRead(read);
}

}  // namespace quil::cli
