#include "tools/quil/marking/results.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "recognition/sheet_image.h"
#include "tools/quil/fail.h"
#include "tools/quil/marking/json.h"

namespace quil::cli::marking {

namespace {

constexpr std::size_t kMaxRecords = 1000000;
constexpr std::size_t kMaxOptions = 119;  // the most options a field can have

constexpr double kMaxInteger = 1e9;

// The keys one kind of object may have, and which of them it must have.
struct Key {
    const char* name;
    enum Kind { kInteger, kSheet, kNumber, kNumberOrNull, kString, kBool, kObject, kArray } kind;
    bool required;
};

// Sheets as `quil read --jsonl` writes them; "job", "form_sha256", "field_count" and "codes"
// say which job and form a record was read with.
const Key kRecordKeys[] = {
    {"sheet", Key::kSheet, true},          {"time", Key::kString, true},
    {"form", Key::kString, true},          {"ok", Key::kBool, true},
    {"code", Key::kInteger, true},         {"message", Key::kString, true},
    {"result", Key::kString, true},        {"columns", Key::kObject, false},
    {"codes", Key::kObject, false},        {"score", Key::kNumber, false},
    {"max", Key::kNumber, false},          {"percent", Key::kNumber, false},
    {"fields", Key::kArray, false},        {"raster", Key::kObject, false},
    {"job", Key::kString, false},          {"form_sha256", Key::kString, false},
    {"field_count", Key::kInteger, false}, {"name", Key::kString, false}};
const Key kFieldKeys[] = {{"number", Key::kInteger, false}, {"column", Key::kString, false},
                          {"kind", Key::kString, false},    {"char", Key::kString, false},
                          {"verdict", Key::kString, false}, {"margin", Key::kNumberOrNull, false},
                          {"faint", Key::kBool, false},     {"bound", Key::kNumberOrNull, false},
                          {"options", Key::kArray, false}};
const Key kOptionKeys[] = {{"row", Key::kInteger, false},  {"column", Key::kInteger, false},
                           {"label", Key::kString, false}, {"intensity", Key::kInteger, false},
                           {"marked", Key::kBool, false},  {"bound", Key::kNumberOrNull, false}};
const Key kRasterKeys[] = {
    {"rows", Key::kInteger, true}, {"columns", Key::kInteger, true}, {"cells", Key::kString, true}};
// The places of the keys in their tables.
enum RecordKey {
    kSheetKey,
    kTimeKey,
    kFormKey,
    kOkKey,
    kCodeKey,
    kMessageKey,
    kResultKey,
    kColumnsKey,
    kCodesKey,
    kScoreKey,
    kMaxKey,
    kPercentKey,
    kFieldsKey,
    kRasterKey,
    kJobKey,
    kShaKey,
    kFieldCountKey,
    kNameKey
};
static_assert(kNameKey + 1 == std::size(kRecordKeys), "a place for every record key");
enum FieldKey {
    kNumberKey,
    kColumnKey,
    kKindKey,
    kCharKey,
    kVerdictKey,
    kMarginKey,
    kFaintKey,
    kFieldBoundKey,
    kOptionsKey
};
enum OptionKey { kRowKey, kOptionColumnKey, kLabelKey, kIntensityKey, kMarkedKey, kBoundKey };
enum RasterKey { kRowsKey, kRasterColumnsKey, kCellsKey };

const char* Expected(Key::Kind kind) {
    switch (kind) {
        case Key::kInteger:
            return "a whole number";
        case Key::kSheet:
            return "a sheet number (a whole number from 1 to 999999999)";
        case Key::kNumber:
            return "a number";
        case Key::kNumberOrNull:
            return "a number or null";
        case Key::kString:
            return "a string";
        case Key::kBool:
            return "true or false";
        case Key::kObject:
            return "an object";
        default:
            return "an array";
    }
}

bool Fits(const json::Value& v, Key::Kind kind) {
    switch (kind) {
        case Key::kInteger:
            return v.IsNumber() && v.integral && std::fabs(v.number) <= kMaxInteger;
        case Key::kSheet:
            return v.IsNumber() && v.integral && v.number >= 1 && v.number <= kMaxSheetNumber;
        case Key::kNumber:
            return v.IsNumber();
        case Key::kNumberOrNull:
            return v.IsNumber() || v.type == json::Value::kNull;
        case Key::kString:
            return v.IsString();
        case Key::kBool:
            return v.type == json::Value::kBool;
        case Key::kObject:
            return v.type == json::Value::kObject;
        default:
            return v.type == json::Value::kArray;
    }
}

// Every member is a known key of the right type; with `complete`, every required key is there.
// The members of an object by the place of their key in its table.
template <std::size_t N>
using Slots = std::array<const json::Value*, N>;

// Every member is a known key of the right type; with `complete`, every required key is there.
// `slots` gets each member at its key's place (the parser refuses a name given twice). Keys
// come in the table's order as quil read writes them, so the search starts after the last.
template <std::size_t N>
bool CheckKeys(const json::Value& v, const Key (&keys)[N], bool complete, const std::string& what,
               std::string* error, Slots<N>& slots) {
    slots.fill(nullptr);
    std::size_t next = 0;
    for (const auto& [name, value] : v.members) {
        const Key* key = nullptr;
        for (std::size_t n = 0; n < N && key == nullptr; ++n) {
            const std::size_t k = (next + n) % N;
            if (name[0] == keys[k].name[0] && name == keys[k].name) {
                key = &keys[k];
                slots[k] = &value;
                next = k + 1;
            }
        }
        if (key == nullptr) return Fail(error, what + "unknown key \"" + name + "\"");
        if (!Fits(value, key->kind))
            return Fail(error, what + "\"" + name + "\" must be " + Expected(key->kind));
    }
    if (complete)
        for (std::size_t k = 0; k < N; ++k)
            if (keys[k].required && slots[k] == nullptr)
                return Fail(error, what + "missing key \"" + keys[k].name + "\"");
    return true;
}

int IntOf(const json::Value* v, int fallback = 0) {
    return v != nullptr && v->IsNumber() ? static_cast<int>(v->number) : fallback;
}
double NumberOf(const json::Value* v, double fallback = 0) {
    return v != nullptr && v->IsNumber() ? v->number : fallback;
}
std::string TextOf(const json::Value* v) { return v != nullptr && v->IsString() ? v->text : ""; }
bool BoolOf(const json::Value* v) {
    return v != nullptr && v->type == json::Value::kBool && v->boolean;
}

bool ReadOption(const json::Value& v, Option& o, const std::string& what, std::string* error) {
    if (v.type != json::Value::kObject) return Fail(error, what + "an option is not an object");
    Slots<std::size(kOptionKeys)> m;
    if (!CheckKeys(v, kOptionKeys, false, what, error, m)) return false;
    o.row = IntOf(m[kRowKey]);
    o.column = IntOf(m[kOptionColumnKey]);
    o.label = TextOf(m[kLabelKey]);
    o.intensity = IntOf(m[kIntensityKey]);
    o.marked = BoolOf(m[kMarkedKey]);
    o.bound = NumberOf(m[kBoundKey]);
    // -1: the option's cell lies outside the sheet's raster, as the field report gives it.
    return (o.intensity >= -1 && o.intensity <= 15) || Fail(error, what + "has a bad option");
}

bool ReadField(const json::Value& v, Field& f, std::string* error) {
    if (v.type != json::Value::kObject) return Fail(error, "a field is not an object");
    f.number = IntOf(v.Find("number"));
    const std::string what = "field " + std::to_string(f.number) + " ";
    Slots<std::size(kFieldKeys)> m;
    if (!CheckKeys(v, kFieldKeys, false, what, error, m)) return false;
    f.column = TextOf(m[kColumnKey]);
    const std::string kind = TextOf(m[kKindKey]);
    if (kind.size() != 1 || std::strchr("SsMmBb", kind[0]) == nullptr)
        return Fail(error, what + "has an unknown kind");
    f.kind = kind[0];
    f.character = TextOf(m[kCharKey]);
    f.verdict = TextOf(m[kVerdictKey]);
    const json::Value* margin = m[kMarginKey];
    f.unbounded = margin == nullptr || !margin->IsNumber();
    f.margin = f.unbounded ? -1 : margin->number;
    f.faint = BoolOf(m[kFaintKey]);
    f.bound = NumberOf(m[kFieldBoundKey]);
    if (const json::Value* options = m[kOptionsKey]) {
        if (options->items.size() > kMaxOptions) return Fail(error, what + "has too many options");
        f.options.reserve(options->items.size());
        for (const json::Value& o : options->items) {
            f.options.emplace_back();
            if (!ReadOption(o, f.options.back(), what, error)) return false;
        }
    }
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ReadRaster(const json::Value& v, Raster& r, std::string* error) {
    Slots<std::size(kRasterKeys)> m;
    if (!CheckKeys(v, kRasterKeys, true, "the raster: ", error, m)) return false;
    r.rows = IntOf(m[kRowsKey]);
    r.columns = IntOf(m[kRasterColumnsKey]);
    const std::string& cells = m[kCellsKey]->text;
    if (r.rows < 1 || r.columns < 1 || r.rows > kMaxRasterSide || r.columns > kMaxRasterSide)
        return Fail(error, "the raster's size is out of range");
    if (r.rows * r.columns > CSheetImage::kCellCapacity)
        return Fail(error, "the raster has more cells than a sheet holds");
    if (cells.size() != static_cast<std::size_t>(r.rows) * r.columns)
        return Fail(error, "the raster's cells do not fill rows x columns");
    r.cells.resize(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const int d = HexDigit(cells[i]);
        if (d < 0) return Fail(error, "the raster holds a byte that is no hex digit");
        r.cells[i] = static_cast<unsigned char>(d);
    }
    return true;
}

// Lines of a file read a block at a time. A line beyond the limit is skipped to its end and
// reported by `tooLong`; its text is not kept.
class LineReader {
  public:
    explicit LineReader(std::FILE* f) : file(f), block(kBlockBytes) {}

    // The next line without its newline; false at the end of the file.
    bool Next(std::string& line, bool& tooLong) {
        line.clear();
        tooLong = false;
        bool any = false;
        while (true) {
            if (at == filled && !Fill()) return any;
            any = true;
            const char* from = block.data() + at;
            const void* newline = std::memchr(from, '\n', filled - at);
            const std::size_t n =
                newline != nullptr ? static_cast<const char*>(newline) - from : filled - at;
            if (line.size() + n <= kMaxRecordBytes)
                line.append(from, n);
            else
                tooLong = true;
            at += n;
            if (newline != nullptr) {
                ++at;
                return true;
            }
        }
    }
    bool Failed() const { return std::ferror(file) != 0; }

  private:
    static constexpr std::size_t kBlockBytes = 1u << 20;
    bool Fill() {
        at = 0;
        filled = std::fread(block.data(), 1, block.size(), file);
        return filled > 0;
    }
    std::FILE* file;
    std::vector<char> block;
    std::size_t at = 0, filled = 0;
};

}  // namespace

namespace {

// The place of `name` by the index, or by a search when the index is not the list's.
template <typename List, typename Name>
std::ptrdiff_t Find(const List& list, const std::vector<std::pair<std::string, std::size_t>>& index,
                    const std::string& name, Name nameOf) {
    if (index.size() == list.size()) {
        const auto at = std::lower_bound(index.begin(), index.end(), name,
                                         [](const std::pair<std::string, std::size_t>& e,
                                            const std::string& n) { return e.first < n; });
        return at != index.end() && at->first == name ? static_cast<std::ptrdiff_t>(at->second)
                                                      : -1;
    }
    for (std::size_t i = 0; i < list.size(); ++i)
        if (nameOf(list[i]) == name) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

template <typename List, typename Name>
std::vector<std::pair<std::string, std::size_t>> IndexOf(const List& list, Name nameOf) {
    std::vector<std::pair<std::string, std::size_t>> index;
    index.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) index.emplace_back(nameOf(list[i]), i);
    // The first of a name given twice (a hand-made record) is the one found, as by a search.
    std::stable_sort(index.begin(), index.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return index;
}

const std::string& ColumnName(const std::pair<std::string, std::string>& c) { return c.first; }
const std::string& FieldName(const Field& f) { return f.column; }

}  // namespace

void Record::MakeIndex() {
    columnIndex = IndexOf(columns, ColumnName);
    fieldIndex = IndexOf(fields, FieldName);
}

const std::string* Record::Column(const std::string& name) const {
    const std::ptrdiff_t at = Find(columns, columnIndex, name, ColumnName);
    return at < 0 ? nullptr : &columns[static_cast<std::size_t>(at)].second;
}
std::string* Record::Column(const std::string& name) {
    const std::ptrdiff_t at = Find(columns, columnIndex, name, ColumnName);
    return at < 0 ? nullptr : &columns[static_cast<std::size_t>(at)].second;
}
const Field* Record::FieldOf(const std::string& column) const {
    const std::ptrdiff_t at = Find(fields, fieldIndex, column, FieldName);
    return at < 0 ? nullptr : &fields[static_cast<std::size_t>(at)];
}

const std::string* Record::Code(const std::string& column) const {
    for (const auto& c : codes)
        if (c.first == column) return &c.second;
    return nullptr;
}

bool ParseRecord(const std::string& line, Record& record, std::string* error, bool complete) {
    json::Value v;
    if (!json::Parse(line, v, error)) return false;
    if (v.type != json::Value::kObject) return Fail(error, "the line is not a JSON object");
    const json::Value* sheet = v.Find("sheet");
    if (sheet == nullptr || !sheet->IsNumber())
        return Fail(error, "the record has no sheet number");
    Slots<std::size(kRecordKeys)> m;
    if (!CheckKeys(v, kRecordKeys, complete, "", error, m)) return false;
    record = Record{};
    record.sheet = IntOf(sheet);
    record.time = TextOf(m[kTimeKey]);
    record.form = TextOf(m[kFormKey]);
    record.ok = BoolOf(m[kOkKey]);
    record.code = IntOf(m[kCodeKey]);
    record.message = TextOf(m[kMessageKey]);
    record.result = TextOf(m[kResultKey]);
    for (const RecordKey key : {kColumnsKey, kCodesKey})
        if (const json::Value* c = m[key]) {
            auto& into = key == kCodesKey ? record.codes : record.columns;
            into.reserve(c->members.size());
            for (const auto& member : c->members) {
                if (!member.second.IsString())
                    return Fail(error, std::string(key == kCodesKey ? "code" : "column") + " \"" +
                                           member.first + "\" must be a string");
                into.emplace_back(member.first, member.second.text);
            }
        }
    record.job = TextOf(m[kJobKey]);
    record.formSha256 = TextOf(m[kShaKey]);
    if (const json::Value* n = m[kFieldCountKey]) record.fieldCount = IntOf(n);
    record.named = m[kNameKey] != nullptr;
    record.name = TextOf(m[kNameKey]);
    if (const json::Value* score = m[kScoreKey]) {
        record.scored = true;
        record.score = NumberOf(score);
        record.max = NumberOf(m[kMaxKey]);
        record.percent = NumberOf(m[kPercentKey]);
    }
    if (const json::Value* f = m[kFieldsKey]) {
        record.fields.reserve(f->items.size());
        for (const json::Value& item : f->items) {
            record.fields.emplace_back();
            if (!ReadField(item, record.fields.back(), error)) return false;
        }
    }
    if (const json::Value* r = m[kRasterKey])
        if (!ReadRaster(*r, record.raster, error)) return false;
    record.MakeIndex();
    return true;
}

namespace {

// One results file through `take`; `lineOf` holds the sheets of the files before it.
bool ReadFile(const std::vector<std::string>& paths, std::size_t fileIndex, const RecordSink& take,
              std::map<int, std::pair<std::size_t, int>>& lineOf, std::string* error) {
    const std::string& path = paths[fileIndex];
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return Fail(error, path + ": " + std::strerror(errno));
    std::string line, why;
    bool tooLong = false;
    bool good = true;
    LineReader lines(file);
    Record record;
    for (int number = 1; good && lines.Next(line, tooLong); ++number) {
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (tooLong) {
            good = Fail(error, where + "the line is longer than " +
                                   std::to_string(kMaxRecordBytes) + " bytes");
        } else if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        } else if (!ParseRecord(line, record, &why, true)) {
            good = Fail(error, where + why);
        } else if (const auto [at, fresh] =
                       lineOf.emplace(record.sheet, std::make_pair(fileIndex, number));
                   !fresh) {
            const std::string other =
                at->second.first == fileIndex ? "line " : paths[at->second.first] + " line ";
            good = Fail(error, where + "sheet " + std::to_string(record.sheet) + " is already on " +
                                   other + std::to_string(at->second.second));
        } else {
            good = take(record, path, number, error);
        }
    }
    if (good && lines.Failed()) good = Fail(error, path + ": " + std::strerror(errno));
    std::fclose(file);
    return good;
}

}  // namespace

bool ReadResults(const std::vector<std::string>& paths, const RecordSink& take,
                 std::string* error) {
    std::map<int, std::pair<std::size_t, int>> lineOf;  // sheet number -> file, line
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (!ReadFile(paths, i, take, lineOf, error)) return false;
    return true;
}

bool LoadResults(const std::string& path, std::vector<Record>& records, std::string* error) {
    // Every record stays in memory here: the count is bounded.
    return ReadResults(
        {path},
        [&](Record& record, const std::string& file, int line, std::string* why) {
            if (records.size() >= kMaxRecords)
                return Fail(why, file + ":" + std::to_string(line) + ": more than " +
                                     std::to_string(kMaxRecords) + " sheets");
            records.push_back(std::move(record));
            return true;
        },
        error);
}

}  // namespace quil::cli::marking
