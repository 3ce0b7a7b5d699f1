// The class list a job names: one student a line, joined to the sheets on the job's id column,
// giving the names and classes the outputs and the report show.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/quil/marking/scoring.h"

namespace quil::cli::marking {

struct Student {
    std::string id, name, group;
    std::vector<std::string> cells;  // every cell of the line, in the header's order
    int line = 0;
};

struct Roster {
    std::string path;
    std::vector<std::string> header;
    std::vector<Student> students;  // in the file's order
    int groupCell = -1;             // the class or group column; -1 when there is none
    std::map<std::string, std::size_t> byId;

    bool empty() const { return students.empty(); }
    const Student* Find(const std::string& id) const;
    // The header's cell for `column` (exact name first, then without regard to case), or -1.
    int CellOf(const std::string& column) const;
};

// The header names the columns; the id column is the one named like the job's id column or
// "id", the name column "name" (or "first name" and "last name", joined), the group column
// "class" or "group". False with FILE:LINE: and the reason.
bool ParseRoster(const std::string& text, const std::string& name, const std::string& idColumn,
                 Roster& roster, std::string* error);
bool LoadRoster(const std::string& path, const std::string& idColumn, Roster& roster,
                std::string* error);

// Ids read on scored sheets that the class list lacks, and the class list's students with no
// sheet (absent, by their place in the list), both in order.
void JoinRoster(const Roster& roster, const std::vector<SheetScore>& scores,
                std::vector<std::string>& unknown, std::vector<std::size_t>& absent);

}  // namespace quil::cli::marking
