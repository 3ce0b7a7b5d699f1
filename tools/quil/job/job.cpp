/*
 * Turns a TOML job file into a Job, and a Job into the output columns of a form. LoadJob checks
 * the path, reads the text within a size and depth limit, parses it and fills the Job key by key,
 * stopping at the first error. The ranges it stores are well formed but not yet compared with any
 * form. ColumnsFor makes that comparison once the field count is known, and collects problems
 * instead of stopping. Header then merges the columns of several forms into one list.
 */
#include "tools/quil/job/job.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "tools/quil/job/toml_limits.h"

namespace quil::cli::job {

namespace {

// No form has more fields than the result text's work buffer holds.
constexpr int kMaxField = 8192;
// A job file is a few kilobytes; anything near this is no job file.
constexpr std::uintmax_t kMaxJobBytes = 16u << 20;

// Reads one to six digits from `at` and leaves `at` behind them. The limit keeps the value at
// 999999 or less, so it cannot overflow an int.
bool ParseNumber(const std::string& text, std::size_t& at, int& value) {
    const std::size_t start = at;
    long v = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && at - start < 6)
        v = v * 10 + (text[at++] - '0');
    // Fails when there was no digit or when a seventh follows: "1234567" stops after 123456 with a
    // digit still ahead, and is refused rather than split.
    if (at == start || (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))))
        return false;
    value = static_cast<int>(v);
    return true;
}

// "N" or "N-M", blanks around the numbers allowed.
bool ParseRange(std::string text, Range& range) {
    // Blanks are taken out everywhere, so " 3 - 7 " becomes "3-7". Tabs are not removed and make
    // the range fail.
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    std::size_t at = 0;
    if (!ParseNumber(text, at, range.first)) return false;
    // A single number is a range of one field: "5" gives first 5 and last 5.
    range.last = range.first;
    if (at < text.size()) {
        if (text[at] != '-') return false;
        ++at;
        if (!ParseNumber(text, at, range.last)) return false;
    }
    // Text left over, as in "3-7x", fails here, and so do "0" and "7-3". Later code relies on
    // first being at least 1 and not above last.
    return at == text.size() && range.first >= 1 && range.first <= range.last &&
           range.last <= kMaxField;
}

std::string Where(const std::string& path, const toml::node& node) {
    return path + ":" + std::to_string(node.source().begin.line) + ": ";
}

// The table's ranges in the order they are written (toml++ keeps keys sorted).
bool ReadRanges(const std::string& path, const toml::table& table, std::vector<NamedRange>& out,
                std::string& error) {
    std::vector<std::pair<const toml::node*, std::string>> entries;
    for (const auto& [key, node] : table) entries.emplace_back(&node, std::string(key.str()));
    // Column order in the output follows the file, so the entries are sorted by their source line,
    // then by column for an inline table with several on one line.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto &x = a.first->source().begin, &y = b.first->source().begin;
        return x.line != y.line ? x.line < y.line : x.column < y.column;
    });
    for (const auto& [node, name] : entries) {
        NamedRange n;
        n.name = name;
        const auto* text = node->as_string();
        // A quoted empty key is legal TOML. Refusing it here is also what lets ReadTable call
        // back() on each name.
        if (name.empty()) {
            error = Where(path, *node) + "a column needs a name";
            return false;
        }
        if (text == nullptr || !ParseRange(text->get(), n.range)) {
            error = Where(path, *node) + name +
                    ": a range of field numbers is written \"N\" or \"N-M\" (from 1, N <= M)";
            return false;
        }
        out.push_back(n);
    }
    return true;
}

bool ReadTable(const std::string& path, const toml::table& parent, const char* key,
               std::vector<NamedRange>& out, bool& present, std::string& error) {
    const toml::node* node = parent.get(key);
    // `present` separates a missing table from an empty one, which ReadForms needs to decide
    // whether a form replaces the job's common names.
    present = node != nullptr;
    if (node == nullptr) return true;
    if (!node->is_table()) {
        error = Where(path, *node) + key + " must be a table";
        return false;
    }
    if (!ReadRanges(path, *node->as_table(), out, error)) return false;
    // A run's columns are its name and a number: a name ending in a digit would make sec1's
    // 13th column "sec113", which reads as sec11's 3rd.
    if (std::string(key) == "questions")
        for (const NamedRange& n : out)
            if (std::isdigit(static_cast<unsigned char>(n.name.back()))) {
                error = Where(path, *node->as_table()->get(n.name)) + n.name +
                        ": a run's name must not end in a digit (its columns would be " + n.name +
                        "1, " + n.name + "12 ...): write " + n.name + "_ for " + n.name + "_1, " +
                        n.name + "_2 ...";
                return false;
            }
    return true;
}

