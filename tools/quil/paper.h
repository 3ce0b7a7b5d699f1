// quil print and quil scan: the printable sheets of a job, and the scans of them read as the
// reader's sheets are.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "quil/quil_scan.h"
#include "tools/quil/commands.h"

namespace quil::cli {

struct PrintOptions {
    std::string form;  // a form file, or a job file (*.toml) whose [print] section holds
    std::string output = "sheet.pdf";
    std::string paper;  // empty: the job's, else A4
    int copies = 1;
};

struct ScanOptions {
    ReadOptions read;  // the outputs, columns, scoring and rescan list of quil read
    std::vector<std::string> images;
    std::string paper;  // empty: the job's, else A4
    std::string watch;  // a folder a scanner saves into: every new picture, until stopped
};

int RunPrint(const PrintOptions& options);
int RunScan(const ScanOptions& options);

// The layout of every defined form of the file, as the job's [print] section (if any) and the
// paper asked for set it. False with the reasons printed.
struct ScanSheetClose {
    void operator()(quil_scan_sheet* sheet) const { quil_scan_sheet_close(sheet); }
};
struct PlanSheet {
    char form = 0;
    std::unique_ptr<quil_scan_sheet, ScanSheetClose> sheet;
    int rows = 0, columns = 0;
};
struct PaperPlan {
    std::string formPath;
    std::string title;
    std::string id;  // the job's [print] id: printed as a QR code, read back into sheet_id
    std::vector<PlanSheet> layouts;
    std::vector<std::pair<std::string, std::vector<int>>> names;  // the first form's columns
};
bool MakePaperPlan(const std::string& path, const std::string& paper, PaperPlan& plan);

}  // namespace quil::cli
