// What a job says about the exam itself: its title, date, subject and free notes for the
// report's header, the class list it joins to the sheets, and the column its groups follow.
#pragma once

#include <string>

namespace quil::cli::job {

struct Exam {
    std::string title, date, subject, notes;
    std::string roster;  // the class list, resolved against the job file's directory
    std::string groups;  // the column the report's groups follow; empty: the class list's
};

// Reads title, date, subject, notes, roster and groups from the text of the job file at `path`,
// which the job's reader has already read and checked (LoadJob); each is optional and must be
// text. False with FILE:LINE: and the reason.
bool LoadExam(const std::string& path, const std::string& text, Exam& exam, std::string& error);

}  // namespace quil::cli::job
