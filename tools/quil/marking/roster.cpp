/*
 * Reads a class list from CSV text into a Roster and joins it to the sheets by id. The first line
 * with content is the header; each later one becomes a student, whose place in `students` is noted
 * in `byId`. LoadClass reloads the job, fills the batch's exam and roster and then calls
 * JoinRoster, so the batch's job path, rules and scores must be set before it runs. NameOf and
 * GroupOf afterwards reach a student through StudentOf, by the id of the score at the same place.
 */
#include "tools/quil/marking/roster.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "tools/quil/fail.h"
#include "tools/quil/job/exam.h"
#include "tools/quil/job/job.h"
#include "tools/quil/marking/batch.h"

namespace quil::cli::marking {

namespace {

constexpr std::size_t kMaxBytes = 16u << 20;  // a class list is kilobytes; this is a school's
constexpr std::size_t kMaxStudents = 100000;
constexpr std::size_t kMaxLine = 64u << 10;

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return s.substr(a, b - a);
}

}  // namespace

// Ids are compared exactly, case and leading zeros included. The pointer leads into `students` and
// is good only until that vector changes.
const Student* Roster::Find(const std::string& id) const {
    const auto it = byId.find(id);
    return it == byId.end() ? nullptr : &students[it->second];
}

int Roster::CellOf(const std::string& column) const {
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i] == column) return static_cast<int>(i);
    // The second pass runs only when no cell matches exactly, so with the cells "ID" and "id" the
    // name "id" finds the second one.
    for (std::size_t i = 0; i < header.size(); ++i)
        if (Lower(header[i]) == Lower(column)) return static_cast<int>(i);
    return -1;
}

bool ParseRoster(const std::string& text, const std::string& name, const std::string& idColumn,
                 Roster& roster, std::string* error) {
    // The old list goes first, so after a failure the roster holds what was read up to the bad
    // line, not the previous list.
    roster = Roster();
    roster.path = name;
    if (text.size() > kMaxBytes)
        return Fail(error, name + ": larger than " + std::to_string(kMaxBytes >> 20) +
                               " MiB: not a class list");
    std::istringstream in(text);
    std::string line;
    int number = 0, idCell = -1, nameCell = -1, firstCell = -1, lastCell = -1;
    const auto where = [&] { return name + ":" + std::to_string(number) + ": "; };
    while (std::getline(in, line)) {
        ++number;
        // getline ends a line at LF only, which leaves the CR of a CR LF ending on the last cell.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A byte-order mark left in place would become part of the first header cell, and a
        // leading "id" would not be found.
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        if (line.size() > kMaxLine) return Fail(error, where() + "the line is too long");
        // Blank lines are passed over after being counted, so the numbers in messages still match
        // the file.
        if (Trim(line).empty()) continue;
        bool good = true;
        std::vector<std::string> cells = CorrectionCells(line, good);
        if (!good) return Fail(error, where() + "a quote is not closed");
        for (std::string& c : cells) c = Trim(c);
        if (roster.header.empty()) {
            roster.header = cells;
            idCell = roster.CellOf(idColumn.empty() ? "id" : idColumn);
            // A job whose id column is "student" also accepts a list that calls it "id".
            if (idCell < 0 && !idColumn.empty()) idCell = roster.CellOf("id");
            nameCell = roster.CellOf("name");
            firstCell = roster.CellOf("first name");
            lastCell = roster.CellOf("last name");
            roster.groupCell = roster.CellOf("class");
            if (roster.groupCell < 0) roster.groupCell = roster.CellOf("group");
            if (idCell < 0)
                return Fail(error, where() + "the header names no id column: call it \"" +
                                       (idColumn.empty() ? "id" : idColumn) + "\" or \"id\"");
            continue;
        }
        if (roster.students.size() >= kMaxStudents)
            return Fail(error, where() + "more than " + std::to_string(kMaxStudents) + " students");
        // Short lines are padded with empty cells to the header's width, so the cell places found
        // in the header stay within the line: 2 cells under a header of 4 become 4. Extra cells
        // are kept.
        cells.resize(std::max(cells.size(), roster.header.size()));
        Student s;
        s.line = number;
        s.id = cells[static_cast<std::size_t>(idCell)];
        if (s.id.empty()) return Fail(error, where() + "the id is empty");
        if (nameCell >= 0) {
            s.name = cells[static_cast<std::size_t>(nameCell)];
        } else {
            const std::string first =
                firstCell >= 0 ? cells[static_cast<std::size_t>(firstCell)] : "";
            const std::string last = lastCell >= 0 ? cells[static_cast<std::size_t>(lastCell)] : "";
            s.name = first + (first.empty() || last.empty() ? "" : " ") + last;
        }
        if (roster.groupCell >= 0) s.group = cells[static_cast<std::size_t>(roster.groupCell)];
        // The cells are moved away here, so whatever is read from them has to come earlier.
        s.cells = std::move(cells);
        // `students.size()` is the place this student is about to take, so the entry must be made
        // before the push_back. A repeated id leaves the first entry alone, which is how the
        // message finds the earlier line.
        if (!roster.byId.emplace(s.id, roster.students.size()).second)
            return Fail(error, where() + "id " + s.id + " is already on line " +
                                   std::to_string(roster.students[roster.byId[s.id]].line));
        roster.students.push_back(std::move(s));
    }
    // A header without students passes; the roster then counts as empty.
    if (roster.header.empty()) return Fail(error, name + ": the class list is empty");
    return true;
}

