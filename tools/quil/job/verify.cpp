/*
 * Checks a job file against its form file and its answer key, and gathers what is wrong as lines
 * of text. CheckJob leads: it loads the job, then the forms, derives each defined form's facts and
 * columns, and, when the text has a key, parses the scoring rules and hands them to CheckKey. A
 * job, form file or rule text that does not load ends the check at once, while mismatches are
 * collected so that one run can report many. CheckKey relies on the forms, their styles and the
 * header being filled before it, and writes the normalized key back into the rules.
 */
#include "tools/quil/job/verify.h"

#include <nettle/sha2.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "api/reader.h"
#include "form/form_file.h"
#include "recognition/coding.h"
#include "recognition/field_report.h"
#include "recognition/result.h"
#include "tools/quil/station/outputs.h"
#include "tools/quil/text.h"

namespace quil::cli::job {

namespace {

constexpr std::size_t kMaxJobBytes = 16u << 20;
// With 8 options CodesOf tries 2^8 - 1 = 255 sets; each further option would double that.
constexpr int kMaxEnumeratedOptions = 8;  // the results of fields of up to 8 options are listed

// The fields of a form as the recognition grades them on a sheet without marks: each field's
// kind and option labels.
std::vector<marking::FieldFacts> FieldsOf(const CForm& form, int count) {
    struct Visit {
        static void Take(const CFieldReport& report, void* context) {
            auto* out = static_cast<std::vector<marking::FieldFacts>*>(context);
            marking::FieldFacts f;
            f.kind = report.kind;
            for (int i = 0; i < report.optionCount && i < kMaxFieldOptions; ++i)
                f.labels += report.options[i].label;
            out->push_back(f);
        }
    };
    auto image = std::make_unique<CSheetImage>();
    auto grading = std::make_unique<CFormGrading>();
    GradeForm(form, *image, *grading);
    std::vector<marking::FieldFacts> out;
    ReportFields(grading->sheet, count, &Visit::Take, &out);
    return out;
}

// Lists the labels for a message: "A BC" gives "A, B, C", and blanks alone or no labels give
// "none".
std::string Options(const std::string& labels) {
    std::string out;
    for (const char c : labels)
        if (c != ' ') out += (out.empty() ? "" : ", ") + std::string(1, c);
    return out.empty() ? "none" : out;
}

// The characters a single-result field of kinds B and b can give: every set of its options
// coded under the form's output style.
std::string CodesOf(const marking::FieldFacts& f, const COutputStyle& style) {
    const int n = std::min(static_cast<int>(f.labels.size()), kMaxEnumeratedOptions);
    std::string out;
    // Each bit of set stands for one option, and the empty set 0 is passed over. With three
    // options, set 5 (binary 101) becomes the marks "1_1". Without options the loop does not run
    // and the result is empty, which sends Normalize back to the labels.
    for (unsigned set = 1; set < (1u << n); ++set) {
        char marks[kMaxEnumeratedOptions + 1] = {};
        for (int i = 0; i < n; ++i) marks[i] = (set >> i) & 1 ? '1' : '_';
        char c[2] = {};
        int at = 0;
        EncodeField(style, f.labels.c_str(), marks, f.kind, c, at);
        if (out.find(c[0]) == std::string::npos) out += c[0];
    }
    return out;
}

// One label of the field, or why not.
bool Label(const std::string& text, const marking::FieldFacts& f, std::string& why) {
    const bool found =
        text.size() == 1 && text[0] != ' ' && f.labels.find(text[0]) != std::string::npos;
    if (found) return true;
    why = "\"" + EscapeBytes(text) + "\" is no option of its field (options " + Options(f.labels) +
          ")";
    if (text.size() == 1) {
        // The casts are needed because the character functions are undefined for negative values,
        // which a plain char can hold.
        const char other =
            std::isupper(static_cast<unsigned char>(text[0]))
                ? static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])))
                : static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        // Digits and signs have no other case and get no hint; "a" against the labels "ABCD" gets
        // the hint "A".
        if (other != text[0] && f.labels.find(other) != std::string::npos)
            why += ": the labels are written as the form writes them, \"" + std::string(1, other) +
                   "\"";
    }
    return false;
}

