/*
 * Turns a job's TOML text into scoring rules and applies them to sheet records. ParseRules reads
 * the settings, then the keys, from which the questions are made, then the points, which need
 * those questions. ScoreSheet walks the questions over one record, and FactsOf, ChoiceOf and
 * ScoreAnswer settle each answer that has a key and a value. Corrections are written into the
 * records by ApplyCorrections before scoring; the columns it notes as corrected are passed on to
 * ScoreSheet and BadIds. Answers hold texts and numbers as ids into pools that all threads share.
 */
#include "tools/quil/marking/scoring.h"

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "api/reader.h"
#include "form/form_file.h"
#include "recognition/coding.h"
#include "tools/quil/fail.h"
#include "tools/quil/job/toml_limits.h"

namespace quil::cli::marking {

namespace {

// The one copy of each shared value (a text, a number), by its number. Never freed: answers
// anywhere may name a value until the program ends. The values live in blocks that never move,
// so a value is read without the lock once its number is known; only making one takes it.
// Number 0 is the value `T()`. `Key` finds a value: a view of a text, the bits of a number.
template <typename T, typename Key, Key (*KeyOf)(const T&)>
class Pool {
  public:
    // A function-local static is initialized once even when several threads arrive together, and a
    // plain pointer has no destructor to run at exit.
    static Pool& Get() {
        static Pool* pool = new Pool();
        return *pool;
    }
    // `key` must be what KeyOf gives for `value`. Looking up and adding happen under one lock, so
    // two threads that bring the same value get the same number.
    std::uint32_t Make(const T& value, Key key) {
        const std::lock_guard<std::mutex> hold(lock_);
        const auto found = ids_.find(key);
        if (found != ids_.end()) return found->second;
        // The pool holds 4096 * 65536 = 268435456 values; past that it reports failure as running
        // out of memory does, which RunScore already catches.
        if (count_ == kBlockSize * kBlocks) throw std::bad_alloc();
        const std::uint32_t id = count_;
        // Relaxed order is enough here, because after construction the block pointers are written
        // only under the lock this thread holds.
        T* block = blocks_[id / kBlockSize].load(std::memory_order_relaxed);
        if (block == nullptr) {
            block = new T[kBlockSize];
            // The release pairs with the acquire in At, so a thread that sees the pointer also
            // sees a constructed block. The value is written after this, so a number must reach
            // another thread by a synchronized path of its own.
            blocks_[id / kBlockSize].store(block, std::memory_order_release);
        }
        T& stored = block[id % kBlockSize];
        stored = value;
        // The map's key is taken from the stored copy, not from `key`: for a text it is a view,
        // and the caller's string may be gone soon after. The stored string stays where it is, so
        // the view remains good.
        ids_.emplace(KeyOf(stored), id);
        ++count_;
        return id;
    }
    // Number 5000 is slot 904 of block 1. The number must be 0 or one that Make has returned; no
    // check is made.
    const T& At(std::uint32_t id) const {
        return blocks_[id / kBlockSize].load(std::memory_order_acquire)[id % kBlockSize];
    }

  private:
    static constexpr std::uint32_t kBlockSize = 4096, kBlocks = 1u << 16;
    Pool() {
        // The parentheses set a block of doubles to zero, so that number 0 reads as 0.0; for texts
        // it reads as "".
        T* first = new T[kBlockSize]();
        blocks_[0].store(first, std::memory_order_release);
        ids_.emplace(KeyOf(first[0]), 0);
        count_ = 1;
    }
    std::mutex lock_;
    std::unordered_map<Key, std::uint32_t> ids_;
    std::uint32_t count_ = 0;
    // The table of blocks has a fixed size and so does not move as the pool grows, which At relies
    // on when it reads without the lock.
    std::atomic<T*> blocks_[kBlocks] = {};
};

std::string_view TextKey(const std::string& text) { return text; }
// Numbers are told apart by their bits, so 0.0 and -0.0 have different keys, though == calls them
// equal.
std::uint64_t NumberKey(const double& number) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &number, sizeof bits);
    return bits;
}
using TextPool = Pool<std::string, std::string_view, TextKey>;
using NumberPool = Pool<double, std::uint64_t, NumberKey>;