bool LoadRoster(const std::string& path, const std::string& idColumn, Roster& roster,
                std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, path + ": the class list cannot be opened");
    // One byte more than the limit is read, so that ParseRoster can see that a file is too large
    // without the whole of it being loaded.
    std::string text(kMaxBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return ParseRoster(text, path, idColumn, roster, error);
}

void JoinRoster(const Roster& roster, const std::vector<SheetScore>& scores,
                std::vector<std::string>& unknown, std::vector<std::size_t>& absent) {
    unknown.clear();
    absent.clear();
    // Without this return a job that has no class list would report each id read as unknown.
    if (roster.empty()) return;
    std::set<std::string> seen, listed;
    for (const SheetScore& s : scores) {
        // An id counts as seen even when its sheet was not scored, so its student is not listed as
        // absent.
        if (s.id.empty()) continue;
        seen.insert(s.id);
        if (roster.Find(s.id) == nullptr && listed.insert(s.id).second) unknown.push_back(s.id);
    }
    for (std::size_t i = 0; i < roster.students.size(); ++i)
        if (seen.count(roster.students[i].id) == 0) absent.push_back(i);
}

bool LoadClass(Batch& b, std::string* error) {
    std::string why;
    job::Job j;
    if (!job::LoadJob(b.jobPath, j, why)) return Fail(error, why);
    b.exam = j.exam;
    if (b.exam.roster.empty()) return true;
    if (!LoadRoster(b.exam.roster, b.rules.idColumn, b.roster, error)) return false;
    JoinRoster(b.roster, b.scores, b.unknownIds, b.absent);
    return true;
}

const Student* StudentOf(const Batch& b, std::size_t i) {
    return i < b.scores.size() && !b.scores[i].id.empty() ? b.roster.Find(b.scores[i].id) : nullptr;
}

std::string NameOf(const Batch& b, std::size_t i) {
    const Student* s = StudentOf(b, i);
    return s != nullptr ? s->name : "";
}

std::string GroupOf(const Batch& b, std::size_t i) {
    const std::string& column = b.exam.groups;
    if (column.empty()) {
        const Student* s = StudentOf(b, i);
        return s != nullptr ? s->group : "";
    }
    // A column read on the sheet itself wins over the class list's cell of the same name, which is
    // used only when the record has no such column.
    if (i < b.records.size())
        if (const std::string* v = b.records[i].Column(column)) return *v;
    if (const Student* s = StudentOf(b, i); s != nullptr) {
        const int cell = b.roster.CellOf(column);
        if (cell >= 0) return s->cells[static_cast<std::size_t>(cell)];
    }
    return "";
}

bool HasGroups(const Batch& b) { return !b.exam.groups.empty() || b.roster.groupCell >= 0; }

}  // namespace quil::cli::marking
