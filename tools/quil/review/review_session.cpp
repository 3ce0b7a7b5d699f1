/*
 * Keeps the queue of fields in review and carries decisions to the corrections file and into
 * memory. batch_ stays as read, while current_ holds the same records with the decisions applied;
 * comparing the two gives the scores before and after. Decide works out the column's new value,
 * Write appends it to the file and then Apply changes memory, and steps_ remembers what was
 * replaced so that Undo can write it back. Open builds the queue and then replays an existing file
 * to reach the same state, so Write's columns and Replay's reading of them must change together.
 * The private helpers expect the mutex to be held.
 */
#include "tools/quil/review/review_session.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "recognition/coding.h"
#include "tools/quil/fail.h"
#include "tools/quil/text.h"

namespace quil::cli::review {

namespace {

using namespace marking;

constexpr int kNeighbours = 2;  // fields shown on each side of the one in review

bool IsChoiceKind(char kind) { return kind == 'M' || kind == 'm'; }
bool IsDigitKind(char kind) { return kind == 'B' || kind == 'b'; }

// One character per marked option, in option order: A and C marked out of A to D give "AC".
// Item::labels has this form throughout.
std::string MarkedLabels(const ReviewEntry& e) {
    std::string out;
    for (const Option& o : e.options)
        if (o.marked && !o.label.empty()) out += o.label[0];
    return out;
}

// The labels in the order of the field's options.
std::string InOptionOrder(const ReviewEntry& e, const std::string& labels) {
    // Walking the options rather than `labels` also drops characters that are no option and
    // repeated ones: "CAC" over A to D gives "AC".
    std::string out;
    for (const Option& o : e.options)
        if (!o.label.empty() && labels.find(o.label[0]) != std::string::npos) out += o.label[0];
    return out;
}

// The character the reader writes for a multiple-choice field with these options marked, under
// the form's output mode: a correction then reads as the reader's own answer would.
std::string CodeOf(const ReviewEntry& e, int mode, const std::string& labels) {
    std::string all, marks;
    for (const Option& o : e.options) {
        const char label = o.label.empty() ? ' ' : o.label[0];
        all += label;
        // Both strings run parallel to the options: "BD" over A to D gives all = "ABCD" and marks
        // = "_1_1". An option without a label holds its place with a space.
        marks += labels.find(label) != std::string::npos ? '1' : '_';
    }
    // A mode outside 1 to 4 is taken as 1.
    COutputStyle style{mode < 1 || mode > 4 ? 1 : mode, '.', '>'};
    char out[2] = {};
    int position = 0;
    EncodeField(style, all.c_str(), marks.c_str(), e.kind, out, position);
    // When the encoder yields nothing, or its sign for blank or multiple marks, the set has no
    // character of its own and the labels are written instead, so the result may be several
    // characters long.
    return out[0] != '\0' && out[0] != style.blankChar && out[0] != style.multiChar
               ? std::string(1, out[0])
               : labels;
}

bool HasLabel(const ReviewEntry& e, const std::string& value) {
    return value.size() == 1 && std::any_of(e.options.begin(), e.options.end(),
                                            [&](const Option& o) { return o.label == value; });
}

// Each option's picture made once, in a directory of the run that is gone again at once.
void DrawPictures(const std::vector<Record>& records, std::vector<Item>& items) {
    // Needs item.record filled in. A failure costs pictures, not the review: an item left without
    // bytes is reported as having no picture.
    const char* tmp = std::getenv("TMPDIR");
    std::string dir =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/quil-review-XXXXXX";
    // mkdtemp replaces the X's in place, hence the writable buffer; the path of the picture can be
    // built only afterwards.
    if (::mkdtemp(&dir[0]) == nullptr) return;
    const std::string path = dir + "/field.png";
    std::string why;
    for (Item& item : items) {
        if (!WriteFieldPng(path, records[item.record], item.entry, &why)) continue;
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        item.picture = bytes.str();
        ::unlink(path.c_str());
    }
    ::rmdir(dir.c_str());
}

std::string Json(const std::string& text) { return JsonBytes(text); }

}  // namespace

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    // gmtime_r fills a local struct, where gmtime would share one among the server's threads.
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

bool Session::Open(const std::string& job, const std::string& results,
                   const std::string& corrections, const std::string& operatorName,
                   const ReviewChoice& review, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (operatorName.size() > kMaxOperatorBytes ||
        std::any_of(operatorName.begin(), operatorName.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return Fail(error, "the operator's name is longer than " +
                               std::to_string(kMaxOperatorBytes) + " bytes or holds control bytes");
    operator_ = operatorName;
    if (!LoadBatch(job, results, "", review, batch_, error)) return false;
    current_ = batch_.records;
    // The blank character is learned from the results: the first S or s field read as blank on a
    // form supplies it, and emplace ignores later ones.
    for (const Record& r : batch_.records)
        for (const Field& f : r.fields)
            if ((f.kind == 'S' || f.kind == 's') && f.verdict == "blank" && f.character.size() == 1)
                blankOf_.emplace(r.form, f.character[0]);
    for (const ReviewEntry& e : batch_.review) {
        Item item;
        item.entry = e;
        for (std::size_t i = 0; i < batch_.records.size(); ++i)
            if (batch_.records[i].sheet == e.sheet && batch_.records[i].ok) {
                item.record = i;
                break;
            }
        const Record& r = batch_.records[item.record];
        item.field = e.field;
        // Counted from zero over the fields that share the column. For a column made of fields 7,
        // 8 and 9, field 8 gets position 1 and width 3.
        item.width = 0;
        for (const Field& f : r.fields)
            if (f.column == e.column) {
                if (f.number < e.field) ++item.position;
                ++item.width;
            }
        item.labels = MarkedLabels(e);
        item.window = FieldWindow(r, e);
        items_.push_back(std::move(item));
    }
    DrawPictures(batch_.records, items_);
    std::string text;
    // Comes last, because Replay looks up items_ and changes current_. `text` receives what the
    // file holds already.
    return file_.Open(corrections, text, error) && Replay(text, error);
}

// The corrections so far, line by line as quil score takes them; the audit columns tell which
// field each decision was about and which lines take one back.
bool Session::Replay(const std::string& text, std::string* error) {
    std::vector<Correction> list;
    if (!ParseCorrections(text, file_.Path(), list, error)) return false;
    {
        // The list is tried on a copy first, so a file that is refused leaves current_ and the
        // steps untouched.
        std::vector<Record> scratch = batch_.records;
        std::map<int, std::set<std::string>> seen;
        if (!ApplyCorrections(list, scratch, seen, error)) {
            if (error) *error = file_.Path() + ": " + *error;
            return false;
        }
    }
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (const Correction& c : list) {
        bool good = true;
        // c.line counts from 1, the vector from 0.
        const std::vector<std::string> cells =
            CorrectionCells(lines[static_cast<std::size_t>(c.line - 1)], good);
        // Cells 4 and 7 are the field and the action in the order Write appends them. A line
        // without an action still changes the column's value below, but adds no step and leaves
        // the items' marks alone.
        const std::string action = cells.size() > 7 ? cells[7] : "";
        const int field = cells.size() > 4 ? std::atoi(cells[4].c_str()) : 0;
        // Only labels and action come from the step. The value put back is the one on the undo
        // line itself, applied below like any other.
        if (action == "undo" && !steps_.empty()) {
            const Step s = steps_.back();
            steps_.pop_back();
            items_[s.item].labels = s.labels;
            items_[s.item].action = s.action;
        }
        for (std::size_t i = 0; i < items_.size(); ++i) {
            Item& item = items_[i];
            if (item.entry.sheet != c.sheet || item.field != field ||
                item.entry.column != c.column || (action != "set" && action != "keep"))
                continue;
            // Must precede the changes below: the step holds the value, labels and action from
            // before this line, as Decide records them.
            steps_.push_back({i, ValueOf(item), item.labels, item.action});
            item.action = action;
            if (IsChoiceKind(item.entry.kind))
                item.labels = action == "keep" ? MarkedLabels(item.entry) : LabelsOf(item, c.value);
        }
        for (Record& r : current_)
            if (r.sheet == c.sheet && r.ok) {
                *r.Column(c.column) = c.value;
                corrected_[c.sheet].insert(c.column);
                break;
            }
    }
    return true;
}

// The options a multiple-choice value stands for: the labels themselves, or the one character
// the reader codes a set as.
std::string Session::LabelsOf(const Item& item, const std::string& value) const {
    // Several characters can only be the labels themselves, and an empty value gives no labels.
    if (value.size() != 1) return InOptionOrder(item.entry, value);
    // A form without an entry counts as mode 1, as it does in Decide; the two must agree for a
    // coded value to decode to the same set.
    const auto mode = batch_.rules.modes.find(batch_.records[item.record].form);
    std::string labels;
    for (const Option& o : item.entry.options) labels += o.label.empty() ? ' ' : o.label[0];
    bool found = false;
    const std::string set =
        DecodeCombination(item.entry.kind, mode != batch_.rules.modes.end() ? mode->second : 1,
                          labels, value[0], found);
    // A character that is no code is taken as a label, and gives "" when no option bears it.
    return found ? set : InOptionOrder(item.entry, value);
}

std::string Session::ValueOf(const Item& item) const {
    const std::string* v = current_[item.record].Column(item.entry.column);
    return v != nullptr ? *v : "";
}

bool Session::Decide(std::size_t index, const std::string& value, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= items_.size()) return Fail(error, "no such field in the queue");
    // Nothing is changed until Write succeeds, so each refusal below leaves the session as it was.
    const Item& item = items_[index];
    const ReviewEntry& e = item.entry;
    const std::string* asRead = batch_.records[item.record].Column(e.column);
    std::string character, labels = item.labels;
    const std::string action = value == "keep" ? "keep" : "set";
    if (value == "keep") {
        character = e.character;
        labels = MarkedLabels(e);
    } else if (IsChoiceKind(e.kind)) {
        // A choice value may be several characters long, so it has no fixed place in a column
        // shared by several fields.
        if (item.width != 1)
            return Fail(error, "a column of several multiple-choice fields is corrected by hand");
        if (value == "blank") {
            labels.clear();
        } else if (HasLabel(e, value)) {
            // Toggles the option: with "AC" marked, "B" gives "ABC" and "A" gives "C".
            // InOptionOrder puts the added label in its place.
            const std::size_t at = labels.find(value[0]);
            labels =
                at == std::string::npos ? InOptionOrder(e, labels + value) : labels.erase(at, 1);
        } else {
            return Fail(error, "the field has no option " + value);
        }
    } else if (value == "blank") {
        // A shared column must keep one character per field, so a blank there is the form's blank
        // character, or a space when the results showed none. A column of one field simply becomes
        // empty.
        const auto blank = blankOf_.find(batch_.records[item.record].form);
        character =
            item.width == 1 ? "" : std::string(1, blank != blankOf_.end() ? blank->second : ' ');
    } else if (IsDigitKind(e.kind) ? value.size() == 1 && value[0] >= '0' && value[0] <= '9'
                                   : HasLabel(e, value)) {
        character = value;
    } else {
        return Fail(error, "the field has no option " + value);
    }
    std::string next;
    if (IsChoiceKind(e.kind) && value != "keep") {
        const auto mode = batch_.rules.modes.find(batch_.records[item.record].form);
        next = labels.empty()
                   ? ""
                   : CodeOf(e, mode != batch_.rules.modes.end() ? mode->second : 1, labels);
    } else if (item.width == 1) {
        // "keep" restores the whole column as read, which may differ from the entry's single
        // character.
        next = value == "keep" && asRead != nullptr ? *asRead : character;
    } else {
        // Replaces one character and leaves the other fields' decisions in place: "1234" with "7"
        // at position 2 becomes "1274". A value of another length cannot be matched to its fields
        // and is refused.
        next = ValueOf(item);
        if (next.size() != static_cast<std::size_t>(item.width) || character.size() != 1)
            return Fail(error, "the column's value has not one character per field");
        next[static_cast<std::size_t>(item.position)] = character[0];
    }
    // Taken before Write, which overwrites these values through Apply, but pushed only once the
    // line is written.
    const Step step{index, ValueOf(item), item.labels, item.action};
    if (!Write(index, next, labels, action, error)) return false;
    steps_.push_back(step);
    return true;
}

bool Session::Undo(std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (steps_.empty()) return Fail(error, "nothing to undo");
    const Step s = steps_.back();
    // The step is dropped only after the line is written, so a failed undo can be tried again.
    // Repeated undos walk further back, since an undo adds no step.
    if (!Write(s.item, s.value, s.labels, "undo", error)) return false;
    items_[s.item].action = s.action;
    steps_.pop_back();
    return true;
}

bool Session::Write(std::size_t index, const std::string& value, const std::string& labels,
                    const std::string& action, std::string* error) {
    // File before memory: when the append fails, the page goes on showing what the file holds. The
    // fourth cell is the value as read, not the one being replaced.
    const Item& item = items_[index];
    const std::string* read = batch_.records[item.record].Column(item.entry.column);
    if (!file_.Append(
            {std::to_string(item.entry.sheet), item.entry.column, value,
             read != nullptr ? *read : "", std::to_string(item.field), UtcNow(), operator_, action},
            error))
        return false;
    Apply(index, value, labels, action);
    return true;
}

void Session::Apply(std::size_t index, const std::string& value, const std::string& labels,
                    const std::string& action) {
    Item& item = items_[index];
    item.labels = labels;
    // For an undo the earlier action is not known here; Undo restores it from the step.
    if (action != "undo") item.action = action;
    *current_[item.record].Column(item.entry.column) = value;
    // An undone column stays listed as corrected. Replay does the same, so a reopened session
    // scores the sheet like the running one.
    corrected_[item.entry.sheet].insert(item.entry.column);
}

const std::string* Session::Picture(std::size_t index) const {
    // Takes no lock: items_ and its pictures do not change after Open, which also keeps the
    // returned pointer valid for the session's life.
    return index < items_.size() && !items_[index].picture.empty() ? &items_[index].picture
                                                                   : nullptr;
}

std::string Session::FieldText(const Record& record, const Field& field) const {
    const std::string* v = record.Column(field.column);
    if (v == nullptr) return field.character;
    int position = 0, width = 0;
    for (const Field& f : record.fields)
        if (f.column == field.column) {
            if (f.number < field.number) ++position;
            ++width;
        }
    // A sole field owns the whole value, however long. Otherwise the field's character is cut out
    // by position, and a value whose length does not match the fields falls back to the character
    // as read.
    if (width == 1) return *v;
    return v->size() == static_cast<std::size_t>(width) ? v->substr(position, 1) : field.character;
}

std::string Session::ItemJson(std::size_t index) const {
    const Item& item = items_[index];
    const ReviewEntry& e = item.entry;
    const Record& now = current_[item.record];
    static const std::set<std::string> kNone;
    const auto c = corrected_.find(e.sheet);
    const SheetScore before = batch_.scores[item.record];
    // Scored anew on each call from the records as they stand, so decisions on other fields of the
    // same sheet count in "after" as well.
    const SheetScore after =
        ScoreSheet(batch_.rules, now, c != corrected_.end() ? c->second : kNone);
    std::string reasons, codes, options, neighbours, keys;
    for (const std::string& r : e.reasons) {
        reasons += (reasons.empty() ? "" : ",") + Json(PlainReason(e, r));
        codes += (codes.empty() ? "" : ",") + Json(r);
    }
    for (const Option& o : e.options)
        options += std::string(options.empty() ? "" : ",") + "{\"label\":" + Json(o.label) +
                   ",\"intensity\":" + std::to_string(o.intensity) +
                   ",\"marked\":" + (o.marked ? "true" : "false") +
                   ",\"row\":" + std::to_string(o.row) + ",\"column\":" + std::to_string(o.column) +
                   "}";
    if (IsDigitKind(e.kind))
        for (char d = '0'; d <= '9'; ++d)
            keys += std::string(keys.empty() ? "" : ",") + "\"" + d + "\"";
    else
        for (const Option& o : e.options)
            if (o.label.size() == 1) keys += (keys.empty() ? "" : ",") + Json(o.label);
    // Looked up in `now` because FieldText needs the field's column and number; when it is not
    // found the value is empty.
    const Field* self = nullptr;
    for (const Field& f : now.fields)
        if (f.number == item.field) self = &f;
    for (const Field& f : now.fields) {
        // Neighbours go by field number, not by queue: field 10 shows 8, 9, 11 and 12 where the
        // sheet has them, with decisions applied.
        if (f.number == item.field || f.number < item.field - kNeighbours ||
            f.number > item.field + kNeighbours)
            continue;
        neighbours += std::string(neighbours.empty() ? "" : ",") + "{\"column\":" + Json(f.column) +
                      ",\"field\":" + std::to_string(f.number) +
                      ",\"value\":" + Json(FieldText(now, f)) + "}";
    }
    const std::string* name = now.Column("name");
    // After a "set", a choice field shows its marked labels instead of the coded character in the
    // column.
    const std::string value = IsChoiceKind(e.kind) && item.action == "set" ? item.labels
                              : self != nullptr                            ? FieldText(now, *self)
                                                                           : "";
    const CropWindow& w = item.window;
    return "{\"index\":" + std::to_string(index) + ",\"sheet\":" + std::to_string(e.sheet) +
           ",\"column\":" + Json(e.column) + ",\"field\":" + std::to_string(item.field) +
           ",\"position\":" + std::to_string(item.position) +
           ",\"width\":" + std::to_string(item.width) +
           ",\"kind\":" + Json(std::string(1, e.kind)) + ",\"read\":" + Json(e.character) +
           ",\"read_as\":" + Json(ReadAs(e)) + ",\"value\":" + Json(value) +
           ",\"action\":" + Json(item.action) + ",\"reasons\":[" + reasons + "],\"codes\":[" +
           codes + "],\"bound\":" + Number(e.bound) +
           ",\"margin\":" + (e.unbounded ? "null" : Number(e.margin)) + ",\"options\":[" + options +
           "],\"keys\":[" + keys + "],\"neighbours\":[" + neighbours +
           "],\"id\":" + Json(after.id) + ",\"name\":" + Json(name != nullptr ? *name : "") +
           ",\"form\":" + Json(now.form) + ",\"scored\":" + (after.scored ? "true" : "false") +
           ",\"before\":" + Number(before.score) + ",\"after\":" + Number(after.score) +
           ",\"max\":" + Number(after.max) +
           ",\"picture\":" + (item.picture.empty() ? "false" : "true") +
           ",\"window\":{\"firstRow\":" + std::to_string(w.firstRow) +
           ",\"lastRow\":" + std::to_string(w.lastRow) +
           ",\"firstColumn\":" + std::to_string(w.firstColumn) +
           ",\"lastColumn\":" + std::to_string(w.lastColumn) + "}}";
}

std::string Session::StateJson() {
    // One lock for the whole text, so the counts and the items belong to the same moment. ItemJson
    // must not lock again, as std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t decided = 0;
    std::string items;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // Adds 1 for an item with a decision in force; one undone back to no action is not
        // counted.
        decided += !items_[i].action.empty();
        items += (i ? ",\n" : "") + ItemJson(i);
    }
    return "{\"total\":" + std::to_string(items_.size()) +
           ",\"decided\":" + std::to_string(decided) +
           ",\"undo\":" + (steps_.empty() ? "false" : "true") + ",\"operator\":" + Json(operator_) +
           ",\"results\":" + Json(batch_.resultsPath) + ",\"corrections\":" + Json(file_.Path()) +
           ",\"items\":[" + items + "]}";
}

}  // namespace quil::cli::review
