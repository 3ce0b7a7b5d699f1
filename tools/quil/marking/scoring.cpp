#include "tools/quil/marking/scoring.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "api/reader.h"
#include "form/form_file.h"
#include "recognition/coding.h"
#include "sim/fail.h"

namespace quil::cli::marking {

namespace {

constexpr int kMaxQuestionsPerRun = 1000;
constexpr std::size_t kMaxTextBytes = 16u << 20;  // a job or corrections file
constexpr int kMaxDecodedOptions = 8;  // sets of up to 2^8 options are tried when decoding

bool ReadText(const std::string& path, std::string& text, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, path + ": " + std::strerror(errno));
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    if (text.size() > kMaxTextBytes) return Fail(error, path + ": the file is too large");
    return true;
}

// Key entries of one run: a string gives one character per question; an array one
// entry per question (a string of one character, or several labels for a set).
bool ReadKeyRun(const std::string& run, const toml::node& node, KeyTable& table,
                std::vector<std::string>& order, std::string* error) {
    std::vector<std::string> entries;
    if (const auto* s = node.as_string()) {
        for (const char c : s->get()) entries.emplace_back(1, c);
    } else if (const auto* a = node.as_array()) {
        for (const toml::node& e : *a) {
            if (!e.is_string()) return Fail(error, "key " + run + ": every entry must be a string");
            entries.push_back(e.as_string()->get());
        }
    } else {
        return Fail(error, "key " + run + ": a string or an array of strings is expected");
    }
    if (entries.size() > kMaxQuestionsPerRun)
        return Fail(error, "key " + run + ": more than " + std::to_string(kMaxQuestionsPerRun) +
                               " questions");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string column = run + std::to_string(i + 1);
        // '-' and ' ' leave a question out of the scoring.
        const std::string& e = entries[i];
        table[column] = (e == "-" || e == " ") ? "" : e;
        order.push_back(column);
    }
    return true;
}

// The runs in the order the file writes them (a table iterates its keys sorted).
bool ReadKeyTable(const toml::table& t, KeyTable& table, std::vector<std::string>& order,
                  std::string* error) {
    std::vector<std::pair<std::pair<uint32_t, uint32_t>, std::string>> runs;
    for (const auto& [name, node] : t)
        runs.push_back(
            {{node.source().begin.line, node.source().begin.column}, std::string(name.str())});
    std::sort(runs.begin(), runs.end());
    for (const auto& run : runs)
        if (!ReadKeyRun(run.second, *t.get(run.second), table, order, error)) return false;
    return true;
}

bool NumberOf(const toml::node& node, double& out) {
    if (const auto* i = node.as_integer()) {
        out = static_cast<double>(i->get());
        return true;
    }
    if (const auto* f = node.as_floating_point()) {
        out = f->get();
        return std::isfinite(out);
    }
    return false;
}

bool ReadScoring(const toml::table& t, Rules& rules, std::string* error) {
    for (const auto& [name, node] : t) {
        const std::string key(name.str());
        double n = 0;
        if (key == "wrong" || key == "blank" || key == "multiple") {
            if (!NumberOf(node, n)) return Fail(error, "scoring." + key + ": a number is expected");
            (key == "wrong" ? rules.wrong : key == "blank" ? rules.blank : rules.multiple) = n;
        } else if (key == "partial") {
            if (!node.is_boolean())
                return Fail(error, "scoring.partial: true or false is expected");
            rules.partial = node.as_boolean()->get();
        } else if (key == "id" || key == "version_column") {
            if (!node.is_string())
                return Fail(error, "scoring." + key + ": a column name is expected");
            (key == "id" ? rules.idColumn : rules.versionColumn) = node.as_string()->get();
        } else if (key == "version_form") {
            if (!node.is_boolean())
                return Fail(error, "scoring.version_form: true or false is expected");
            rules.versionByForm = node.as_boolean()->get();
        } else {
            return Fail(error, "scoring." + key + ": unknown setting");
        }
    }
    if (rules.versionByForm && !rules.versionColumn.empty())
        return Fail(error, "scoring: choose the version by a column or by the form, not both");
    return true;
}