// The number of a value, through the few this thread made last: an answer's points are one of
// a handful of values, and the pool's lock is taken only for one it has not seen.
template <typename Cache, typename Make>
std::uint32_t Recent(Cache& cache, std::uint64_t key, Make make) {
    // An unused slot holds {0, 0}; the test for id 0 keeps it from being taken for a value whose
    // key is 0.
    for (const auto& [k, id] : cache)
        if (k == key && id != 0) return id;
    const std::uint32_t id = make();
    // The rotation brings the oldest entry to the front, where the new one overwrites it. A hit
    // does not move an entry, so entries leave in the order they were made.
    std::rotate(cache.rbegin(), cache.rbegin() + 1, cache.rend());
    cache[0] = {key, id};
    return id;
}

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

// Key entries of one run: a string gives one character per question; an array one entry per
// question (a string, or a list of labels for alternatives or a set). A key named by a question's
// column keys that question alone: its string or list is the one entry.
bool ReadKeyRun(const std::string& version, const std::string& run, const toml::node& node,
                KeyTable& table, std::vector<std::string>& order, Rules& rules,
                const RunTable* runs, std::string* error) {
    // A name counts as a single question when the run table has it as a column and no column
    // belongs to a run of that name. Without a run table every name is read as a run.
    const bool single = runs != nullptr && runs->count(run) > 0 &&
                        std::none_of(runs->begin(), runs->end(),
                                     [&](const auto& r) { return r.second.first == run; });
    const auto where = [&](const toml::node& n) {
        return std::make_pair(static_cast<int>(n.source().begin.line),
                              static_cast<int>(n.source().begin.column));
    };
    std::vector<KeyEntry> entries;
    const auto add = [&](const std::string& text, bool list, std::pair<int, int> at) {
        entries.push_back({version, "", text, list, at.first, at.second});
    };
    const auto listOf = [&](const toml::array& a, std::string& joined) {
        for (const toml::node& e : a) {
            if (!e.is_string()) return false;
            // The labels are joined with a control character, so the written entry still shows
            // where one label ends; it is dropped again when the plain key is made.
            joined += (joined.empty() ? "" : "\x1f") + e.as_string()->get();
        }
        return true;
    };
    if (const auto* s = node.as_string()) {
        if (single) {
            add(s->get(), false, where(node));
        } else {
            int i = 0;
            for (const char c : s->get()) {
                // The position is that of the character inside the quotes: in a string that opens
                // at column 5, the third character is at 5 + 1 + 2 = 8.
                add(std::string(1, c), false, {where(node).first, where(node).second + 1 + i++});
                entries.back().character = true;
            }
        }
    } else if (const auto* a = node.as_array()) {
        if (single) {
            std::string joined;
            if (!listOf(*a, joined))
                return Fail(error, "key " + run + ": every entry must be a string");
            add(joined, true, where(node));
        } else {
            for (const toml::node& e : *a) {
                std::string joined;
                if (const auto* t = e.as_string())
                    add(t->get(), false, where(e));
                else if (const auto* l = e.as_array(); l && listOf(*l, joined))
                    add(joined, true, where(e));
                else
                    return Fail(error, "key " + run +
                                           ": every entry must be a string or a list of strings");
            }
        }
    } else {
        return Fail(error, "key " + run + ": a string or an array of strings is expected");
    }
    if (entries.size() > kMaxQuestionsPerRun)
        return Fail(error, "key " + run + ": more than " + std::to_string(kMaxQuestionsPerRun) +
                               " questions");
    rules.runs.push_back({version, run, static_cast<int>(entries.size()), single, where(node).first,
                          where(node).second});
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Run "q" with three entries gives the columns q1, q2 and q3.
        const std::string column = single ? run : run + std::to_string(i + 1);
        // '-' and ' ' leave a question out of the scoring.
        const std::string& e = entries[i].text;
        std::string plain;
        // A '+' between labels is dropped and a leading one is kept: "A+C" becomes "AC", while a
        // key of "+" alone remains "+".
        for (const char c : e)
            if (c != '\x1f' && !(c == '+' && !plain.empty())) plain += c;
        // An empty key marks a question that is left out: ScoreSheet finds it and makes the answer
        // unscored. A column written twice keeps the later entry, which the order of reading in
        // ReadKeyTable depends on.
        table[column] = (e == "-" || e == " " || e.empty()) ? "" : plain;
        entries[i].column = column;
        order.push_back(column);
        rules.written.push_back(entries[i]);
    }
    return true;
}

