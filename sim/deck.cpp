/*
 * Turns the text of a deck into work for a virtual reader. ParseDeck splits each line into tokens
 * and sends it either to SettingLine, which fills the deck as a whole, or to EntryLine, which
 * makes one entry in feeding order. BuildSheets then loads or synthesizes a raster for the entries
 * that need one, and ApplyDeck hands settings, faults and sheets to the reader. Parsing and
 * building work on local copies, so a failure leaves the caller's deck or sheet list as it was.
 * Error texts gain context on the way out: the line number first, then the file's path.
 */
#include "sim/deck.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sim/fail.h"
#include "sim/forms.h"
#include "sim/raster_file.h"

namespace quil::sim {
namespace {

// The largest 32-bit signed value, so a number that passed this bound fits both the int and the
// uint32_t it is cast to.
constexpr long kMaxNumber = 0x7FFFFFFF;
// Distance between the default seeds of neighbouring entries: with deck seed 5, entry 0 gets 5 and
// entry 2 gets 5 + 2 * 7919 = 15843.
constexpr uint32_t kSheetSeedStride = 7919;

// Splits a line into tokens at blanks; a double-quoted piece (escapes kept) stays whole.
bool Tokenize(const std::string& line, std::vector<std::string>& out, std::string* error) {
    std::size_t i = 0;
    while (i < line.size()) {
        if (std::isspace(static_cast<unsigned char>(line[i]))) {
            ++i;
            continue;
        }
        // A comment starts only where a token would; in A#1 or inside quotes the # is an ordinary
        // character.
        if (line[i] == '#') break;
        std::string token;
        bool quoted = false;
        for (; i < line.size(); ++i) {
            char c = line[i];
            if (!quoted && std::isspace(static_cast<unsigned char>(c))) break;
            // The quote marks stay in the token, because ParseAnswers tells a quoted string from a
            // bare word by them.
            if (c == '"') quoted = !quoted;
            // Takes the backslash here and the character after it below, so an escaped quote does
            // not end the quoted piece.
            if (quoted && c == '\\' && i + 1 < line.size()) token += line[i++];
            token += line[i];
        }
        if (quoted) return Fail(error, "a quoted string is not closed");
        out.push_back(token);
    }
    return true;
}

// The whole text must be a decimal number within low..high. v is written even when the result is
// false, so callers use it only after success.
bool Number(const std::string& text, long low, long high, long& v) {
    if (text.empty()) return false;
    char* end = nullptr;
    v = std::strtol(text.c_str(), &end, 10);
    return *end == '\0' && v >= low && v <= high;
}

// Appends to the list, so repeating an option adds fields to the earlier ones. An empty piece as
// in 1,,2 is refused, but getline yields nothing after a final comma, so 1,2, reads as 1 and 2.
bool NumberList(const std::string& text, std::vector<int>& out) {
    std::stringstream in(text);
    std::string piece;
    while (std::getline(in, piece, ',')) {
        long v = 0;
        if (!Number(piece, 1, kMaxNumber, v)) return false;
        out.push_back(static_cast<int>(v));
    }
    return !out.empty();
}

// The options of a sheet line: faint[=LIST] erase[=LIST] status=N fault=FAULT seed=N columns=N
// block2=RxC.
bool SheetOption(const std::string& token, DeckEntry& e, std::string* error) {
    std::size_t eq = token.find('=');
    std::string key = token.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : token.substr(eq + 1);
    long v = 0;
    if (key == "faint" || key == "erase") {
        bool& all = key == "faint" ? e.faintAll : e.eraseAll;
        std::vector<int>& list = key == "faint" ? e.faintFields : e.eraseFields;
        if (value.empty() || value == "all") {
            all = true;
            return true;
        }
        return NumberList(value, list) || Fail(error, "bad field list \"" + value + "\"");
    }
    // The range takes in a 16-bit status written either signed or unsigned. A value out of range
    // falls through to the error at the end, as it does for seed and columns.
    if (key == "status" && Number(value, -32768, 65535, v)) {
        e.status = static_cast<int>(v);
        return true;
    }
    if (key == "seed" && Number(value, 0, kMaxNumber, v)) {
        e.hasSeed = true;
        e.seed = static_cast<uint32_t>(v);
        return true;
    }
    if (key == "columns" && Number(value, 2, 254, v)) {
        e.columns = static_cast<int>(v);
        return true;
    }
    if (key == "fault") {
        Fault f;
        if (!ParseFault(value, f, error)) return false;
        e.faults.push_back(f);
        return true;
    }
    if (key == "block2") {
        unsigned r = 0, c = 0;
        char extra = 0;
        // The trailing %c catches leftovers: 12x40 converts two items and passes, while 12x40z
        // converts three and is refused.
        if (std::sscanf(value.c_str(), "%ux%u%c", &r, &c, &extra) == 2 && r >= 1 && r <= 127 &&
            c >= 1 && c <= 254) {
            e.block2Rows = static_cast<int>(r);
            // An odd column count is rounded up to an even one: 41 becomes 42, and 253 becomes
            // 254, still within the limit.
            e.block2Columns = static_cast<int>(c + c % 2);
            return true;
        }
        return Fail(error, "block2 wants ROWSxCOLUMNS, at most 127x254");
    }
    return Fail(error, "unknown or bad option \"" + token + "\"");
}

// A number that fails its range makes its branch false, so the line ends in the last error. A
// repeated setting replaces the earlier value, whereas faults add up.
bool SettingLine(const std::vector<std::string>& t, Deck& deck, std::string* error) {
    const std::string& key = t[0];
    if (t.size() != 2) return Fail(error, "\"" + key + "\" takes one value");
    long v = 0;
    if (key == "form") {
        deck.formPath = t[1];
    } else if (key == "seed" && Number(t[1], 0, kMaxNumber, v)) {
        deck.seed = static_cast<uint32_t>(v);
    } else if (key == "items" && Number(t[1], 0, 65535, v)) {
        deck.items = static_cast<int>(v);
    } else if (key == "serial") {
        if (!ParseAnswers(t[1], deck.serial, error)) return false;
    } else if (key == "firmware") {
        unsigned major = 0, minor = 0;
        char extra = 0;
        if (std::sscanf(t[1].c_str(), "%u.%u%c", &major, &minor, &extra) != 2 || major > 255 ||
            minor > 255)
            return Fail(error, "firmware wants MAJOR.MINOR, each 0 to 255");
        deck.firmwareMajor = static_cast<int>(major);
        deck.firmwareMinor = static_cast<int>(minor);
    } else if (key == "fault") {
        Fault f;
        if (!ParseFault(t[1], f, error)) return false;
        deck.faults.push_back(f);
    } else {
        return Fail(error, "unknown or bad line \"" + key + " " + t[1] + "\"");
    }
    return true;
}

bool EntryLine(const std::vector<std::string>& t, DeckEntry& e, std::string* error) {
    // Options begin at the third token for all three kinds of entry, after the file, the status or
    // the answers.
    std::size_t first = 2;
    if (t[0] == "raw") {
        if (t.size() < 2) return Fail(error, "raw wants a file");
        e.kind = DeckEntry::Kind::kRaw;
        e.rawPath = t[1];
    } else if (t[0] == "status") {
        long v = 0;
        if (t.size() < 2 || !Number(t[1], -32768, 65535, v) || v == 0)
            return Fail(error, "status wants a non-zero reader status");
        e.kind = DeckEntry::Kind::kStatus;
        e.status = static_cast<int>(v);
    } else {
        if (t.size() < 2) return Fail(error, "a sheet wants its form letter and its answers");
        e.letter = t[0][0];
        if (!ParseAnswers(t[1], e.answers, error)) return false;
    }
    for (std::size_t i = first; i < t.size(); ++i)
        if (!SheetOption(t[i], e, error)) return false;
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

// A bare token is taken literally, backslashes included; escapes count only between quotes. out is
// cleared first, so it must not be the same string as token.
bool ParseAnswers(const std::string& token, std::string& out, std::string* error) {
    out.clear();
    if (token.size() < 2 || token.front() != '"' || token.back() != '"') {
        out = token;
        return true;
    }
    for (std::size_t i = 1; i + 1 < token.size(); ++i) {
        char c = token[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // The last character is the closing quote, so a backslash right before it has nothing to
        // escape.
        if (i + 2 >= token.size()) return Fail(error, "a lone backslash ends the string");
        char e = token[++i];
        if (e == '"' || e == '\\') {
            out += e;
        } else if (e == '0') {
            out += '\0';
        } else if (e == 't') {
            // Both hex digits must lie before the closing quote: \x41 gives 4 * 16 + 1 = 65, the
            // letter A.
            out += '\t';
        } else if (e == 'x' && i + 2 < token.size() - 1 && HexValue(token[i + 1]) >= 0 &&
                   HexValue(token[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(token[i + 1]) * 16 + HexValue(token[i + 2]));
            i += 2;
        } else {
            return Fail(error, std::string("unknown escape \\") + e);
        }
    }
    return true;
}

bool ParseDeck(const std::string& text, Deck& deck, std::string* error) {
    Deck d;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so messages and sheet labels match
        // the line numbers in an editor.
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> t;
        std::string why;
        bool ok = Tokenize(line, t, &why);
        if (ok && t.empty()) continue;
        // A single capital letter marks a sheet, so setting keys must be longer or lower case to
        // reach SettingLine.
        bool entry =
            ok && (t[0] == "raw" || t[0] == "status" ||
                   (t[0].size() == 1 && std::isupper(static_cast<unsigned char>(t[0][0]))));
        if (ok && entry) {
            DeckEntry e;
            e.line = number;
            ok = EntryLine(t, e, &why);
            if (ok) d.entries.push_back(e);
        } else if (ok) {
            ok = SettingLine(t, d, &why);
        }
        if (!ok) return Fail(error, "line " + std::to_string(number) + ": " + why);
    }
    deck = d;
    return true;
}

bool LoadDeckFile(const std::string& path, Deck& deck, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, "cannot open the deck " + path);
    std::ostringstream all;
    all << in.rdbuf();
    std::string why;
    if (!ParseDeck(all.str(), deck, &why)) return Fail(error, path + ": " + why);
    return true;
}

std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Absolute paths pass unchanged; others are taken relative to baseDir.
std::string Resolve(const std::string& baseDir, const std::string& path) {
    if (path.empty() || path[0] == '/' || baseDir.empty()) return path;
    return baseDir + "/" + path;
}

bool BuildSheets(const Deck& deck, const CFormSet& forms, const std::string& baseDir,
                 std::vector<DeckSheet>& out, std::string* error) {
    std::vector<DeckSheet> sheets;
    for (std::size_t i = 0; i < deck.entries.size(); ++i) {
        const DeckEntry& e = deck.entries[i];
        DeckSheet s;
        s.status = e.status;
        s.faults = e.faults;
        s.label = "line " + std::to_string(e.line);
        if (e.block2Rows > 0) s.block2 = Raster(e.block2Rows, e.block2Columns);
        std::string why;
        bool ok = true;
        // A status entry takes neither branch: it goes on with its status and faults, and nothing
        // is loaded into block1.
        if (e.kind == DeckEntry::Kind::kRaw) {
            ok = LoadRasterFile(Resolve(baseDir, e.rawPath), s.block1, &why);
        } else if (e.kind == DeckEntry::Kind::kSheet) {
            const CForm* form = FindForm(forms, e.letter);
            if (!form) return Fail(error, s.label + ": no form " + std::string(1, e.letter));
            SheetStyle style;
            // The index counts raw and status entries too, so inserting any entry shifts the
            // default seeds of the sheets after it. A seed given on the line stays fixed.
            style.seed =
                e.hasSeed ? e.seed : deck.seed + kSheetSeedStride * static_cast<uint32_t>(i);
            style.faintAll = e.faintAll;
            style.faintFields = e.faintFields;
            style.eraseAll = e.eraseAll;
            style.eraseFields = e.eraseFields;
            style.columns = e.columns;
            for (int slot = 0; slot < kFormsPerSide; ++slot) {
                // Collects the defined forms with the same row count. The sheet's own form is not
                // filtered out, and the pointers refer into forms.
                const CForm& other = forms.Form(0, slot);
                if (other.defined && other.layout.rowCount == form->layout.rowCount)
                    style.others.push_back(&other);
            }
            ok = SynthesizeSheet(*form, e.answers, style, s.block1, &why);
        }
        if (!ok) return Fail(error, s.label + ": " + why);
        sheets.push_back(s);
    }
    out = sheets;
    return true;
}

void ApplyDeck(const Deck& deck, const std::vector<DeckSheet>& sheets, VirtualReader& reader) {
    reader.SetSeed(deck.seed);
    // A negative count or firmware version means the deck did not set it, so the reader keeps its
    // own; items 0 is a real setting and is passed on.
    if (deck.items >= 0) reader.SetItemCount(static_cast<uint16_t>(deck.items));
    if (!deck.serial.empty()) reader.SetSerialText(deck.serial);
    if (deck.firmwareMajor >= 0)
        reader.SetFirmware(static_cast<uint8_t>(deck.firmwareMajor),
                           static_cast<uint8_t>(deck.firmwareMinor));
    for (const Fault& f : deck.faults) reader.AddFault(f);
    for (const DeckSheet& s : sheets) reader.AddSheet(s);
}

}  // namespace quil::sim