bool ReadPoints(const toml::table& t, Rules& rules, std::string* error) {
    // Whole runs first, then single columns, so "q7 = 3" wins over "q = 2".
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& [name, node] : t) {
            const std::string key(name.str());
            bool any = false;
            for (std::size_t i = 0; i < rules.questions.size(); ++i) {
                Question& q = rules.questions[i];
                double n = 0;
                if (pass == 0 && q.run == key) {
                    any = true;
                    if (const auto* a = node.as_array()) {
                        if (q.index > static_cast<int>(a->size())) continue;
                        if (!NumberOf(*a->get(static_cast<std::size_t>(q.index - 1)), n))
                            return Fail(error, "points." + key + ": numbers are expected");
                    } else if (!NumberOf(node, n)) {
                        return Fail(error, "points." + key + ": a number or an array is expected");
                    }
                    q.points = n;
                } else if (pass == 1 && q.column == key && q.run != key) {
                    any = true;
                    if (!NumberOf(node, n))
                        return Fail(error, "points." + key + ": a number is expected");
                    q.points = n;
                }
            }
            if (pass == 1 && !any && rules.Find(key) == nullptr) {
                bool run = false;
                for (const Question& q : rules.questions) run = run || q.run == key;
                if (!run)
                    return Fail(error, "points." + key + ": no question of the key has this name");
            }
        }
    for (const Question& q : rules.questions)
        if (q.points < 0) return Fail(error, "points of " + q.column + " must not be negative");
    return true;
}

void AddQuestions(const std::vector<std::string>& order, Rules& rules) {
    for (const std::string& column : order) {
        if (rules.Find(column) != nullptr) continue;
        Question q;
        q.column = column;
        std::size_t digits = column.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(column[digits - 1]))) --digits;
        q.run = column.substr(0, digits);
        q.index = std::atoi(column.c_str() + digits);
        rules.questions.push_back(q);
    }
}

// The output modes of the form file the job names, per form letter. A form that does not
// load leaves the modes unknown (kind M keys are then decoded as mode 1).
// Read apart from the program's reader, whose forms and load report a reading run relies on.
void ReadModes(const std::string& formPath, Rules& rules) {
    auto forms = std::make_unique<CFormSet>();
    CFormLoadReport report;
    if (!LoadFormFile(*forms, 0, formPath.c_str(), report)) return;
    for (int slot = 0; slot < kFormsPerSide; ++slot) {
        const CForm& f = forms->Form(0, slot);
        if (f.defined && f.letter != ' ')
            rules.modes[std::string(1, f.letter)] = f.outputStyle.mode;
    }
}

bool IsSingleKind(char kind) { return kind == 'S' || kind == 's' || kind == 'B' || kind == 'b'; }

struct Choice {
    Outcome state = Outcome::kRight;  // kBlank, kMultiple, or kRight meaning "answered"
    std::string text;                 // the character, or the labels of the marked options
    bool isSet = false;
};

Choice ChoiceOf(const Record& record, const std::string& column, const std::string& value,
                bool corrected, char kind) {
    Choice c;
    const Field* f = record.FieldOf(column);
    if (corrected || f == nullptr) {
        if (value.empty())
            c.state = Outcome::kBlank;
        else if (value.size() > 1 && IsSingleKind(kind))
            c.state = Outcome::kMultiple;
        c.text = value;
        c.isSet = value.size() > 1 && !IsSingleKind(kind);
        return c;
    }
    c.text = value;
    if (IsSingleKind(kind)) {
        if (f->verdict == "blank" && (kind == 'S' || kind == 's')) c.state = Outcome::kBlank;
        if (f->verdict == "multiple" && (kind == 'S' || kind == 's')) c.state = Outcome::kMultiple;
        return c;
    }
    // Kinds M and m: the marked options' labels are the answer.
    c.isSet = true;
    c.text.clear();
    for (const Option& o : f->options)
        if (o.marked) c.text += o.label;
    if (c.text.empty()) c.state = Outcome::kBlank;
    return c;
}