// The runs in the order the file writes them (a table iterates its keys sorted).
bool ReadKeyTable(const std::string& version, const toml::table& t, KeyTable& table,
                  std::vector<std::string>& order, Rules& rules, const RunTable* runs,
                  std::string* error) {
    std::vector<std::pair<std::pair<uint32_t, uint32_t>, std::string>> names;
    for (const auto& [name, node] : t)
        names.push_back(
            {{node.source().begin.line, node.source().begin.column}, std::string(name.str())});
    std::sort(names.begin(), names.end());
    // A question's own key wins over its run's entry, wherever it is written.
    const auto own = [&](const std::string& name) {
        return runs != nullptr && runs->count(name) > 0 &&
               std::none_of(runs->begin(), runs->end(),
                            [&](const auto& r) { return r.second.first == name; });
    };
    // Questions with a key of their own move to the end, so that their entry is the last one
    // written to the table. Run "q" first fills q1 to q10, then "q7" replaces its one entry. The
    // stable form keeps the file's order within both parts.
    std::stable_partition(names.begin(), names.end(),
                          [&](const auto& n) { return !own(n.second); });
    for (const auto& run : names)
        if (!ReadKeyRun(version, run.second, *t.get(run.second), table, order, rules, runs, error))
            return false;
    return true;
}

// Points and penalties within kMaxPoints, so that every sum of them stays finite.
constexpr double kMaxPoints = 1e6;

// TOML has inf and nan as numbers, hence the test for finite values. On false `out` may already
// have been changed.
bool NumberOf(const toml::node& node, double& out) {
    if (const auto* i = node.as_integer())
        out = static_cast<double>(i->get());
    else if (const auto* f = node.as_floating_point())
        out = f->get();
    else
        return false;
    return std::isfinite(out) && std::fabs(out) <= kMaxPoints;
}

bool ReadScoring(const toml::table& t, Rules& rules, std::string* error) {
    for (const auto& [name, node] : t) {
        const std::string key(name.str());
        double n = 0;
        if (key == "wrong" || key == "blank" || key == "multiple") {
            if (!NumberOf(node, n))
                return Fail(error,
                            "scoring." + key + ": a number up to 1000000 in size is expected");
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
            // An unknown name is an error, so that a misspelt setting does not quietly leave its
            // default in force.
            return Fail(error, "scoring." + key + ": unknown setting");
        }
    }
    // This has to wait for the end of the loop, because either setting may come first. A
    // `version_form` of false beside a version column is accepted.
    if (rules.versionByForm && !rules.versionColumn.empty())
        return Fail(error, "scoring: choose the version by a column or by the form, not both");
    return true;
}

bool ReadPoints(const toml::table& t, Rules& rules, const RunTable* runs, std::string* error) {
    // The questions of each run, in order.
    std::map<std::string, int> runSize;
    // A run's size is the highest index found for it, in the key or in the run table, so gaps
    // count: q1 and q10 alone make a run of 10.
    for (const Question& q : rules.questions) runSize[q.run] = std::max(runSize[q.run], q.index);
    if (runs != nullptr)
        for (const auto& [column, run] : *runs)
            if (!run.first.empty()) runSize[run.first] = std::max(runSize[run.first], run.second);
    // Whole runs first, then single columns, so "q7 = 3" wins over "q = 2".
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& [name, node] : t) {
            const std::string key(name.str());
            const std::string at = "points." + key + ": ";
            const bool isRun = runSize.count(key) > 0;
            // A column that the run table knows but the key lacks is accepted, though its points
            // then have no question to change.
            if (pass == 0 && !isRun && rules.Find(key) == nullptr &&
                (runs == nullptr || runs->count(key) == 0))
                return Fail(error, at + "no question or run of the job has this name");
            if (pass == 0 && isRun) {
                const auto* a = node.as_array();
                if (a != nullptr && runs != nullptr && static_cast<int>(a->size()) != runSize[key])
                    return Fail(error, at + std::to_string(a->size()) + " points for the " +
                                           std::to_string(runSize[key]) + " questions of run " +
                                           key + ": give one number per question");
                for (Question& q : rules.questions) {
                    if (q.run != key) continue;
                    double n = 0;
                    if (a != nullptr) {
                        // This happens only without a run table, since with one the array's length
                        // must match the run. The questions past the array's end keep the points
                        // they had.
                        if (q.index > static_cast<int>(a->size())) continue;
                        if (!NumberOf(*a->get(static_cast<std::size_t>(q.index - 1)), n))
                            return Fail(error, at + "numbers up to 1000000 are expected");
                    } else if (!NumberOf(node, n)) {
                        return Fail(error, at + "a number up to 1000000 or an array is expected");
                    }
                    q.points = n;
                }
            } else if (pass == 1 && !isRun) {
                double n = 0;
                if (!NumberOf(node, n))
                    return Fail(error, at + "a number up to 1000000 is expected");
                for (Question& q : rules.questions)
                    if (q.column == key) q.points = n;
            }
        }
    // The sign is checked on the final points, after single questions have overridden their runs.
    for (const Question& q : rules.questions)
        if (q.points < 0) return Fail(error, "points of " + q.column + " must not be negative");
    return true;
}