// Gives one part more than there are separators, so an empty text is one empty part and "A+" is
// "A" and an empty part. Label refuses the empty ones.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> out(1);
    for (const char c : text) {
        if (c == separator)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// The key entry as the scoring compares it, checked against the field; false with the reason.
bool Normalize(const marking::KeyEntry& e, const marking::FieldFacts& f, const COutputStyle& style,
               std::string& key, std::string& why) {
    key.clear();
    const std::vector<std::string> parts = Split(e.text, '\x1f');
    if (marking::IsSetKind(f.kind)) {
        // Older jobs wrote these keys as combination letters, one per question: read as labels,
        // "E" would silently stand for E instead of the A+B it coded.
        if (e.character) {
            why = "a multiple-answer question's key is written as option labels in a list, " +
                  std::string(
                      "one entry per question: [\"A+C\", \"B\"] (a string of one "
                      "letter per question is not read)");
            return false;
        }
        // Three spellings lead to the same labels: a list split at \x1f above, "A+C" split at the
        // plus, and "AC" taken letter by letter.
        std::vector<std::string> labels = parts;
        if (!e.list) {
            labels.clear();
            if (e.text.find('+') != std::string::npos)
                labels = Split(e.text, '+');
            else
                for (const char c : e.text) labels.emplace_back(1, c);
        }
        for (const std::string& l : labels) {
            if (!Label(l, f, why)) return false;
            if (key.find(l[0]) == std::string::npos) key += l;
        }
        // The sort makes the order of writing irrelevant; with the repeats dropped above, C, A, C
        // becomes "AC".
        std::sort(key.begin(), key.end());
        return true;
    }
    if (e.text.size() > 1 && !e.list) {
        why = "\"" + EscapeBytes(e.text) +
              "\": a single-choice question has one answer; several accepted answers are "
              "written as a list: " +
              e.column + " = [\"A\", \"D\"]";
        return false;
    }
    // Fields of kinds B and b are checked against the characters they can code to, others against
    // their labels. An empty codes string selects the label check below.
    const std::string codes = f.kind == 'B' || f.kind == 'b' ? CodesOf(f, style) : std::string();
    for (const std::string& p : parts) {
        if (codes.empty() ? !Label(p, f, why)
                          : (p.size() != 1 || codes.find(p[0]) == std::string::npos)) {
            if (!codes.empty()) why = "\"" + EscapeBytes(p) + "\" is no result its field can give";
            return false;
        }
        // Accepted answers keep the order they are written in, unlike the sorted set above: ["D",
        // "A"] gives "DA".
        if (key.find(p[0]) == std::string::npos) key += p;
    }
    return true;
}

std::string At(const std::string& path, int line, int column = 0) {
    std::string out = path;
    if (line > 0) out += ":" + std::to_string(line);
    if (column > 0) out += ":" + std::to_string(column);
    return out + ": ";
}

std::string FormLoadProblem(const Checked& c, const CFormLoadReport& report) {
    const std::string form = EscapeBytes(c.job.formPath);
    if (!report.opened)
        return form + ": cannot open the form file the job " + EscapeBytes(c.job.path) +
               " names (form paths are taken from the job file's folder)";
    if (report.stopLine > 0)
        return form + ":" + std::to_string(report.stopLine) + ": " + ErrorText(report.error) +
               " (code " + std::to_string(report.error) + ")";
    return form + ": " + ErrorText(report.error) + " (code " + std::to_string(report.error) + ")";
}

// False both for a file that does not open and for one over kMaxJobBytes; in the second case text
// already holds the contents.
bool ReadText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return text.size() <= kMaxJobBytes;
}