std::string SortedSet(const std::string& labels) {
    std::string s = labels;
    std::sort(s.begin(), s.end());
    s.erase(std::unique(s.begin(), s.end()), s.end());
    return s;
}

std::string LabelsOf(const Field* f) {
    std::string labels;
    if (f != nullptr)
        for (const Option& o : f->options) labels += o.label.empty() ? " " : o.label.substr(0, 1);
    return labels;
}

// Right marks minus wrong marks over the right marks, never below 0.
double PartialShare(const std::string& answer, const std::string& key) {
    const std::string a = SortedSet(answer), k = SortedSet(key);
    if (k.empty()) return 0;
    int right = 0, wrong = 0;
    for (const char c : a) (k.find(c) != std::string::npos ? right : wrong) += 1;
    return std::max(0.0, static_cast<double>(right - wrong) / static_cast<double>(k.size()));
}

void ScoreAnswer(const Rules& rules, const Record& record, const Question& q, Answer& a) {
    const Field* f = record.FieldOf(q.column);
    const char kind = f != nullptr ? f->kind : (a.key.size() > 1 ? 'M' : 'S');
    const Choice c = ChoiceOf(record, q.column, a.value, a.corrected, kind);
    a.max = q.points;
    if (c.state == Outcome::kBlank || c.state == Outcome::kMultiple) {
        a.outcome = c.state;
        a.points = c.state == Outcome::kBlank ? rules.blank : rules.multiple;
        return;
    }
    std::string answer = c.text, key = a.key;
    bool sets = false;
    if (!IsSingleKind(kind)) {
        // Compare option sets: decode whichever side is a single combination character.
        const std::string labels = LabelsOf(f);
        const auto mode = rules.modes.find(record.form);
        const int m = mode != rules.modes.end() ? mode->second : 1;
        bool keyFound = key.size() > 1, answerFound = c.isSet;
        if (key.size() == 1 && !labels.empty())
            key = DecodeCombination(kind, m, labels, key[0], keyFound);
        if (!c.isSet && answer.size() == 1 && !labels.empty())
            answer = DecodeCombination(kind, m, labels, answer[0], answerFound);
        sets = keyFound && answerFound;
        if (!sets) answer = c.text, key = a.key;
        if (sets && answer.empty()) {
            a.outcome = Outcome::kBlank;
            a.points = rules.blank;
            return;
        }
    }
    const bool right = sets ? SortedSet(answer) == SortedSet(key) : answer == key;
    if (right) {
        a.outcome = Outcome::kRight;
        a.points = q.points;
        return;
    }
    const double share = sets && rules.partial ? PartialShare(answer, key) : 0;
    a.outcome = share > 0 ? Outcome::kPartial : Outcome::kWrong;
    a.points = share > 0 ? share * q.points : rules.wrong;
}

std::vector<std::string> SplitCsvLine(const std::string& line, bool& good) {
    std::vector<std::string> out(1);
    bool quoted = false;
    good = true;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                out.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                out.back() += c;
            }
        } else if (c == '"' && out.back().empty()) {
            quoted = true;
        } else if (c == ',') {
            out.emplace_back();
        } else if (c != '\r') {
            out.back() += c;
        }
    }
    good = !quoted;
    return out;
}

}  // namespace

const Question* Rules::Find(const std::string& column) const {
    for (const Question& q : questions)
        if (q.column == column) return &q;
    return nullptr;
}

const char* OutcomeName(Outcome o) {
    switch (o) {
        case Outcome::kRight:
            return "right";
        case Outcome::kPartial:
            return "partial";
        case Outcome::kWrong:
            return "wrong";
        case Outcome::kBlank:
            return "blank";
        case Outcome::kMultiple:
            return "multiple";
        default:
            return "unscored";
    }
}

