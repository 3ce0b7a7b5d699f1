#include "tools/quil/output_file.h"
#include "tools/quil/report/report_files.h"

namespace quil::cli::report {

// Windows has no flush of a whole volume for a user: each file is flushed (FlushFileBuffers)
// before it takes its name, as every other output of the program is.

bool ReportFiles::Write(const std::string& name, const std::string& text,
                        std::string* error) const {
    OutputFile f;
    std::string why;
    if (!f.Open(dir_ + "/" + name, Existing::kForce, inputs_, why) || !f.Write(text, why) ||
        !f.Commit(why)) {
        if (error) *error = why;
        return false;
    }
    return true;
}

bool ReportFiles::Picture(const std::string& name,
                          const std::function<bool(const std::string& path)>& draw) const {
    OutputFile f;
    std::string why;
    return f.Open(dir_ + "/" + name, Existing::kForce, inputs_, why) && draw(f.WritePath()) &&
           f.Commit(why);
}

bool ReportFiles::SyncAll(std::string*) const { return true; }

}  // namespace quil::cli::report