// Compares the key with the forms in steps: the length of each run, each written entry against its
// field, the field facts copied for scoring, and the column names. styles[i] must belong to
// c.forms[i]. Problems are added and the checks go on, so the rules may be only partly filled when
// some were found.
void CheckKey(Checked& c, const std::vector<std::unique_ptr<COutputStyle>>& styles,
              std::vector<std::string>& problems) {
    marking::Rules& rules = c.rules;
    const std::string& path = c.job.path;
    // The forms a key table applies to.
    const auto formsOf = [&](const std::string& version) {
        // An empty version, or versions not told apart by form, reach every form; otherwise only
        // the form whose letter is the version.
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < c.forms.size(); ++i)
            if (version.empty() || !rules.versionByForm ||
                version == std::string(1, c.forms[i].letter))
                out.push_back(i);
        return out;
    };
    const auto column = [&](const FormFacts& form, const std::string& name) -> const Column* {
        for (const Column& col : form.columns)
            if (col.name == name) return &col;
        return nullptr;
    };
    const auto table = [](const std::string& version) {
        return version.empty() ? std::string("key") : "keys." + version;
    };
    for (const marking::KeyRun& run : rules.runs) {
        const std::vector<std::size_t> forms = formsOf(run.version);
        if (forms.empty()) {
            problems.push_back(At(path, run.line) + table(run.version) +
                               ": the form file has no form " + EscapeBytes(run.version));
            continue;
        }
        if (run.single) continue;
        bool any = false;
        for (const std::size_t i : forms) {
            // A run's length on this form is the highest index among its columns; 0 means the form
            // does not have the run, which is a problem only if no form has it.
            int size = 0;
            for (const Column& col : c.forms[i].columns)
                if (col.run == run.run) size = std::max(size, col.index);
            if (size == 0) continue;
            any = true;
            if (run.entries == size) continue;
            const std::string what = std::to_string(run.entries) + " entries for the " +
                                     std::to_string(size) + " questions of " + run.run +
                                     " on form " + std::string(1, c.forms[i].letter) + ": ";
            // With 50 questions in run q, 48 entries report that q49 has no key, and 52 entries
            // that entry 51 names no question.
            problems.push_back(
                At(path, run.line, run.at) + table(run.version) + "." + run.run + ": " + what +
                (run.entries < size
                     ? run.run + std::to_string(run.entries + 1) +
                           " has no key (write \"-\" for a question left out of the scoring)"
                     : "entry " + std::to_string(size + 1) + " names no question"));
        }
        if (!any)
            problems.push_back(At(path, run.line, run.at) + table(run.version) + "." + run.run +
                               ": no run or column of the job has this name");
    }
    for (const marking::KeyEntry& e : rules.written) {
        // These stand for a question without a key and are not checked against a field.
        if (e.text.empty() || e.text == "-" || e.text == " ") continue;
        bool first = true;
        // An entry has to fit every form it applies to that has the column. The breaks below keep
        // it to one problem per entry.
        for (const std::size_t i : formsOf(e.version)) {
            const Column* col = column(c.forms[i], e.column);
            if (col == nullptr) continue;
            if (col->fields.size() != 1) {
                problems.push_back(At(path, e.line, e.at) + table(e.version) + "." + e.column +
                                   ": a key is given for questions, one field each");
                break;
            }
            const marking::FieldFacts& f =
                c.forms[i].fields[static_cast<std::size_t>(col->fields[0]) - 1];
            std::string key, why;
            if (!Normalize(e, f, *styles[i], key, why)) {
                problems.push_back(At(path, e.line, e.at) + table(e.version) + ": " + e.column +
                                   ": " + why);
                break;
            }
            // The first form that accepts the entry supplies the stored key, in the shared table
            // or the version's own; later forms only check it.
            if (first) (e.version.empty() ? rules.key : rules.versions[e.version])[e.column] = key;
            first = false;
        }
    }
    // Modes and fields are filed by form letter; columns outside a run or spanning several fields
    // get no field facts.
    for (const FormFacts& form : c.forms) {
        const std::string letter(1, form.letter);
        rules.modes[letter] = form.mode;
        for (const Column& col : form.columns)
            if (!col.run.empty() && col.fields.size() == 1)
                rules.fields[letter][col.name] =
                    form.fields[static_cast<std::size_t>(col.fields[0]) - 1];
    }
    // Both names may be empty; one that is set must be among the columns, so the header has to be
    // built before this.
    for (const std::string* name : {&rules.idColumn, &rules.versionColumn})
        if (!name->empty() && std::find(c.header.begin(), c.header.end(), *name) == c.header.end())
            problems.push_back(At(path, 0) + "scoring: " + EscapeBytes(*name) +
                               " is no column of the job");
    for (const std::string& name : station::ScoreColumns())
        if (std::find(c.header.begin(), c.header.end(), name) != c.header.end())
            problems.push_back(At(path, 0) + "the column name \"" + name +
                               "\" is taken by the score; give the column another name");
}

}  // namespace

bool LoadForms(const std::string& path, LoadedForms& forms) {
    return LoadFormFile(forms.set, 0, path.c_str(), forms.report);
}

int FieldCount(const CForm& form) { return CountFields(form.fields, CReader::kWorkSize); }

