/*
 * Reads sheet records, one JSON object a line, from one or more files. ResultLines cuts the files
 * into lines, Reader fills a Record from each with simdjson, and ReadResults refuses a repeated
 * sheet and passes the record to a sink. When Reader refuses a line, Diagnose parses it again with
 * the strict tree parser to find the words for it. Both ways share the key tables but have their
 * own checks, so a rule changed in one must be changed in the other. Buffers and the Record are
 * reused from line to line.
 */
#include "tools/quil/marking/results.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include "recognition/sheet_image.h"
#include "tools/quil/fail.h"
#include "tools/quil/marking/json.h"

namespace quil::cli::marking {

namespace {

// Bounds LoadResults alone, which keeps its records in memory; ReadResults passes each one on and
// has no such bound.
constexpr std::size_t kMaxRecords = 1000000;
constexpr std::size_t kMaxOptions = 119;  // the most options a field can have

// Whole numbers are held to plus or minus 1e9, which fits an int of 32 bits. Reader uses the same
// limit as kWhole.
constexpr double kMaxInteger = 1e9;

// The keys one kind of object may have, and which of them it must have.
struct Key {
    std::string_view name;
    enum Kind { kInteger, kSheet, kNumber, kNumberOrNull, kString, kBool, kObject, kArray } kind;
    // Enforced only when the caller asks for a complete record or object.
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
// Here `kind` is not marked as required, yet CheckField and ReadField both refuse a field without
// it.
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
// This compares the counts only. A different order in the table and the enum would pass and send
// values to the wrong member.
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

// Whole numbers must be written as digits alone: 3 fits, while 3.0 and 3e0 do not, since the
// parser does not mark them integral.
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

// strchr also finds the terminating zero of its string, so a zero byte has to be ruled out first.
bool KnownKind(char kind) { return kind != '\0' && std::strchr("SsMmBb", kind) != nullptr; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Why a raster of that size and those cells cannot be, or nullptr.
const std::string* RasterFault(int rows, int columns, std::string_view cells) {
    // Static strings handed out by address: the pointer stays good, and a sound raster costs no
    // allocation.
    static const std::string kRange = "the raster's size is out of range",
                             kCapacity = "the raster has more cells than a sheet holds",
                             kFill = "the raster's cells do not fill rows x columns",
                             kHex = "the raster holds a byte that is no hex digit";
    // The sides are bounded first, so the product below is taken of numbers already known to be in
    // range.
    if (rows < 1 || columns < 1 || rows > kMaxRasterSide || columns > kMaxRasterSide)
        return &kRange;
    if (rows * columns > CSheetImage::kCellCapacity) return &kCapacity;
    if (cells.size() != static_cast<std::size_t>(rows) * columns) return &kFill;
    for (const char c : cells)
        if (HexDigit(c) < 0) return &kHex;
    return nullptr;
}

// The members of an object by the place of their key in its table.
template <std::size_t N>
using Slots = std::array<const json::Value*, N>;

// Every member is a known key of the right type; with `complete`, every required key is there.
// `slots` gets each member at its key's place (the parser refuses a name given twice).
// The place of `name` in the table, -1 for a key it does not know. Keys come in the table's order
// as quil read writes them, so the search starts after the last.
bool NumberByte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Two short names alike, without a call for each.
bool Same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The order of the index: shorter names first, names of a length by their bytes. Names are
// short, and a length and a few bytes are cheaper than a call to compare them.
bool Before(std::string_view a, std::string_view b) {
    // This is not alphabetical: "z" comes before "aa". IndexOf sorts by this order and Find
    // searches by it, so the two must go on sharing it.
    if (a.size() != b.size()) return a.size() < b.size();
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    return false;
}

// Tries the table from `next` and wraps round at its end. After "sheet" the next guess is "time";
// if that one was left out, "form" is found at the second try. A name that is found moves `next`
// just past it, and an unknown one leaves it alone.
template <std::size_t N>
int Place(const Key (&keys)[N], std::string_view name, std::size_t& next) {
    for (std::size_t n = 0; n < N; ++n) {
        const std::size_t k = (next + n) % N;
        if (Same(keys[k].name, name)) {
            next = k + 1;
            return static_cast<int>(k);
        }
    }
    return -1;
}

template <std::size_t N>
bool CheckKeys(const json::Value& v, const Key (&keys)[N], bool complete, const std::string& what,
               std::string* error, Slots<N>& slots) {
    // The slots point into the members of `v`, so they are good only as long as that tree lives. A
    // key that was not given stays null.
    slots.fill(nullptr);
    std::size_t next = 0;
    for (const auto& [name, value] : v.members) {
        const int k = Place(keys, name, next);
        if (k < 0) return Fail(error, what + "unknown key \"" + name + "\"");
        const Key* key = &keys[k];
        slots[k] = &value;
        if (!Fits(value, key->kind))
            return Fail(error, what + "\"" + name + "\" must be " + Expected(key->kind));
    }
    // Missing keys are looked for after all the given ones have passed, so an unknown key or a
    // wrong type is reported before a missing key.
    if (complete)
        for (std::size_t k = 0; k < N; ++k)
            if (keys[k].required && slots[k] == nullptr)
                return Fail(error, what + "missing key \"" + std::string(keys[k].name) + "\"");
    return true;
}

// A key that was not given counts as 0, the same value Reader starts an option from.
int IntOf(const json::Value* v) {
    return v != nullptr && v->IsNumber() ? static_cast<int>(v->number) : 0;
}

bool CheckOption(const json::Value& v, const std::string& what, std::string* error) {
    if (v.type != json::Value::kObject) return Fail(error, what + "an option is not an object");
    Slots<std::size(kOptionKeys)> m;
    if (!CheckKeys(v, kOptionKeys, false, what, error, m)) return false;
    const int intensity = IntOf(m[kIntensityKey]);
    return (intensity >= -1 && intensity <= 15) || Fail(error, what + "has a bad option");
}

bool CheckField(const json::Value& v, std::string* error) {
    if (v.type != json::Value::kObject) return Fail(error, "a field is not an object");
    // The prefix is made before the keys are checked so that their messages can name the field;
    // one without a number appears as field 0.
    const std::string what = "field " + std::to_string(IntOf(v.Find("number"))) + " ";
    Slots<std::size(kFieldKeys)> m;
    if (!CheckKeys(v, kFieldKeys, false, what, error, m)) return false;
    // CheckKeys has already made sure that a given kind is a string, so only its length and letter
    // are left to test.
    const json::Value* kind = m[kKindKey];
    if (kind == nullptr || kind->text.size() != 1 || !KnownKind(kind->text[0]))
        return Fail(error, what + "has an unknown kind");
    if (const json::Value* options = m[kOptionsKey]) {
        if (options->items.size() > kMaxOptions) return Fail(error, what + "has too many options");
        for (const json::Value& o : options->items)
            if (!CheckOption(o, what, error)) return false;
    }
    return true;
}

bool CheckRaster(const json::Value& v, std::string* error) {
    Slots<std::size(kRasterKeys)> m;
    // Asking for a complete object guarantees that all three slots are filled, which the use of
    // the cells below relies on.
    if (!CheckKeys(v, kRasterKeys, true, "the raster: ", error, m)) return false;
    const std::string* why =
        RasterFault(IntOf(m[kRowsKey]), IntOf(m[kRasterColumnsKey]), m[kCellsKey]->text);
    return why == nullptr || Fail(error, *why);
}

// What is wrong with a line that the reader below refused, by the strict tree parser: the one
// place that says why a line is no record, in the order the checks have always had.
std::string Diagnose(const std::string& line, bool complete) {
    // An empty result means that no fault was found. The order of the tests decides which of
    // several faults is named, so moving one changes the messages.
    std::string error;
    json::Value v;
    if (!json::Parse(line, v, &error)) return error;
    if (v.type != json::Value::kObject) return "the line is not a JSON object";
    // Looked at before the key table so that a line without a sheet number gets this message, even
    // when `complete` is false.
    const json::Value* sheet = v.Find("sheet");
    if (sheet == nullptr || !sheet->IsNumber()) return "the record has no sheet number";
    Slots<std::size(kRecordKeys)> m;
    if (!CheckKeys(v, kRecordKeys, complete, "", &error, m)) return error;
    for (const RecordKey key : {kColumnsKey, kCodesKey})
        if (const json::Value* c = m[key])
            for (const auto& member : c->members)
                if (!member.second.IsString())
                    return std::string(key == kCodesKey ? "code" : "column") + " \"" +
                           member.first + "\" must be a string";
    if (const json::Value* f = m[kFieldsKey])
        for (const json::Value& item : f->items)
            if (!CheckField(item, &error)) return error;
    if (const json::Value* r = m[kRasterKey])
        if (!CheckRaster(*r, &error)) return error;
    return "";
}

}  // namespace

namespace {

// The place of `name` by the index, or by a search when the index is not the list's.
template <typename List, typename Name>
std::ptrdiff_t Find(const List& list, const std::vector<std::uint32_t>& index,
                    const std::string& name, Name nameOf) {
    // An index of the list's own length is taken as current. Renaming or swapping entries without
    // a new MakeIndex would go unnoticed here and make the binary search miss.
    if (index.size() == list.size()) {
        const auto at = std::lower_bound(
            index.begin(), index.end(), name,
            [&](std::uint32_t e, const std::string& n) { return Before(nameOf(list[e]), n); });
        return at != index.end() && Same(nameOf(list[*at]), name) ? static_cast<std::ptrdiff_t>(*at)
                                                                  : -1;
    }
    // A Record put together by hand may have no index yet; the plain search gives the same answer
    // more slowly.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (nameOf(list[i]) == name) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// The places of the list sorted by name (Before); the first of a name given twice (a hand-made
// record) comes first, so it is the one found, as by a search.
template <typename List, typename Name>
void IndexOf(const List& list, Name nameOf, std::vector<std::uint32_t>& index) {
    index.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) index[i] = static_cast<std::uint32_t>(i);
    // std::sort does not keep equal entries in order, so the place itself breaks the tie: of two
    // columns with the same name at places 2 and 5, 2 comes first.
    std::sort(index.begin(), index.end(), [&](std::uint32_t a, std::uint32_t b) {
        const std::string &x = nameOf(list[a]), &y = nameOf(list[b]);
        return Before(x, y) || (a < b && Same(x, y));
    });
}

// A name given twice among the sorted places.
template <typename List, typename Name>
bool Twice(const List& list, const std::vector<std::uint32_t>& index, Name nameOf) {
    // Equal names are neighbours once sorted, so comparing each entry with the one before it is
    // enough.
    for (std::size_t i = 1; i < index.size(); ++i)
        if (Same(nameOf(list[index[i - 1]]), nameOf(list[index[i]]))) return true;
    return false;
}

// Returns a reference, so the many comparisons of a sort copy no strings.
const std::string& ColumnName(const std::pair<std::string, std::string>& c) { return c.first; }
const std::string& FieldName(const Field& f) { return f.column; }

}  // namespace

// Has to be called again after names in `columns` or `fields` were added, removed or changed,
// since the lookups trust the index.
void Record::MakeIndex() {
    IndexOf(columns, ColumnName, columnIndex);
    IndexOf(fields, FieldName, fieldIndex);
}

const std::string* Record::Column(const std::string& name) const {
    const std::ptrdiff_t at = Find(columns, columnIndex, name, ColumnName);
    return at < 0 ? nullptr : &columns[static_cast<std::size_t>(at)].second;
}
// The text may be changed through this pointer without a new index, because only names are
// indexed. Adding a column can move the list and leave the pointer dangling.
std::string* Record::Column(const std::string& name) {
    const std::ptrdiff_t at = Find(columns, columnIndex, name, ColumnName);
    return at < 0 ? nullptr : &columns[static_cast<std::size_t>(at)].second;
}
const Field* Record::FieldOf(const std::string& column) const {
    const std::ptrdiff_t at = Find(fields, fieldIndex, column, FieldName);
    return at < 0 ? nullptr : &fields[static_cast<std::size_t>(at)];
}

// Codes have no index: they are searched in order and the first match is returned.
const std::string* Record::Code(const std::string& column) const {
    for (const auto& c : codes)
        if (c.first == column) return &c.second;
    return nullptr;
}

namespace {

// Compares every pair, as the codes are not kept sorted; with n codes that is n * (n - 1) / 2
// comparisons at most.
bool CodeTwice(const std::vector<std::pair<std::string, std::string>>& codes) {
    for (std::size_t i = 1; i < codes.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (codes[i].first == codes[j].first) return true;
    return false;
}

// simdjson may read this far past the end of the text, so the buffer has to be that much longer
// than the line.
constexpr std::size_t kPadding = simdjson::SIMDJSON_PADDING;
constexpr std::int64_t kWhole = static_cast<std::int64_t>(kMaxInteger);

namespace od = simdjson::ondemand;

// Reads a line straight into a Record with simdjson's On-Demand parser (its structural pass
// takes the best instruction set of the processor at run time). It refuses (false) whatever
// the checks above refuse, without saying why: Diagnose says that.
class Reader {
  public:
    // `text` holds `size` bytes and kPadding readable bytes after them.
    bool Read(const char* text, std::size_t size, Record& r, bool complete) {
        // View measures against this end so that it does not run on into the padding.
        end = text + size;
        od::document doc;
        if (parser.iterate(simdjson::padded_string_view(text, size, size + kPadding)).get(doc))
            return false;
        od::object top;
        // On-Demand moves through the text once, reading each value as it is asked for, so members
        // are handled in the order they are written. After a refusal the record is partly filled
        // and must not be used.
        if (doc.get_object().get(top) || !ReadTop(top, r, complete)) return false;
        const char* after = nullptr;
        // The whole line is the one object: past it, only the end of the text.
        return doc.current_location().get(after) == simdjson::OUT_OF_BOUNDS;
    }

  private:
    // The text of the string whose raw bytes start at `from`, past its opening quote. One
    // without a backslash is its bytes; one with goes through json's rule, so that \u00HH is
    // the one byte HH. `out` points into the text or into `scratch`.
    bool View(const char* from, std::string& scratch, std::string_view& out) {
        // Most strings are short: look at their bytes here rather than through two calls.
        const char* at = from;
        // The scan stops for one of three reasons: a quote, a backslash, or the end of the 32
        // bytes or of the text. The branches below tell them apart.
        for (const char* stop = std::min(end, from + 32); at < stop; ++at)
            if (*at == '"' || *at == '\\') break;
        if (at < end && *at == '"') {
            out = std::string_view(from, static_cast<std::size_t>(at - from));
            return true;
        }
        if (at == from + 32) {
            const char* close =
                static_cast<const char*>(std::memchr(at, '"', static_cast<std::size_t>(end - at)));
            if (close == nullptr) return false;
            // The first quote may itself be an escaped one, but then a backslash lies before it.
            // With none in between, the quote really closes the string.
            const void* slash = std::memchr(at, '\\', static_cast<std::size_t>(close - at));
            if (slash == nullptr) {
                out = std::string_view(from, static_cast<std::size_t>(close - from));
                return true;
            }
            // The scan goes on from the first backslash and passes each escape as two bytes, so an
            // escaped quote does not end the string.
            at = static_cast<const char*>(slash);
        }
        while (at < end && *at != '"') at += *at == '\\' ? 2 : 1;
        if (at >= end) return false;
        // json::ParseString wants the string with its quotes, hence one byte before `from` and the
        // closing quote at `at`. `escaped` is a buffer of its own because the result goes into
        // `scratch`.
        escaped.assign(from - 1, at + 1);
        if (!json::ParseString(escaped, scratch)) return false;
        out = scratch;
        return true;
    }
    // Names use the buffer `key` and values the buffer `text`, so reading a value does not
    // overwrite the name in front of it.
    bool Name(od::field& f, std::string_view& name) { return View(f.key().raw(), key, name); }
    bool Text(od::value v, std::string& out) {
        od::raw_json_string raw;
        std::string_view t;
        if (v.get_raw_json_string().get(raw) || !View(raw.raw(), text, t)) return false;
        // The view may point into `text`, which the next escaped string overwrites, so the bytes
        // are copied out at once.
        out.assign(t.data(), t.size());
        return true;
    }
    // Both callers give bounds within the range of an int, so the cast after the test loses
    // nothing.
    static bool Integer(od::value v, std::int64_t least, std::int64_t most, int& out) {
        std::int64_t n = 0;
        if (v.get_int64().get(n) || n < least || n > most) return false;
        out = static_cast<int>(n);
        return true;
    }
    static bool Whole(od::value v, int& out) { return Integer(v, -kWhole, kWhole, out); }
    static bool Number(od::value v, double& out) {
        // As long a number as json's reader takes.
        const std::string_view token = v.raw_json_token();
        // The raw token can carry white space after the number, so only bytes that belong to a
        // number are counted. Looking at the token does not consume the value.
        std::size_t length = 0;
        while (length < token.size() && NumberByte(token[length])) ++length;
        return length <= 64 && !v.get_double().get(out);
    }
    // A number, or null (`isNull`).
    static bool NumberOrNull(od::value v, double& out, bool& isNull) {
        od::json_type type;
        if (v.type().get(type)) return false;
        isNull = type == od::json_type::null;
        if (!isNull) return Number(v, out);
        bool null = false;
        // The type is told from the first character alone; this call checks that the word really
        // is `null`.
        return !v.is_null().get(null) && null;
    }
    static bool Bool(od::value v, bool& out) { return !v.get_bool().get(out); }
    // The place of the member's key in the table, given once. The key quil read writes next
    // is compared as its raw bytes and closing quote (the padding after the line holds the
    // longest); any other goes through View and the search.
    template <std::size_t N>
    bool Member(od::field& f, const Key (&keys)[N], std::size_t& next, std::uint32_t& seen,
                int& place) {
        // The guess is compared with the bytes as written. A key spelled with an escape fails it
        // and is decoded by View, so it is still recognised.
        const char* raw = f.key().raw();
        const std::string_view guess = keys[next % N].name;
        std::size_t i = 0;
        while (i < guess.size() && raw[i] == guess[i]) ++i;
        // The closing quote has to follow, or the guess "form" would also accept the key
        // "form_sha256".
        if (i == guess.size() && raw[i] == '"') {
            place = static_cast<int>(next % N);
            next = static_cast<std::size_t>(place) + 1;
        } else {
            std::string_view name;
            if (!View(raw, key, name)) return false;
            place = Place(keys, name, next);
        }
        // An unknown key and one given before are refused alike. The test for -1 stands first
        // because a shift by a negative count is undefined.
        if (place < 0 || (seen >> place & 1u) != 0) return false;
        seen |= 1u << place;
        return true;
    }

    // Every member of `object` by the place of its key in `keys`, each key given once, read by
    // `take(place, value)`; false at the first that is not. `seen` gets the places given.
    template <std::size_t N, typename Take>
    bool Members(od::object& object, const Key (&keys)[N], std::uint32_t& seen, Take take) {
        std::size_t next = 0;
        for (auto member : object) {
            od::field f;
            int k = 0;
            if (std::move(member).get(f) || !Member(f, keys, next, seen, k)) return false;
            // `take` reads the value before the loop asks for the next member; its false ends the
            // whole object.
            if (!take(k, f.value())) return false;
        }
        return true;
    }

    bool Strings(od::value v, std::vector<std::pair<std::string, std::string>>& into) {
        od::object o;
        if (v.get_object().get(o)) return false;
        std::size_t n = 0;
        for (auto member : o) {
            od::field f;
            std::string_view name;
            if (std::move(member).get(f) || !Name(f, name)) return false;
            // Pairs left from the record before are overwritten in place to keep their strings'
            // room; `n` counts those now in use and the resize below drops the rest. A name given
            // twice is not noticed here but in Finish.
            if (n == into.size()) into.emplace_back();
            auto& pair = into[n++];
            pair.first.assign(name.data(), name.size());
            if (!Text(f.value(), pair.second)) return false;
        }
        into.resize(n);
        return true;
    }

    bool ReadOption(od::value v, Option& o) {
        od::object object;
        if (v.get_object().get(object)) return false;
        // The option may hold values from an earlier record, and keys that are left out must read
        // as these defaults.
        o.row = o.column = o.intensity = 0;
        o.label.clear();
        o.marked = false;
        o.bound = 0;
        std::uint32_t seen = 0;
        const bool read = Members(object, kOptionKeys, seen, [&](int k, od::value x) {
            bool null = false, good = false;
            switch (k) {
                case kRowKey:
                    good = Whole(x, o.row);
                    break;
                case kOptionColumnKey:
                    good = Whole(x, o.column);
                    break;
                case kLabelKey:
                    good = Text(x, o.label);
                    break;
                case kIntensityKey:
                    good = Whole(x, o.intensity);
                    break;
                case kMarkedKey:
                    good = Bool(x, o.marked);
                    break;
                default:
                    good = NumberOrNull(x, o.bound, null);
                    if (null) o.bound = 0;
            }
            return good;
        });
        if (!read) return false;
        // -1: the option's cell lies outside the sheet's raster, as the field report gives it.
        return o.intensity >= -1 && o.intensity <= 15;
    }

    bool ReadOptions(od::value v, std::vector<Option>& options) {
        od::array a;
        if (v.get_array().get(a)) return false;
        std::size_t n = 0;
        for (auto item : a) {
            od::value x;
            // The limit is tested before the item is read, so option 120 is refused without being
            // stored.
            if (std::move(item).get(x) || n == kMaxOptions) return false;
            if (n == options.size()) options.emplace_back();
            if (!ReadOption(x, options[n++])) return false;
        }
        options.resize(n);
        return true;
    }

    bool ReadField(od::value v, Field& f) {
        od::object object;
        if (v.get_object().get(object)) return false;
        f.number = 0;
        f.column.clear();
        f.character.clear();
        f.verdict.clear();
        // A margin of -1 together with `unbounded` stands for no margin, whether it was left out
        // or given as null. A number sets `unbounded` to false.
        f.margin = -1;
        f.unbounded = true;
        f.faint = false;
        f.bound = 0;
        std::uint32_t seen = 0;
        const bool read = Members(object, kFieldKeys, seen, [&](int k, od::value x) {
            bool null = false, good = false;
            switch (k) {
                case kNumberKey:
                    good = Whole(x, f.number);
                    break;
                case kColumnKey:
                    good = Text(x, f.column);
                    break;
                case kKindKey:
                    // The kind goes through a string kept by the reader, since it has to be read
                    // whole to see that it is one letter.
                    good = Text(x, kind) && kind.size() == 1 && KnownKind(kind[0]);
                    f.kind = good ? kind[0] : 'S';
                    break;
                case kCharKey:
                    good = Text(x, f.character);
                    break;
                case kVerdictKey:
                    good = Text(x, f.verdict);
                    break;
                case kMarginKey:
                    good = NumberOrNull(x, f.margin, null);
                    f.unbounded = null;
                    if (null) f.margin = -1;
                    break;
                case kFaintKey:
                    good = Bool(x, f.faint);
                    break;
                case kFieldBoundKey:
                    good = NumberOrNull(x, f.bound, null);
                    if (null) f.bound = 0;
                    break;
                default:
                    good = ReadOptions(x, f.options);
            }
            return good;
        });
        if (!read) return false;
        // The old options were left in place for ReadOptions to reuse. Without an options key
        // nothing has replaced them, and they would pass for this field's own.
        if ((seen >> kOptionsKey & 1u) == 0) f.options.clear();
        return (seen >> kKindKey & 1u) != 0;
    }

    bool ReadFields(od::value v, std::vector<Field>& fields) {
        od::array a;
        if (v.get_array().get(a)) return false;
        std::size_t n = 0;
        for (auto item : a) {
            od::value x;
            if (std::move(item).get(x)) return false;
            if (n == fields.size()) fields.emplace_back();
            if (!ReadField(x, fields[n++])) return false;
        }
        fields.resize(n);
        return true;
    }

    bool ReadRaster(od::value v, Raster& r) {
        od::object object;
        if (v.get_object().get(object)) return false;
        int rows = 0, columns = 0;
        // May point into `text`. That holds until it is used, as rows and columns are numbers and
        // a second `cells` is refused.
        std::string_view cells;
        std::uint32_t seen = 0;
        const bool read = Members(object, kRasterKeys, seen, [&](int k, od::value x) {
            od::raw_json_string raw;
            const bool good = k == kRowsKey            ? Whole(x, rows)
                              : k == kRasterColumnsKey ? Whole(x, columns)
                                                       : !x.get_raw_json_string().get(raw) &&
                                                             View(raw.raw(), text, cells);
            return good;
        });
        if (!read) return false;
        // Bits 0, 1 and 2 stand for rows, columns and cells, and 1 + 2 + 4 = 7 means all three
        // were given. RasterFault also makes sure that each cell is a hex digit, so HexDigit
        // cannot return -1 below.
        if (seen != 7u || RasterFault(rows, columns, cells) != nullptr) return false;
        r.rows = rows;
        r.columns = columns;
        r.cells.resize(cells.size());
        for (std::size_t i = 0; i < cells.size(); ++i)
            r.cells[i] = static_cast<unsigned char>(HexDigit(cells[i]));
        return true;
    }

    bool ReadTop(od::object top, Record& r, bool complete) {
        // The containers keep their room from the record before, unless it was moved from.
        auto columns = std::move(r.columns), codes = std::move(r.codes);
        auto fields = std::move(r.fields);
        auto cells = std::move(r.raster.cells);
        // Resets all the plain members at once. The containers put back afterwards still hold the
        // old record's contents until their key is read or Finish clears them.
        r = Record{};
        r.columns = std::move(columns);
        r.codes = std::move(codes);
        r.fields = std::move(fields);
        r.raster.cells = std::move(cells);
        // Kept apart from the record because they count only when a score is given as well, and
        // the keys may come in any order.
        double max = 0, percent = 0;
        std::uint32_t seen = 0;
        const bool read = Members(top, kRecordKeys, seen, [&](int k, od::value x) {
            bool good = false;
            switch (k) {
                case kSheetKey:
                    good = Integer(x, 1, kMaxSheetNumber, r.sheet);
                    break;
                case kTimeKey:
                    good = Text(x, r.time);
                    break;
                case kFormKey:
                    good = Text(x, r.form);
                    break;
                case kOkKey:
                    good = Bool(x, r.ok);
                    break;
                case kCodeKey:
                    good = Whole(x, r.code);
                    break;
                case kMessageKey:
                    good = Text(x, r.message);
                    break;
                case kResultKey:
                    good = Text(x, r.result);
                    break;
                case kColumnsKey:
                    good = Strings(x, r.columns);
                    break;
                case kCodesKey:
                    good = Strings(x, r.codes);
                    break;
                case kScoreKey:
                    good = Number(x, r.score);
                    break;
                case kMaxKey:
                    good = Number(x, max);
                    break;
                case kPercentKey:
                    good = Number(x, percent);
                    break;
                case kFieldsKey:
                    good = ReadFields(x, r.fields);
                    break;
                case kRasterKey:
                    good = ReadRaster(x, r.raster);
                    break;
                case kJobKey:
                    good = Text(x, r.job);
                    break;
                case kShaKey:
                    good = Text(x, r.formSha256);
                    break;
                case kFieldCountKey:
                    good = Whole(x, r.fieldCount);
                    break;
                default:
                    good = Text(x, r.name);
                    // Tells a name that was given, even an empty one, from none at all.
                    r.named = true;
            }
            return good;
        });
        return read && Finish(r, seen, complete, max, percent);
    }

    static bool Finish(Record& r, std::uint32_t seen, bool complete, double max, double percent) {
        const auto has = [seen](int k) { return (seen >> k & 1u) != 0; };
        // The sheet number is needed even when the record may be incomplete, as it says which
        // sheet the line is about.
        if (!has(kSheetKey)) return false;
        if (complete)
            for (std::size_t k = 0; k < std::size(kRecordKeys); ++k)
                if (kRecordKeys[k].required && !has(static_cast<int>(k))) return false;
        // Whatever was not given still holds the record before; without these lines one sheet's
        // columns, codes or fields would turn up on the next.
        if (!has(kColumnsKey)) r.columns.clear();
        if (!has(kCodesKey)) r.codes.clear();
        if (!has(kFieldsKey)) r.fields.clear();
        if (!has(kRasterKey)) r.raster.cells.clear();
        // The key alone decides this, so a score of 0 still counts as scored. Without it, max and
        // percent keep the defaults of a fresh Record.
        r.scored = has(kScoreKey);
        if (r.scored) {
            r.max = max;
            r.percent = percent;
        }
        // Comes after the clearing, so that the index matches the final lists, and before Twice,
        // which needs the sorted places.
        r.MakeIndex();
        return !Twice(r.columns, r.columnIndex, ColumnName) && !CodeTwice(r.codes);
    }

    // Kept between lines so that its buffers are allocated once. Reader therefore handles one line
    // at a time and cannot be shared between threads.
    od::parser parser;
    const char* end = nullptr;
    std::string escaped, key, text, kind;
};

// One reader a thread, its parser's room and the padded copy of a line kept between lines.
class LineParser {
  public:
    // `line` gets kPadding bytes after its text for the parser and loses them again.
    bool Parse(std::string& line, Record& record, std::string* error, bool complete) {
        // Taken before the padding goes on: it is both the length to read and the length to
        // restore.
        const std::size_t size = line.size();
        line.append(kPadding, ' ');
        const bool read = reader.Read(line.data(), size, record, complete);
        // Restored on success and on failure alike, so Diagnose below sees the line without the
        // added spaces.
        line.resize(size);
        if (read) return true;
        std::string why = Diagnose(line, complete);
        // Diagnose and the reader refuse the same lines; this names a line they differ on.
        return Fail(error, why.empty() ? "the line is not a sheet record" : why);
    }
    std::string copy;

  private:
    Reader reader;
};

// The reference belongs to the calling thread and must not be passed to another. Parse copies its
// results into the Record before it returns, so a sink may call ParseRecord while ReadResults is
// running.
LineParser& ThreadParser() {
    thread_local LineParser parser;
    return parser;
}

}  // namespace

// The parser has to lengthen the line for a while, and this one is const, so the thread's own copy
// is used. Its room stays for the next call.
bool ParseRecord(const std::string& line, Record& record, std::string* error, bool complete) {
    LineParser& parser = ThreadParser();
    parser.copy.assign(line);
    return parser.Parse(parser.copy, record, error, complete);
}

// Runs the tree parser alone and fills no Record; an empty string means that it found no fault.
std::string CheckRecord(const std::string& line, bool complete) { return Diagnose(line, complete); }

// Next closes each file at its end; this covers a caller that stops earlier, as ReadResults does
// on a bad record.
ResultLines::~ResultLines() {
    if (open_ != nullptr) std::fclose(open_);
}

// Gives the next line without its newline, however many blocks it spans. `any` lets a last line
// without a newline count: "a\nb" gives a, then b, then false, and a newline at the end adds no
// empty line.
bool ResultLines::Line(std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    bool any = false;
    for (;;) {
        if (at_ == filled_) {
            at_ = 0;
            // A result of 0 means the end or a read error; Next tells the two apart with ferror.
            filled_ = std::fread(block_.data(), 1, block_.size(), open_);
            if (filled_ == 0) return any;
        }
        any = true;
        const char* from = block_.data() + at_;
        const void* newline = std::memchr(from, '\n', filled_ - at_);
        const std::size_t n =
            newline != nullptr ? static_cast<const char*>(newline) - from : filled_ - at_;
        // The limit is checked before the piece is added, so a huge line cannot grow the string.
        // `tooLong` stays set until the line ends.
        if (line.size() + n <= kMaxRecordBytes)
            line.append(from, n);
        else
            tooLong = true;  // skipped to its end; its text is not kept
        at_ += n;
        if (newline != nullptr) {
            // Steps over the newline, so the next call starts with the line after it.
            ++at_;
            return true;
        }
    }
}

// False means either a failure or the end, and only the text in `error` tells which: at the end it
// is cleared. A caller that needs to know must pass a string.
bool ResultLines::Next(std::string& line, std::size_t& file, int& number, std::string* error) {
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
            // Counted before blank lines are skipped, so the number agrees with what an editor
            // shows.
            ++number_;
            if (tooLong)
                return Fail(error, name + ":" + std::to_string(number_) +
                                       ": the line is longer than " +
                                       std::to_string(kMaxRecordBytes) + " bytes");
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            file = file_;
            number = number_;
            return true;
        }
        // Asked before fclose, which ends the stream and may change errno. FailErrno returns
        // false, so the negation makes `failed` true after the message is set.
        const bool failed = std::ferror(open_) != 0 && !FailErrno(error, name);
        std::fclose(open_);
        open_ = nullptr;
        if (failed) return false;
        ++file_;
    }
    if (error) error->clear();  // the end: no failure
    return false;
}

// Records reach `take` as they are read, so when a later line fails the sink has already seen the
// ones before it. Blank lines are passed over, and one sheet number may appear only once across
// all the files.
bool ReadResults(const std::vector<std::string>& paths, const RecordSink& take,
                 std::string* error) {
    std::map<int, std::pair<std::size_t, int>> lineOf;  // sheet number -> file, line
    ResultLines lines(paths);
    LineParser& parser = ThreadParser();
    // One Record serves all the lines: what the sink wants to keep it must copy or move out before
    // it returns.
    Record record;
    std::string line, why, failure;
    std::size_t file = 0;
    int number = 0;
    while (lines.Next(line, file, number, &failure)) {
        const std::string& path = paths[file];
        if (!parser.Parse(line, record, &why, true))
            return Fail(error, path + ":" + std::to_string(number) + ": " + why);
        // emplace leaves an earlier entry as it is, so after a repeat `at` still shows where the
        // sheet first appeared.
        const auto [at, fresh] = lineOf.emplace(record.sheet, std::make_pair(file, number));
        if (!fresh) {
            const std::string other =
                at->second.first == file ? "line " : paths[at->second.first] + " line ";
            return Fail(error, path + ":" + std::to_string(number) + ": sheet " +
                                   std::to_string(record.sheet) + " is already on " + other +
                                   std::to_string(at->second.second));
        }
        // A sink that returns false ends the reading, and the reason is the one it wrote to
        // `error`.
        if (!take(record, path, number, error)) return false;
    }
    // Next has returned false: an empty `failure` is the regular end of the last file.
    return failure.empty() || Fail(error, failure);
}

// Adds to `records` without clearing it. After a failure the records read before the fault are
// still there.
bool LoadResults(const std::string& path, std::vector<Record>& records, std::string* error) {
    // Every record stays in memory here: the count is bounded.
    return ReadResults(
        {path},
        [&](Record& record, const std::string& file, int line, std::string* why) {
            // Tested before the record is added, so the list never grows past the limit; records
            // it held before the call count too.
            if (records.size() >= kMaxRecords)
                return Fail(why, file + ":" + std::to_string(line) + ": more than " +
                                     std::to_string(kMaxRecords) + " sheets");
            // Moving leaves the shared Record without its containers; ReadTop takes that into
            // account, and they are allocated again for the next line.
            records.push_back(std::move(record));
            return true;
        },
        error);
}

}  // namespace quil::cli::marking
