/*
 * Reads the results files through one block buffer and hands out their record lines in the order
 * of the paths. Next opens a file when none is open and takes lines from Line, which cuts them out
 * of the block and refills it; at a file's end Next closes it and goes on to the next path. Both
 * share the place in the block and the open file, and no lock is taken, so threads that share a
 * reader must take turns at Next.
 */
#include "tools/quil/report/result_lines.h"

#include <cstring>

#include "tools/quil/fail.h"
#include "tools/quil/marking/results.h"

namespace quil::cli::report {

ResultLines::~ResultLines() {
    if (open_ != nullptr) std::fclose(open_);
}

// A last line without a newline still counts: at the end of the file the answer is `any`, which is
// true once a byte was taken.
bool ResultLines::Line(std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    bool any = false;
    for (;;) {
        if (at_ == filled_) {
            at_ = 0;
            filled_ = std::fread(block_.data(), 1, block_.size(), open_);
            if (filled_ == 0) return any;
        }
        any = true;
        const char* from = block_.data() + at_;
        const void* newline = std::memchr(from, '\n', filled_ - at_);
        const std::size_t n =
            newline != nullptr ? static_cast<const char*>(newline) - from : filled_ - at_;
        // A line may span blocks and is joined here. Past the limit it is still read on to its
        // newline, but a piece that does not fit is dropped, so `line` never outgrows the limit.
        if (line.size() + n <= marking::kMaxRecordBytes)
            line.append(from, n);
        else
            tooLong = true;
        at_ += n;
        if (newline != nullptr) {
            ++at_;
            return true;
        }
    }
}

bool ResultLines::Next(std::string& line, const std::string*& path, int& number,
                       std::string* error) {
    while (file_ < paths_.size()) {
        const std::string& name = paths_[file_];
        if (open_ == nullptr) {
            open_ = std::fopen(name.c_str(), "rb");
            if (open_ == nullptr) return FailErrno(error, name);
            number_ = 0;
            at_ = filled_ = 0;
        }
        bool tooLong = false;
        while (Line(line, tooLong)) {
            ++number_;
            if (tooLong)
                return Fail(error, name + ":" + std::to_string(number_) +
                                       ": the line is longer than " +
                                       std::to_string(marking::kMaxRecordBytes) + " bytes");
            // The blank line has already been counted, so the numbers stay those of the file.
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            path = &name;
            number = number_;
            return true;
        }
        // Line answers false at the end and on a read error alike; ferror tells them apart and has
        // to be asked before the file is closed.
        const bool failed = std::ferror(open_) != 0 && !FailErrno(error, name);
        std::fclose(open_);
        open_ = nullptr;
        if (failed) return false;
        ++file_;
    }
    if (error) error->clear();  // the end: no failure
    return false;
}

}  // namespace quil::cli::report