bool ReadForms(const std::string& path, const toml::table& forms, Job& job, std::string& error) {
    // Each form's tables are read into fresh Namings, and only those that are present are stored.
    // An empty columns table for form B thus replaces the common columns with none, while a
    // missing one leaves them in force.
    for (const auto& [key, node] : forms) {
        const std::string letter(key.str());
        if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z' || !node.is_table()) {
            error = Where(path, node) + "forms." + letter +
                    ": the forms are named by their letter, A to Z";
            return false;
        }
        const char l = letter[0];
        Naming columns, questions;
        bool hasColumns = false, hasQuestions = false;
        // The two tables are stored apart, so a form may bring its own questions and keep the
        // common columns.
        if (!ReadTable(path, *node.as_table(), "columns", columns.columns, hasColumns, error) ||
            !ReadTable(path, *node.as_table(), "questions", questions.questions, hasQuestions,
                       error))
            return false;
        if (hasColumns) job.columnsOf[l] = columns;
        if (hasQuestions) job.questionsOf[l] = questions;
        job.formLines[l] = static_cast<int>(node.source().begin.line);
    }
    return true;
}

bool ReadPrint(const std::string& path, const toml::node& node, Print& print, std::string& error) {
    const toml::table* t = node.as_table();
    if (t == nullptr) {
        error = Where(path, node) + "print must be a table";
        return false;
    }
    for (const auto& [key, value] : *t) {
        const std::string k(key.str());
        if (k == "title" || k == "paper" || k == "id") {
            if (!value.is_string()) {
                error = Where(path, value) + "print." + k + " must be a text";
                return false;
            }
            (k == "title"   ? print.title
             : k == "paper" ? print.paper
                            : print.id) = value.as_string()->get();
            continue;
        }
        // The key picks the member to write; null marks an unknown key. That is tested before the
        // value, so a misspelt key is reported as such and not as a bad number.
        double* number = k == "row_pitch"      ? &print.rowPitch
                         : k == "column_pitch" ? &print.columnPitch
                         : k == "margin"       ? &print.margin
                                               : nullptr;
        // value<double> also takes a TOML integer, so margin = 8 works as well as 8.0. Text gives
        // no value and is refused below.
        const std::optional<double> v = value.value<double>();
        if (number == nullptr) {
            error = Where(path, value) + "print." + k +
                    ": not a print setting (title, paper, id, row_pitch, column_pitch, margin)";
            return false;
        }
        if (!v || *v < 0 || *v > 50) {
            error = Where(path, value) + "print." + k + " must be a number of mm from 0 to 50";
            return false;
        }
        *number = *v;
    }
    // Checked after the loop, so the default paper goes through the same test when the key is
    // absent.
    if (print.paper != "A4" && print.paper != "letter") {
        error = Where(path, node) + "print.paper must be \"A4\" or \"letter\"";
        return false;
    }
    return true;
}

// Marks the fields of one column as taken; false (with the problem) on a clash.
void Take(const std::string& name, const Range& r, int fieldCount, std::vector<std::string>& owner,
          std::vector<std::string>* problems) {
    // A range that runs past the form claims none of its fields. With 8 fields, the range 5-10
    // leaves 5 to 8 without an owner, so they can turn up among the unnamed ones too.
    if (r.last > fieldCount) {
        if (problems)
            problems->push_back(name + ": fields " + std::to_string(r.first) + "-" +
                                std::to_string(r.last) + " go beyond the form's " +
                                std::to_string(fieldCount) + " fields");
        return;
    }
    // In an overlap the first owner keeps the field and each clashing field gives its own problem.
    // Ownership is recorded even when `problems` is null, because the rest column is worked out
    // from it.
    for (int f = r.first; f <= r.last; ++f) {
        std::string& o = owner[static_cast<std::size_t>(f)];
        if (!o.empty()) {
            if (problems)
                problems->push_back(name + ": field " + std::to_string(f) + " is already in " + o);
            continue;
        }
        o = name;
    }
}

