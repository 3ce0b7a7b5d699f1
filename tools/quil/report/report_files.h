// The files of one report, written by any number of threads into the report's directory while
// the report holds its directory lock. Each file goes to a temporary name beside its own and
// takes its name whole; a run cut short leaves complete files under their names and at most a
// temporary file each, which the next run over the directory removes with the report.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quil::cli::report {

class ReportFiles {
  public:
    ReportFiles(const std::string& dir, const std::vector<std::string>& inputs)
        : dir_(dir), inputs_(inputs) {}
    // `name` is relative to the directory ("sheet-3.html", "pictures/sheet-3.png").
    bool Write(const std::string& name, const std::string& text, std::string* error) const;
    // A picture drawn by `draw` into the path it is given; false when it was not drawn.
    bool Picture(const std::string& name,
                 const std::function<bool(const std::string& path)>& draw) const;
    // Makes every file written so far durable. Until it answers true a crash may lose files
    // that already carry their names; the report's last file (its index) is written only
    // after it, so an index on disk means a whole report.
    bool SyncAll(std::string* error) const;

    // The temporary name a file of the report is written under before it takes its name:
    // "pictures/.sheet-3.png.part" for "pictures/sheet-3.png".
    static std::string TemporaryName(const std::string& name) {
        const std::size_t slash = name.find_last_of('/');
        const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
        return name.substr(0, base) + "." + name.substr(base) + ".part";
    }

  private:
    std::string dir_;
    const std::vector<std::string>& inputs_;
};

}  // namespace quil::cli::report