void AddQuestions(const std::vector<std::string>& order, const RunTable* runs, Rules& rules) {
    for (const std::string& column : order) {
        // Versions repeat the same columns, so a column becomes a question once, at the place
        // where it was first mentioned.
        if (rules.Find(column) != nullptr) continue;
        Question q;
        q.column = column;
        q.shared = column;
        const auto known = runs != nullptr ? runs->find(column) : RunTable::const_iterator();
        if (runs != nullptr && known != runs->end()) {
            q.run = known->second.first;
            q.index = known->second.second;
        } else {
            // Without a run table the name is split at its trailing digits: "math12" is question
            // 12 of run "math", and a name without digits at its end gets index 0.
            std::size_t digits = column.size();
            while (digits > 0 && std::isdigit(static_cast<unsigned char>(column[digits - 1])))
                --digits;
            q.run = column.substr(0, digits);
            q.index = std::atoi(column.c_str() + digits);
        }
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
        // Letters are how records name their form, so an undefined slot or one with a blank letter
        // has nothing to be stored under.
        const CForm& f = forms->Form(0, slot);
        if (f.defined && f.letter != ' ')
            rules.modes[std::string(1, f.letter)] = f.outputStyle.mode;
    }
}

bool IsSingleKind(char kind) { return !IsSetKind(kind); }

// Puts a set in one fixed shape, so that two sets can be compared with ==: "C+A+C" and "AC" both
// become "AC".
std::string SortedSet(const std::string& labels) {
    std::string s = labels;
    s.erase(std::remove(s.begin(), s.end(), '+'), s.end());
    std::sort(s.begin(), s.end());
    s.erase(std::unique(s.begin(), s.end()), s.end());
    return s;
}

// Gives one character per option, with a space for an empty label, because DecodeCombination takes
// the character at place i as the label of option i.
std::string LabelsOf(const Field* f) {
    std::string labels;
    if (f != nullptr)
        for (const Option& o : f->options) labels += o.label.empty() ? " " : o.label.substr(0, 1);
    return labels;
}

// The field of a question: the record's own `field`, else what the job's form says of it
// (`formFields`, the fields of the sheet's form). Labels are looked at only for a set.
FieldFacts FactsOf(const std::map<std::string, FieldFacts>* formFields, const Field* field,
                   const std::string& column, const std::string& key) {
    FieldFacts facts;
    // Three sources in rising order of weight: a guess from the key ("AC" means a set, "A" a
    // single choice), then the form's own fields, then the record's field. A later one replaces
    // the kind set before it.
    facts.kind = key.size() > 1 ? 'M' : 'S';
    if (formFields != nullptr)
        if (const auto f = formFields->find(column); f != formFields->end()) facts = f->second;
    if (field != nullptr) {
        facts.kind = field->kind;
        if (!field->options.empty() && IsSetKind(field->kind)) facts.labels = LabelsOf(field);
    }
    return facts;
}

struct Choice {
    Outcome state = Outcome::kRight;  // kBlank, kMultiple, or kRight meaning "answered"
    std::string text;                 // the character, or the sorted labels of a set
};