// "field 7 has" or "fields 7, 9, 12 and 4 more have".
std::string Unnamed(const std::vector<int>& fields) {
    // The list must not be empty; ColumnsFor calls this only when a field is unnamed. At most
    // three numbers are written out, so 7, 9, 12 and 15 read "fields 7, 9, 12 and 1 more have".
    if (fields.size() == 1) return "field " + std::to_string(fields[0]) + " has";
    std::string out = "fields ";
    const std::size_t shown = std::min<std::size_t>(fields.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) out += (i ? ", " : "") + std::to_string(fields[i]);
    if (fields.size() > shown) out += " and " + std::to_string(fields.size() - shown) + " more";
    return out + " have";
}

// The file's text, refused when it is too large or nests too deep for the TOML parser.
bool ReadJobText(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    // Measures the bytes actually read, as the file may have grown since LoadJob asked for its
    // size.
    if (text.size() > static_cast<std::size_t>(kMaxJobBytes)) {
        error = path + ": the file is too large for a job file";
        return false;
    }
    if (CheckTomlDepth(text, error)) return true;
    error = path + ":" + error;
    return false;
}

}  // namespace

// The comparison is case-sensitive, and a path of just ".toml" does not count because something
// must stand before the ending.
bool IsJobPath(const std::string& path) {
    return path.size() > 5 && path.compare(path.size() - 5, 5, ".toml") == 0;
}

// The job is reset first, so nothing of an earlier load survives. After a false answer it may be
// partly filled, with the path set at least.
bool LoadJob(const std::string& path, Job& job, std::string& error) {
    job = Job();
    job.path = path;
    // A pipe or a device would be read without end: only a regular file is opened.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // A missing file is let through here, so that the open below can report the system's reason.
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        error = path + ": the job file is not a regular file";
        return false;
    }
    if (!std::ifstream(path, std::ios::binary)) {
        error = path + ": the job file could not be opened: " + std::strerror(errno);
        return false;
    }
    const auto size = std::filesystem::file_size(path, ec);
    // The limit is 16 << 20, or 16777216 bytes; shifting it back by 20 gives the 16 in the
    // message.
    if (ec || size > kMaxJobBytes) {
        error = path + ": the job file is not a regular file of at most " +
                std::to_string(kMaxJobBytes >> 20) + " MiB";
        return false;
    }
    toml::table root;
    std::string text;
    if (!ReadJobText(path, text, error)) return false;
    try {
        root = toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        error = path + ":" + std::to_string(e.source().begin.line) + ": " +
                std::string(e.description());
        return false;
    }
    const auto form = root["form"].value<std::string>();
    // A `form` that is not a string yields no value and ends here just like a missing one.
    if (!form || form->empty()) {
        error = path + ": the job names no form: write form = \"FILE\"";
        return false;
    }
    // For the job "jobs/math.job.toml", form = "a.frm" becomes "jobs/a.frm". An absolute path is
    // kept as written.
    job.formPath = std::filesystem::path(*form).is_absolute()
                       ? *form
                       : (std::filesystem::path(path).parent_path() / *form).string();
    job.name = std::filesystem::path(path).filename().string();
    // The order of the endings matters: "math.job.toml" loses ".toml" first and then ".job",
    // leaving "math". An ending that is the whole name is kept, so the name never becomes empty.
    for (const char* end : {".toml", ".job"})
        if (job.name.size() > std::strlen(end) &&
            job.name.compare(job.name.size() - std::strlen(end), std::strlen(end), end) == 0)
            job.name.resize(job.name.size() - std::strlen(end));
    if (const toml::node* name = root.get("name")) {
        const auto* text = name->as_string();
        if (text == nullptr || text->get().empty()) {
            error = Where(path, *name) + "name: the job's name is a string";
            return false;
        }
        job.name = text->get();
    }
    if (const toml::node* rest = root.get("rest")) {
        const auto* text = rest->as_string();
        if (text == nullptr || text->get().empty()) {
            error = Where(path, *rest) + "rest names the column of the unnamed fields";
            return false;
        }
        job.rest = text->get();
    }
    bool present = false;
    if (!ReadTable(path, root, "columns", job.naming.columns, present, error) ||
        !ReadTable(path, root, "questions", job.naming.questions, present, error))
        return false;
    if (const toml::node* forms = root.get("forms")) {
        if (!forms->is_table()) {
            error = Where(path, *forms) + "forms must be a table";
            return false;
        }
        if (!ReadForms(path, *forms->as_table(), job, error)) return false;
    }
    if (const toml::node* print = root.get("print"))
        if (!ReadPrint(path, *print, job.print, error)) return false;
    // The exam's keys are read last and from the same text, so the file is not opened a second
    // time.
    return LoadExam(path, text, job.exam, error);
}