bool ParseRules(const std::string& text, const std::string& baseDir, Rules& rules,
                std::string* error) {
    rules = Rules{};
    toml::table job;
    try {
        job = toml::parse(text);
    } catch (const toml::parse_error& e) {
        std::ostringstream s;
        s << "line " << e.source().begin.line << ": " << e.description();
        return Fail(error, s.str());
    }
    if (const toml::table* s = job["scoring"].as_table(); s && !ReadScoring(*s, rules, error))
        return false;
    std::vector<std::string> order;
    if (const toml::table* k = job["key"].as_table();
        k && !ReadKeyTable(*k, rules.key, order, error))
        return false;
    if (const toml::table* keys = job["keys"].as_table())
        for (const auto& [version, node] : *keys) {
            if (!node.is_table())
                return Fail(error, "keys." + std::string(version.str()) + ": a table is expected");
            if (!ReadKeyTable(*node.as_table(), rules.versions[std::string(version.str())], order,
                              error))
                return false;
        }
    AddQuestions(order, rules);
    if (rules.questions.empty())
        return Fail(error, "the job file has no answer key ([key] or [keys.VERSION])");
    if (!rules.versions.empty() && rules.versionColumn.empty() && !rules.versionByForm)
        return Fail(error, "keys per version need scoring.version_column or scoring.version_form");
    if (const toml::table* p = job["points"].as_table(); p && !ReadPoints(*p, rules, error))
        return false;
    if (const auto form = job["form"].value<std::string>()) {
        // As the job file's own reader resolves it: beside the job unless absolute (a drive
        // letter counts on Windows).
        const std::string path = std::filesystem::path(*form).is_absolute() || baseDir.empty()
                                     ? *form
                                     : (std::filesystem::path(baseDir) / *form).string();
        ReadModes(path, rules);
    }
    return true;
}

bool LoadRules(const std::string& jobPath, Rules& rules, std::string* error) {
    std::string text;
    if (!ReadText(jobPath, text, error)) return false;
    std::string base = std::filesystem::path(jobPath).parent_path().string();
    if (base.empty()) base = ".";
    if (ParseRules(text, base, rules, error)) return true;
    if (error) *error = jobPath + ": " + *error;
    return false;
}

bool LoadRulesIfAny(const std::string& jobPath, Rules& rules, bool& found, std::string* error) {
    found = false;
    std::string text;
    if (!ReadText(jobPath, text, error)) return false;
    try {
        const toml::table job = toml::parse(text);
        for (const char* table : {"key", "keys"}) found = found || job.contains(table);
    } catch (const toml::parse_error&) {
        found = true;  // LoadRules names the line
    }
    return !found || LoadRules(jobPath, rules, error);
}

bool ParseCorrections(const std::string& text, const std::string& name,
                      std::vector<Correction>& out, std::string* error) {
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        bool good = true;
        const std::vector<std::string> cells = SplitCsvLine(line, good);
        const std::string where = name + ":" + std::to_string(number) + ": ";
        if (!good) return Fail(error, where + "an unterminated quote");
        if (number == 1 && !cells.empty() && cells[0] == "sheet") continue;
        if (cells.size() != 3)
            return Fail(error, where + "three cells expected: sheet,column,value");
        char* end = nullptr;
        const long sheet = std::strtol(cells[0].c_str(), &end, 10);
        if (cells[0].empty() || *end != '\0' || sheet < 1 || sheet > 100000000)
            return Fail(error, where + "the sheet is not a sheet number");
        out.push_back({static_cast<int>(sheet), cells[1], cells[2], number});
    }
    return true;
}

bool LoadCorrections(const std::string& path, std::vector<Correction>& out, std::string* error) {
    std::string text;
    return ReadText(path, text, error) && ParseCorrections(text, path, out, error);
}

bool ApplyCorrections(const std::vector<Correction>& corrections, std::vector<Record>& records,
                      std::map<int, std::set<std::string>>& corrected, std::string* error) {
    for (const Correction& c : corrections) {
        const std::string where = "correction line " + std::to_string(c.line) + ": ";
        auto r = std::find_if(records.begin(), records.end(),
                              [&](const Record& x) { return x.sheet == c.sheet && x.ok; });
        if (r == records.end())
            return Fail(error, where + "no read sheet " + std::to_string(c.sheet));
        std::string* value = r->Column(c.column);
        if (value == nullptr)
            return Fail(error,
                        where + "sheet " + std::to_string(c.sheet) + " has no column " + c.column);
        *value = c.value;
        corrected[c.sheet].insert(c.column);
    }
    return true;
}