// What the sheet answered. A set comes from the marked options the record lists, else from
// the column's text: option labels ("A+C") where the record shows sets or a reviewer wrote
// them, a combination character in results of an older quil read.
Choice ChoiceOf(const Rules& rules, const Record& record, const Field* f, const std::string& column,
                const std::string& value, bool corrected, const FieldFacts& facts) {
    Choice c;
    if (IsSingleKind(facts.kind)) {
        c.text = value;
        // The verdict tells what was first read, so it says nothing about a corrected value. The
        // length of the text decides instead: "" is blank, "AB" is multiple, "A" is answered.
        if (corrected || f == nullptr) {
            if (value.empty()) c.state = Outcome::kBlank;
            if (value.size() > 1) c.state = Outcome::kMultiple;
        } else if (facts.kind == 'S' || facts.kind == 's') {
            if (f->verdict == "blank") c.state = Outcome::kBlank;
            if (f->verdict == "multiple") c.state = Outcome::kMultiple;
        }
        return c;
    }
    // A correction changes the column's text but not the options, so the marks may be used only
    // for a column that was not corrected.
    if (f != nullptr && !corrected && !f->options.empty()) {
        for (const Option& o : f->options)
            if (o.marked) c.text += o.label;
    } else if (corrected || record.Code(column) != nullptr || value.size() != 1) {
        c.text = value;
    } else {
        // A form letter without a known mode is decoded as mode 1.
        const auto mode = rules.modes.find(record.form);
        bool found = false;
        c.text = DecodeCombination(facts.kind, mode != rules.modes.end() ? mode->second : 1,
                                   facts.labels, value[0], found);
        // When no set of options gives this character, the character itself stands as the answer
        // and is compared with the key as it is.
        if (!found) c.text = value;
    }
    c.text = SortedSet(c.text);
    // A set is either blank or answered; several marks are not a fault in it, so kMultiple does
    // not occur on this path.
    if (c.text.empty()) c.state = Outcome::kBlank;
    return c;
}

// Right marks minus wrong marks over the right marks, never below 0.
double PartialShare(const std::string& answer, const std::string& key) {
    // With the key ACD, the answer ABC has 2 right marks and 1 wrong one: (2 - 1) / 3, a third of
    // the points. The answer B alone would give -1/3 and is raised to 0. Both sides are sorted and
    // freed of repeats first, so a doubled label does not count twice.
    const std::string a = SortedSet(answer), k = SortedSet(key);
    if (k.empty()) return 0;
    int right = 0, wrong = 0;
    for (const char c : a) (k.find(c) != std::string::npos ? right : wrong) += 1;
    return std::max(0.0, static_cast<double>(right - wrong) / static_cast<double>(k.size()));
}

// Expects `a.value`, `a.key` and `a.corrected` to be filled in, with a key that is not empty; sets
// the outcome, the points and the maximum, and rewrites value and key in the form people read.
void ScoreAnswer(const Rules& rules, const Record& record,
                 const std::map<std::string, FieldFacts>* formFields, const Question& q,
                 Answer& a) {
    const Field* field = record.FieldOf(q.column);
    const FieldFacts facts = FactsOf(formFields, field, q.column, a.key);
    const Choice c = ChoiceOf(rules, record, field, q.column, a.value, a.corrected, facts);
    const bool sets = IsSetKind(facts.kind);
    // The comparison key is copied before `a.key` is rewritten for display below. The checks
    // further down must use this copy, as "A+C" or "A or B" would not match an answer.
    const std::string key = sets ? SortedSet(a.key) : a.key.str();
    a.max = q.points;
    a.set = sets;
    if (sets) {
        a.value = ShowSet(c.text);
        a.key = ShowSet(key);
    } else if (key.size() > 1) {
        // Several characters in the key of a single-choice question are alternatives: "AB" is
        // shown as "A or B", and either one is right.
        std::string shown;
        for (const char k : key) shown += (shown.empty() ? "" : " or ") + std::string(1, k);
        a.key = shown;
    }
    // Blank and multiple answers take the points the rules set for them and go no further, so they
    // earn no partial share.
    if (c.state == Outcome::kBlank || c.state == Outcome::kMultiple) {
        a.outcome = c.state;
        a.points = c.state == Outcome::kBlank ? rules.blank : rules.multiple;
        return;
    }
    const bool right =
        sets ? c.text == key : c.text.size() == 1 && key.find(c.text[0]) != std::string::npos;
    if (right) {
        a.outcome = Outcome::kRight;
        a.points = q.points;
        return;
    }
    // On a question worth 3 points, a share of a third gives 1 point. A share of 0 counts as wrong
    // and takes the points set for wrong answers, not simply 0.
    const double share = sets && rules.partial ? PartialShare(c.text, key) : 0;
    a.outcome = share > 0 ? Outcome::kPartial : Outcome::kWrong;
    a.points = share > 0 ? share * q.points : rules.wrong;
}