FormFacts FactsOf(const CForm& form) {
    FormFacts f;
    f.letter = form.letter;
    f.fieldCount = FieldCount(form);
    f.mode = form.outputStyle.mode;
    f.fields = FieldsOf(form, f.fieldCount);
    return f;
}

// Null when no form has the letter. The pointer goes into forms and is void once that vector is
// refilled or the Checked is gone.
const FormFacts* Checked::Form(char letter) const {
    for (const FormFacts& f : forms)
        if (f.letter == letter) return &f;
    return nullptr;
}

bool FileSha256(const std::string& path, std::string& hex) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    sha256_ctx ctx;
    sha256_init(&ctx);
    char buffer[1 << 14];
    // The last, short block sets the stream's fail bit, so gcount keeps the loop going for it:
    // 20000 bytes are hashed as 16384 and then 3616, and the next read gives 0 and ends it.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        sha256_update(&ctx, static_cast<std::size_t>(in.gcount()),
                      reinterpret_cast<const uint8_t*>(buffer));
    // The end of the file also fails the read; only bad tells a real read error from it.
    if (in.bad()) return false;
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
    hex.clear();
    for (const uint8_t b : digest) {
        hex += "0123456789abcdef"[b >> 4];
        hex += "0123456789abcdef"[b & 15];
    }
    return true;
}

bool CheckJob(const std::string& path, Checked& c, std::vector<std::string>& problems) {
    // The caller may pass a list that already has lines; success means none were added.
    const std::size_t before = problems.size();
    c = Checked{};
    std::string error;
    if (!LoadJob(path, c.job, error)) {
        problems.push_back(error);
        return false;
    }
    auto loaded = std::make_shared<LoadedForms>();
    if (!LoadForms(c.job.formPath, *loaded)) {
        problems.push_back(FormLoadProblem(c, loaded->report));
        return false;
    }
    c.loaded = loaded;
    const CFormSet* set = &loaded->set;
    FileSha256(c.job.formPath, c.formSha256);
    std::vector<std::vector<Column>> all;
    std::vector<std::unique_ptr<COutputStyle>> styles;
    for (int slot = 0; slot < kFormsPerSide; ++slot) {
        const CForm& form = set->Form(0, slot);
        if (!form.defined) continue;
        FormFacts f = FactsOf(form);
        std::vector<std::string> found;
        f.columns = ColumnsFor(&c.job, form.letter, f.fieldCount, &found);
        for (const std::string& p : found)
            problems.push_back(EscapeBytes(path) + ": form " + EscapeBytes({form.letter}) + ": " +
                               EscapeBytes(p));
        all.push_back(f.columns);
        // styles and c.forms grow in the same round and so stay in step index for index, which
        // CheckKey needs; undefined slots add to neither.
        styles.push_back(std::make_unique<COutputStyle>(form.outputStyle));
        c.forms.push_back(std::move(f));
    }
    c.header = Header(all);
    std::string letters;
    for (const FormFacts& f : c.forms)
        letters += (letters.empty() ? "" : ", ") + std::string(1, f.letter);
    for (const auto& [letter, line] : c.job.formLines)
        if (c.Form(letter) == nullptr)
            problems.push_back(At(path, line) + "forms." + std::string(1, letter) +
                               ": the form file has no form " + std::string(1, letter) +
                               " (it has " + letters + ")");
    std::string text;
    if (!ReadText(path, text)) {
        problems.push_back(path + ": the job file could not be read");
        return false;
    }
    try {
        const toml::table root = toml::parse(text);
        c.hasKey = root.contains("key") || root.contains("keys");
    } catch (const toml::parse_error&) {
        c.hasKey = true;  // LoadJob read it; this cannot differ
    }
    if (c.hasKey) {
        marking::RunTable runs;
        for (const FormFacts& f : c.forms)
            for (const Column& col : f.columns)
                runs.emplace(col.name, std::make_pair(col.run, col.index));
        // A bare file name has no parent path, and "." then stands for the current folder.
        const std::string dir = std::filesystem::path(path).parent_path().string();
        if (!marking::ParseRules(text, dir.empty() ? "." : dir, c.rules, &error, &runs)) {
            problems.push_back(EscapeBytes(path) + ": " + error);
            return false;
        }
        CheckKey(c, styles, problems);
    }
    return problems.size() == before;
}

}  // namespace quil::cli::job