std::string DecodeCombination(char kind, int mode, const std::string& labels, char code,
                              bool& found) {
    found = false;
    const int n = std::min(static_cast<int>(labels.size()), kMaxDecodedOptions);
    COutputStyle style{mode < 1 || mode > 4 ? 1 : mode, '.', '>'};
    for (unsigned set = 0; set < (1u << n); ++set) {
        char marks[kMaxDecodedOptions + 1] = {};
        for (int i = 0; i < n; ++i) marks[i] = (set >> i) & 1 ? '1' : '_';
        char out[2] = {};
        int position = 0;
        EncodeField(style, labels.c_str(), marks, kind, out, position);
        if (out[0] != code) continue;
        std::string chosen;
        for (int i = 0; i < n; ++i)
            if ((set >> i) & 1) chosen += labels[static_cast<std::size_t>(i)];
        found = true;
        return chosen;
    }
    return "";
}

SheetScore ScoreSheet(const Rules& rules, const Record& record,
                      const std::set<std::string>& corrected) {
    SheetScore s;
    s.sheet = record.sheet;
    s.corrected = corrected;
    if (!rules.idColumn.empty())
        if (const std::string* id = record.Column(rules.idColumn)) s.id = *id;
    if (!record.ok) {
        s.problem = "not read: " + record.message;
        return s;
    }
    const KeyTable* key = &rules.key;
    if (rules.versionByForm || !rules.versionColumn.empty()) {
        const std::string* v =
            rules.versionByForm ? &record.form : record.Column(rules.versionColumn);
        s.version = v != nullptr ? *v : "";
        const auto found = rules.versions.find(s.version);
        if (found != rules.versions.end())
            key = &found->second;
        else if (rules.key.empty()) {
            s.problem = "no key for version \"" + s.version + "\"";
            return s;
        }
    }
    for (const Question& q : rules.questions) {
        Answer a;
        a.column = q.column;
        const std::string* value = record.Column(q.column);
        a.value = value != nullptr ? *value : "";
        a.corrected = corrected.count(q.column) > 0;
        const auto k = key->find(q.column);
        a.key = k != key->end() ? k->second : "";
        if (value == nullptr || a.key.empty())
            a.outcome = Outcome::kUnscored;
        else
            ScoreAnswer(rules, record, q, a);
        s.score += a.points;
        s.max += a.max;
        s.answers.push_back(a);
    }
    s.scored = true;
    s.percent = s.max > 0 ? 100.0 * s.score / s.max : 0;
    return s;
}

std::map<std::string, std::vector<int>> DuplicateIds(const std::vector<SheetScore>& scores) {
    std::map<std::string, std::vector<int>> all, out;
    for (const SheetScore& s : scores)
        if (!s.id.empty()) all[s.id].push_back(s.sheet);
    for (auto& [id, sheets] : all)
        if (sheets.size() > 1) out[id] = sheets;
    return out;
}

std::vector<int> BadIds(const Rules& rules, const std::vector<Record>& records,
                        const std::map<int, std::set<std::string>>& corrected) {
    std::vector<int> out;
    if (rules.idColumn.empty()) return out;
    for (const Record& r : records) {
        if (!r.ok) continue;
        const auto c = corrected.find(r.sheet);
        if (c != corrected.end() && c->second.count(rules.idColumn) > 0) continue;
        bool bad = false;
        for (const Field& f : r.fields) {
            if (f.column != rules.idColumn) continue;
            if (f.kind == 'S' || f.kind == 's')
                bad = bad || f.verdict == "blank" || f.verdict == "multiple";
            else  // digit kinds: a sum beyond the digits is the multiple character
                bad = bad || f.character.size() != 1 ||
                      !std::isxdigit(static_cast<unsigned char>(f.character[0]));
        }
        if (bad) out.push_back(r.sheet);
    }
    return out;
}

}  // namespace quil::cli::marking