// Splits one line into cells, with commas and doubled quotes allowed inside a quoted cell:
// a,"b,""c""" gives the cells a and b,"c". An empty line gives one empty cell.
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
            // A quote opens a quoted cell only while the cell is still empty, so the one in 5" is
            // an ordinary character.
            quoted = true;
        } else if (c == ',') {
            out.emplace_back();
        } else if (c != '\r') {
            out.back() += c;
        }
    }
    // A quote still open at the end of the line makes the line bad, as a cell cannot run on into
    // the next line.
    good = !quoted;
    return out;
}

}  // namespace

SharedText::SharedText(const std::string& text) {
    if (text.empty()) return;
    // The key below has room for 7 bytes beside the length, so longer texts go to the pool
    // directly.
    if (text.size() > 7) {
        id_ = TextPool::Get().Make(text, text);
        return;
    }
    // A short text is its own key among the few this thread made last: answers are "A" or "B+D".
    thread_local std::array<std::pair<std::uint64_t, std::uint32_t>, 16> recent{};
    // The length takes the top byte and the characters fill the key from the bottom: "A" gives 1
    // in the top byte and 0x41 in the lowest. With the length in it, texts that differ only in
    // trailing zero bytes have different keys.
    std::uint64_t key = static_cast<std::uint64_t>(text.size()) << 56;
    for (std::size_t i = 0; i < text.size(); ++i)
        key |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
    id_ = Recent(recent, key, [&] { return TextPool::Get().Make(text, text); });
}
SharedText::SharedText(const char* text) : SharedText(std::string(text)) {}
const std::string& SharedText::str() const { return TextPool::Get().At(id_); }

static_assert(sizeof(Answer) <= 24, "a batch keeps an answer per question of every sheet");

SharedNumber::SharedNumber(double value) {
    // Plain zero is number 0 and needs no pool; -0.0 compares equal to it but has other bits, so
    // it gets a number of its own.
    if (value == 0 && !std::signbit(value)) return;
    thread_local std::array<std::pair<std::uint64_t, std::uint32_t>, 8> recent{};
    const std::uint64_t key = NumberKey(value);
    id_ = Recent(recent, key, [&] { return NumberPool::Get().Make(value, key); });
}
double SharedNumber::get() const { return NumberPool::Get().At(id_); }
std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

bool IsSetKind(char kind) { return kind == 'M' || kind == 'm'; }