// ColumnsFor also treats these names as taken, so a job that calls one of its columns "time" gets
// a problem.
const std::vector<std::string>& FixedColumns() {
    static const std::vector<std::string> names = {"sheet",  "time", "form",
                                                   "status", "code", "message"};
    return names;
}

// Columns come out in a fixed order: joined columns, question runs, then the rest column. Problems
// do not stop the work, so the caller gets a full list together with everything found wrong, and
// must look at `problems` to know whether to use it.
std::vector<Column> ColumnsFor(const Job* job, char letter, int fieldCount,
                               std::vector<std::string>* problems) {
    std::vector<Column> out;
    if (job == nullptr) {
        for (int f = 1; f <= fieldCount; ++f)
            out.push_back({"field" + std::to_string(f), {f}, "", 0});
        return out;
    }
    const auto c = job->columnsOf.find(letter);
    const auto q = job->questionsOf.find(letter);
    // Columns and questions fall back to the job's common tables independently of each other.
    const std::vector<NamedRange>& columns =
        c != job->columnsOf.end() ? c->second.columns : job->naming.columns;
    const std::vector<NamedRange>& questions =
        q != job->questionsOf.end() ? q->second.questions : job->naming.questions;
    // Indexed by field number, hence one entry more than there are fields; entry 0 is unused. An
    // empty string means that no name has claimed the field yet.
    std::vector<std::string> owner(static_cast<std::size_t>(fieldCount) + 1);
    for (const NamedRange& n : columns) {
        Take(n.name, n.range, fieldCount, owner, problems);
        Column col{n.name, {}, "", 0};
        // The end is cut to the form, so a range that Take has reported as too long still lists
        // only fields that exist.
        for (int f = n.range.first; f <= std::min(n.range.last, fieldCount); ++f)
            col.fields.push_back(f);
        out.push_back(col);
    }
    for (const NamedRange& n : questions) {
        Take(n.name, n.range, fieldCount, owner, problems);
        // The place in the run counts from 1, not from the field number: a run "q" over 11-30
        // names field 11 q1 and field 30 q20, since 30 - 11 + 1 = 20.
        for (int f = n.range.first; f <= std::min(n.range.last, fieldCount); ++f)
            out.push_back({n.name + std::to_string(f - n.range.first + 1),
                           {f},
                           n.name,
                           f - n.range.first + 1});
    }
    std::vector<int> unnamed;
    for (int f = 1; f <= fieldCount; ++f)
        if (owner[static_cast<std::size_t>(f)].empty()) unnamed.push_back(f);
    // The rest column is added even when no field is left for it, so a job with `rest` has that
    // column for every form.
    if (!job->rest.empty())
        out.push_back({job->rest, unnamed, "", 0});
    else if (!unnamed.empty() && problems)
        problems->push_back(Unnamed(unnamed) +
                            " no name: name them or write rest = \"other\" for the rest");
    if (problems) {
        // Starting from the fixed names catches a clash with them as well as between two columns.
        // A run "q" also clashes with a joined column called "q1", because the full names are
        // compared.
        std::set<std::string> seen(FixedColumns().begin(), FixedColumns().end());
        for (const Column& col : out)
            if (!seen.insert(col.name).second)
                problems->push_back(col.name + ": this column name is used twice");
    }
    return out;
}

std::vector<std::string> Header(const std::vector<std::vector<Column>>& forms) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    // insert tells whether a name is new, so the set filters repeats while the vector keeps the
    // order of first appearance. Columns q1, q2 in one form and q1, q3 in the next give q1, q2,
    // q3. The fixed columns are not added here.
    for (const auto& columns : forms)
        for (const Column& c : columns)
            if (seen.insert(c.name).second) names.push_back(c.name);
    return names;
}

}  // namespace quil::cli::job