// A '+' already present is dropped before new ones are put in, so "AC" and "A+C" both give "A+C"
// and showing a set twice does no harm.
std::string ShowSet(const std::string& labels) {
    std::string out;
    for (const char c : labels) {
        if (c == '+') continue;
        if (!out.empty()) out += '+';
        out += c;
    }
    return out;
}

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
                std::string* error, const RunTable* runs) {
    // The rules start afresh, and a failure further down leaves them partly filled, so they are of
    // use only when this returns true.
    rules = Rules{};
    toml::table job;
    std::string deep;
    if (!job::CheckTomlDepth(text, deep)) return Fail(error, "line " + deep);
    try {
        job = toml::parse(text);
    } catch (const toml::parse_error& e) {
        std::ostringstream s;
        s << "line " << e.source().begin.line << ": " << e.description();
        return Fail(error, s.str());
    }
    if (const toml::table* s = job["scoring"].as_table(); s && !ReadScoring(*s, rules, error))
        return false;
    // One list collects the columns of [key] and of every version, so the questions are the union
    // of them all; a version without a key for some question leaves it unscored.
    std::vector<std::string> order;
    if (const toml::table* k = job["key"].as_table();
        k && !ReadKeyTable("", *k, rules.key, order, rules, runs, error))
        return false;
    if (const toml::table* keys = job["keys"].as_table())
        for (const auto& [version, node] : *keys) {
            if (!node.is_table())
                return Fail(error, "keys." + std::string(version.str()) + ": a table is expected");
            const std::string v(version.str());
            if (!ReadKeyTable(v, *node.as_table(), rules.versions[v], order, rules, runs, error))
                return false;
        }
    // Must come after the last key table and before ReadPoints, which sets points on existing
    // questions.
    AddQuestions(order, runs, rules);
    if (rules.questions.empty())
        return Fail(error, "the job file has no answer key ([key] or [keys.VERSION])");
    if (!rules.versions.empty() && rules.versionColumn.empty() && !rules.versionByForm)
        return Fail(error, "keys per version need scoring.version_column or scoring.version_form");
    if (const toml::table* p = job["points"].as_table(); p && !ReadPoints(*p, rules, runs, error))
        return false;
    // The form file is opened here only when the caller brings no run table.
    if (runs == nullptr)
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

bool ParseCorrections(const std::string& text, const std::string& name,
                      std::vector<Correction>& out, std::string* error,
                      std::vector<std::string>* warnings) {
    // A byte-order mark is no part of the first cell; CR LF, LF and CR alone all end a line.
    std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    std::map<std::pair<int, std::string>, int> lineOf;  // (sheet, column) -> line
    for (int number = 1; at < text.size(); ++number) {
        // The last line may have no ending; find_first_of then returns npos, and the text's size
        // takes its place.
        const std::size_t stop = std::min(text.find_first_of("\r\n", at), text.size());
        const std::string line = text.substr(at, stop - at);
        at = stop + (text.compare(stop, 2, "\r\n") == 0 ? 2 : 1);
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        bool good = true;
        const std::vector<std::string> cells = SplitCsvLine(line, good);
        const std::string where = name + ":" + std::to_string(number) + ": ";
        if (!good) return Fail(error, where + "an unterminated quote");
        if (number == 1 && !cells.empty() && cells[0] == "sheet") continue;
        if (cells.size() < 3)
            return Fail(error, where + "three cells expected: sheet,column,value");
        char* end = nullptr;
        const long sheet = std::strtol(cells[0].c_str(), &end, 10);
        // `*end` catches trailing characters, as in "12a". The range check comes before the value
        // is narrowed to int further down.
        if (cells[0].empty() || *end != '\0' || sheet < 1 || sheet > kMaxSheetNumber)
            return Fail(error, where + "the sheet is not a sheet number");
        const auto [seen, fresh] = lineOf.emplace(std::make_pair(sheet, cells[1]), number);
        if (!fresh) {
            if (warnings)
                warnings->push_back(where + "sheet " + std::to_string(sheet) + " column " +
                                    cells[1] + " is corrected again (first on line " +
                                    std::to_string(seen->second) + "): this line holds");
            seen->second = number;
        }
        // A repeated correction is kept along with the first. ApplyCorrections goes through the
        // list in order, so the later line is the one that holds.
        out.push_back({static_cast<int>(sheet), cells[1], cells[2], number});
    }
    return true;
}

bool LoadCorrections(const std::string& path, std::vector<Correction>& out, std::string* error,
                     std::vector<std::string>* warnings) {
    std::string text;
    return ReadText(path, text, error) && ParseCorrections(text, path, out, error, warnings);
}

bool ApplyCorrections(const std::vector<Correction>& corrections, std::vector<Record>& records,
                      std::map<int, std::set<std::string>>& corrected, std::string* error) {
    for (const Correction& c : corrections) {
        const std::string where = "correction line " + std::to_string(c.line) + ": ";
        // Only a sheet that was read can be corrected. On a failure the corrections before this
        // one have already been written into the records.
        auto r = std::find_if(records.begin(), records.end(),
                              [&](const Record& x) { return x.sheet == c.sheet && x.ok; });
        if (r == records.end())
            return Fail(error, where + "no read sheet " + std::to_string(c.sheet));
        std::string* value = r->Column(c.column);
        if (value == nullptr)
            return Fail(error,
                        where + "sheet " + std::to_string(c.sheet) + " has no column " + c.column);
        *value = c.value;
        // Noted so that scoring goes by the new text and no longer by the verdict and marks of the
        // first reading.
        corrected[c.sheet].insert(c.column);
    }
    return true;
}

// Turns a combination character back into its labels by running the encoder on each possible set
// until one gives that character, so the two directions cannot drift apart. If several sets give
// it, the one with the lowest number is returned.
std::string DecodeCombination(char kind, int mode, const std::string& labels, char code,
                              bool& found) {
    found = false;
    const int n = std::min(static_cast<int>(labels.size()), kMaxDecodedOptions);
    COutputStyle style{mode < 1 || mode > 4 ? 1 : mode, '.', '>'};
    for (unsigned set = 0; set < (1u << n); ++set) {
        char marks[kMaxDecodedOptions + 1] = {};
        // Bit i stands for option i: with labels ABC, set 5 is binary 101, which makes the marks
        // "1_1" and the answer "AC".
        for (int i = 0; i < n; ++i) marks[i] = (set >> i) & 1 ? '1' : '_';
        char out[2] = {};
        int position = 0;
        EncodeField(style, labels.c_str(), marks, kind, out, position);
        if (out[0] != code) continue;
        std::string chosen;
        for (int i = 0; i < n; ++i)
            if ((set >> i) & 1) chosen += labels[static_cast<std::size_t>(i)];
        // An empty string can be a real result, the set with no marks, so `found` is what tells it
        // from no match.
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
    // The id is taken before the sheet is checked, so a sheet that cannot be scored still carries
    // the id its record has.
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
        // A version without a key of its own falls back on the common [key]; only when that is
        // empty too does the sheet stay unscored, with the reason in `problem`.
        if (found != rules.versions.end())
            key = &found->second;
        else if (rules.key.empty()) {
            s.problem = "no key for version \"" + s.version + "\"";
            return s;
        }
    }
    s.answers.reserve(rules.questions.size());
    const auto form = rules.fields.find(record.form);
    const std::map<std::string, FieldFacts>* formFields =
        form != rules.fields.end() ? &form->second : nullptr;
    for (const Question& q : rules.questions) {
        Answer a;
        // The question brings its column name already pooled, which spares a lookup for each
        // answer of each sheet.
        a.column = !q.shared.empty() ? q.shared : SharedText(q.column);
        const std::string* value = record.Column(q.column);
        a.value = value != nullptr ? *value : "";
        a.corrected = corrected.count(q.column) > 0;
        const auto k = key->find(q.column);
        a.key = k != key->end() ? k->second : "";
        // A question that this sheet has no column for, or that its key leaves out, does not go
        // through ScoreAnswer, which is what sets an answer's points and maximum.
        if (value == nullptr || a.key.empty())
            a.outcome = Outcome::kUnscored;
        else
            ScoreAnswer(rules, record, formFields, q, a);
        s.score += a.points;
        s.max += a.max;
        s.answers.push_back(std::move(a));
    }
    s.scored = true;
    // 17 points of 20 give 85. A sheet with a maximum of 0 gets 0 instead of a division by zero.
    s.percent = s.max > 0 ? 100.0 * s.score / s.max : 0;
    return s;
}

std::map<std::string, std::vector<int>> DuplicateIds(const std::vector<SheetScore>& scores) {
    // The sheets by id, in their order within an id: 16 bytes a sheet, not a map of every id.
    std::vector<std::pair<const std::string*, int>> all;
    // The pairs point at the ids inside `scores`, which therefore must not change while `all` is
    // in use.
    for (const SheetScore& s : scores)
        if (!s.id.empty()) all.emplace_back(&s.id, s.sheet);
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return *a.first < *b.first; });
    std::map<std::string, std::vector<int>> out;
    for (std::size_t i = 0; i < all.size();) {
        // `end` moves to the first sheet with a different id. After sorting, ids 7, 7, 9 form the
        // groups [0, 2) and [2, 3), and only the first is reported.
        std::size_t end = i + 1;
        while (end < all.size() && *all[end].first == *all[i].first) ++end;
        if (end - i > 1) {
            std::vector<int>& sheets = out[*all[i].first];
            for (std::size_t k = i; k < end; ++k) sheets.push_back(all[k].second);
        }
        i = end;
    }
    return out;
}

// Lists a sheet once if at least one field of its id column was not read cleanly; refused sheets
// are left out.
std::vector<int> BadIds(const Rules& rules, const std::vector<Record>& records,
                        const std::map<int, std::set<std::string>>& corrected) {
    std::vector<int> out;
    if (rules.idColumn.empty()) return out;
    for (const Record& r : records) {
        if (!r.ok) continue;
        const auto c = corrected.find(r.sheet);
        // A corrected id is passed over, because the fields still hold the first reading and would
        // condemn it again.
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

// Gives the class list reader the same quoting rules that the corrections file follows.
std::vector<std::string> CorrectionCells(const std::string& line, bool& good) {
    return SplitCsvLine(line, good);
}

}  // namespace quil::cli::marking
