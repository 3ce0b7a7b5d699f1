/*
 * Reads a form file line by line, loads it into a form set and collects findings: refusals that
 * say why the load stopped, and warnings about lines that load or are passed over but probably do
 * not mean what they seem to. CheckFormFile drives it: each line is added to the set and its text
 * compared with the layout of its kind. After the first refused line the rest get text checks
 * only. A file accepted to its end is completed, validated and then checked as a whole, for cells
 * off the sheet, shared cells and forms that cannot be told apart. CCheckWork carries the source
 * line of each item and a map of occupied cells between these steps. The findings get their line
 * texts last, from a second reading of the file.
 */
#include "form/form_check.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/error_codes.h"
#include "form/form_line.h"
#include "form/form_walk.h"

namespace quil {

namespace {

constexpr int kMaxFrameRows = 127;     // the frame head carries the rows as a signed byte
constexpr int kMaxFrameColumns = 254;  // and half the columns as one
constexpr int kMaxIntensity = 15;
constexpr int kMaxJoinedOptions = 119;  // options one field of the result reads

// One part of a line kind's layout, by position from 0 (the opening quote).
struct CPart {
    // Both ends belong to the part. Messages add 1 to give columns, and ReadNumber is handed first
    // - 1, the position before the number.
    int first, last;
    // 'r' marks a real number, and 0 ends the part list.
    char type;  // 'b' blank, 'n' number, 'c' character, '/' slash, 'q' closing quote
    const char* name;
};

struct CLayout {
    char letter;
    const char* shape;  // how the line is written
    const char* about;  // what its parts are
    int slash;          // position of the "/" in the layout, -1 when it moves
    // The F layout is the longest with 16 parts; the 17th place holds its end mark. Loops over the
    // parts stop at that mark.
    CPart parts[17];
};

// The layouts the library's own renderings and the reference give. A part list ends at a
// part of type 0.
const CLayout kLayouts[] = {
    {'T',
     "\"T A RRR CC/\"",
     "form letter, format-mark row (3 digits), format-mark column (2 digits)",
     11,
     {{2, 2, 'b', "the blank after T"},
      {3, 3, 'c', "the form letter"},
      {4, 4, 'b', "the blank after the letter"},
      {5, 7, 'n', "the format-mark row"},
      {8, 8, 'b', "the blank after the row"},
      {9, 10, 'n', "the format-mark column"},
      {11, 11, '/', "the \"/\""},
      {12, 12, 'q', "the closing quote"},
      {0, 0, 0, nullptr}}},
    {'M',
     "\"M RRR FF LL/\"",
     "row (3 digits), first and last column (2 digits each)",
     12,
     {{2, 2, 'b', "the blank after M"},
      {3, 5, 'n', "the row"},
      {6, 6, 'b', "the blank after the row"},
      {7, 8, 'n', "the first column"},
      {9, 9, 'b', "the blank after the first column"},
      {10, 11, 'n', "the last column"},
      {12, 12, '/', "the \"/\""},
      {13, 13, 'q', "the closing quote"},
      {0, 0, 0, nullptr}}},
    {'D',
     "\"D NN LABELS/\"",
     "list number 00-99, the option labels up to the \"/\"",
     -1,
     {{2, 2, 'b', "the blank after D"},
      {3, 4, 'n', "the list number"},
      {5, 5, 'b', "the blank after the list number"},
      {0, 0, 0, nullptr}}},
    {'F',
     "\"F RRR CC O K LL NN S/\"",
     "row 001-255, column 01-99, option step U/D/L/R, kind S/M/B/s/m/b, list 00-99, "
     "count 00-99, field step U/D/L/R",
     21,
     {{2, 2, 'b', "the blank after F"},
      {3, 5, 'n', "the row"},
      {6, 6, 'b', "the blank after the row"},
      {7, 8, 'n', "the column"},
      {9, 9, 'b', "the blank after the column"},
      {10, 10, 'c', "the option step"},
      {11, 11, 'b', "the blank after the option step"},
      {12, 12, 'c', "the kind"},
      {13, 13, 'b', "the blank after the kind"},
      {14, 15, 'n', "the list number"},
      {16, 16, 'b', "the blank after the list number"},
      {17, 18, 'n', "the count"},
      {19, 19, 'b', "the blank after the count"},
      {20, 20, 'c', "the field step"},
      {21, 21, '/', "the \"/\""},
      {22, 22, 'q', "the closing quote"},
      {0, 0, 0, nullptr}}},
    {'G',
     "\"G TT MM SS UU/\"",
     "test-line level, mark level, single tolerance, multiple tolerance, each 01-15",
     14,
     {{2, 2, 'b', "the blank after G"},
      {3, 4, 'n', "the test-line level"},
      {5, 5, 'b', "the blank after the test-line level"},
      {6, 7, 'n', "the mark level"},
      {8, 8, 'b', "the blank after the mark level"},
      {9, 10, 'n', "the single tolerance"},
      {11, 11, 'b', "the blank after the single tolerance"},
      {12, 13, 'n', "the multiple tolerance"},
      {14, 14, '/', "the \"/\""},
      {15, 15, 'q', "the closing quote"},
      {0, 0, 0, nullptr}}},
    {'L',
     "\"L RRR CC VV/\"",
     "row count 001-127, two values for the reader 01-99",
     12,
     {{2, 2, 'b', "the blank after L"},
      {3, 5, 'n', "the row count"},
      {6, 6, 'b', "the blank after the row count"},
      {7, 8, 'n', "the second value"},
      {9, 9, 'b', "the blank after the second value"},
      {10, 11, 'n', "the third value"},
      {12, 12, '/', "the \"/\""},
      {13, 13, 'q', "the closing quote"},
      {0, 0, 0, nullptr}}},
    {'*',
     "\"* NN R.RR NN/\"",
     "a number 00-99, a real number of four characters, a number 00-99",
     13,
     {{2, 2, 'b', "the blank after *"},
      {3, 4, 'n', "the first value"},
      {5, 5, 'b', "the blank after the first value"},
      {6, 9, 'r', "the real value"},
      {10, 10, 'b', "the blank after the real value"},
      {11, 12, 'n', "the third value"},
      {13, 13, '/', "the \"/\""},
      {14, 14, 'q', "the closing quote"},
      {0, 0, 0, nullptr}}},
};

// The article before a line letter as it is spoken: "an F line", "a T line".
const char* An(char letter) { return std::strchr("FHLMX", letter) != nullptr ? "an" : "a"; }

// Null for the kinds without a fixed layout here, such as E, X, +, H and C. Callers must test for
// it.
const CLayout* LayoutOf(char letter) {
    for (const CLayout& l : kLayouts)
        if (l.letter == letter) return &l;
    return nullptr;
}

// The character at `pos`, or 0 past the end of the line.
char At(const char* line, int pos) {
    // Walks from the start, so a position beyond the end of a short line is not read. Callers can
    // ask for any layout position without knowing the length.
    for (int i = 0; i < pos; ++i)
        if (line[i] == '\0') return '\0';
    return line[pos];
}

int Length(const char* line) { return static_cast<int>(std::strlen(line)); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

// The text of positions first..last (as far as the line goes), printable, for messages.
void PartText(const char* line, int first, int last, char* out, int size) {
    // Stops one short of size to keep room for the terminator, and at the end of the line if that
    // comes first.
    int n = 0;
    for (int p = first; p <= last && n < size - 1; ++p) {
        const char c = At(line, p);
        if (c == '\0') break;
        // Bytes of 0x80 and above become '?' whether plain char is signed or not: signed they are
        // below 0x20, unsigned they are not below 0x7F.
        out[n++] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    out[n] = '\0';
}

// A number part holds digits, blanks before them and an optional sign; nothing else.
bool NumberShaped(const char* line, const CPart& part) {
    // " 12" and "-5" pass. "12 " and "1 2" fail because a blank follows a digit, and an all-blank
    // part fails because no digit was seen.
    bool digits = false;
    for (int p = part.first; p <= part.last; ++p) {
        const char c = At(line, p);
        if (IsDigit(c))
            digits = true;
        else if (c == '-' || c == '+' || c == ' ') {
            if (digits) return false;
        } else {
            return false;
        }
    }
    return digits;
}

// Tests the characters and asks for at least one digit, but not their order: "1.50" passes, "1,50"
// does not.
bool RealShaped(const char* line, const CPart& part) {
    bool digits = false;
    for (int p = part.first; p <= part.last; ++p) {
        const char c = At(line, p);
        if (IsDigit(c))
            digits = true;
        else if (c != '.' && c != '-' && c != '+' && c != ' ')
            return false;
    }
    return digits;
}

// vsnprintf cuts a text that is too long and still terminates it, so a message never leaves its
// array.
void Write(CFinding& f, const char* format, va_list args) {
    std::vsnprintf(f.message, sizeof f.message, format, args);
}

// Turns positions from 0 into columns from 1: first 3, last 5 become 4 and 6. A negative first or
// line number 0 means the finding has no place in a line, and both columns are 0. A last before
// first gives a range of one column.
CFinding Make(int32_t severity, int32_t code, int32_t lineNumber, int first, int last, char form) {
    CFinding f{};
    f.severity = severity;
    f.code = code;
    f.lineNumber = lineNumber;
    const bool placed = first >= 0 && lineNumber > 0;
    f.column = placed ? first + 1 : 0;
    f.lastColumn = placed ? (last >= first ? last : first) + 1 : 0;
    f.form = form;
    return f;
}

#if defined(__GNUC__)
// Lets GCC and Clang compare the arguments with the format string. The first number is the place
// of the format parameter, the second that of the first variable argument; both must follow a
// change of the parameter list.
#define QUIL_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define QUIL_PRINTF(f, a)
#endif

// Declared apart from the definitions because GCC does not accept the attribute in this place on a
// function definition.
void Warn(CFindingList& out, int32_t lineNumber, int first, int last, char form, const char* format,
          ...) QUIL_PRINTF(6, 7);
void Refuse(CFindingList& out, int32_t code, int32_t lineNumber, int first, int last, char form,
            const char* format, ...) QUIL_PRINTF(7, 8);

// A warning about positions first..last (from 0; -1: the whole line or file).
void Warn(CFindingList& out, int32_t lineNumber, int first, int last, char form, const char* format,
          ...) {
    // Warnings carry code 0, since the library reported no error for the line.
    CFinding f = Make(kFindingWarning, 0, lineNumber, first, last, form);
    va_list args;
    va_start(args, format);
    Write(f, format, args);
    va_end(args);
    out.Add(f);
}

// Built like Warn, but it carries the library's error code and is counted in the list's refusals.
void Refuse(CFindingList& out, int32_t code, int32_t lineNumber, int first, int last, char form,
            const char* format, ...) {
    CFinding f = Make(kFindingRefusal, code, lineNumber, first, last, form);
    va_list args;
    va_start(args, format);
    Write(f, format, args);
    va_end(args);
    out.Add(f);
}

// ---- Lines read as remarks -----------------------------------------------------------------

bool IsFormLetter(char c) { return c != '\0' && std::strchr("CDEFGHLMTX+*", c) != nullptr; }

// Typographic quotes in UTF-8 (and the guillemets), by their length in bytes; 0 for none.
int TypographicQuote(const char* p) {
    // Unsigned bytes are needed: where char is signed, 0xE2 would compare as a negative number.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    // E2 80 98 to E2 80 9F are U+2018 to U+201F, and C2 AB and C2 BB are the guillemets. Each &&
    // stops at a terminator, so nothing is read beyond the end of a short text.
    if (u[0] == 0xE2 && u[1] == 0x80 && u[2] >= 0x98 && u[2] <= 0x9F) return 3;
    if (u[0] == 0xC2 && (u[1] == 0xAB || u[1] == 0xBB)) return 2;
    return 0;
}

bool StartsWithBom(const char* text) {
    const auto* u = reinterpret_cast<const unsigned char*>(text);
    // The tests run left to right and stop at the first mismatch, so a line shorter than 3 bytes
    // is not read past its end.
    return u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF;
}

// A line `"X...` that IsFormLine refused although it starts like a form line of kind X.
void CheckUnfinishedFormLine(const char* text, int32_t lineNumber, CFindingList& out) {
    const char letter = text[1];
    const int length = Length(text);
    if (length <= 4) {
        Warn(out, lineNumber, 0, length - 1, 0,
             "a form line has more than 4 characters: this one is read as a remark; write "
             "the whole line, e.g. \"E A/\" between its quotes");
        return;
    }
    // No "/" anywhere (IsFormLine's only other test).
    const CLayout* layout = LayoutOf(letter);
    int at = -1;
    // A line long enough is pointed at where its layout has the \"/\". In \"T A 001 02;\" that is
    // position 11, which holds the ';', so the finding can name the wrong character.
    if (layout != nullptr && layout->slash > 0 && layout->slash < length) at = layout->slash;
    if (at < 0) {
        // The "/" closes the content, just before the closing quote.
        at = length - 1;
        while (at > 1 && text[at] != '"') --at;
        // The search came back to the opening quote, so there is no closing one; the \"/\" then
        // belongs right after the last character.
        if (at <= 1) at = length;
    }
    const char there = At(text, at);
    // These characters are taken as a slip for the \"/\" and get a message of their own. Anything
    // else is reported as a missing \"/\".
    if (there == ';' || there == '\\' || there == '|' || there == ':' || there == '.') {
        Warn(out, lineNumber, at, at, 0,
             "'%c' where the \"/\" belongs: the line has no \"/\" and is read as a remark; "
             "write \"/\" here",
             there);
        return;
    }
    // Kinds without a layout get the message without its \"as in\" part.
    Warn(out, lineNumber, at, at, 0,
         "no \"/\": the line is read as a remark; end its content with \"/\" before the "
         "closing quote%s%s",
         layout != nullptr ? ", as in " : "", layout != nullptr ? layout->shape : "");
}

// Lines that are no form lines but look like one.
void CheckRemark(const char* text, int32_t lineNumber, CFindingList& out) {
    if (lineNumber == 1 && StartsWithBom(text)) {
        Warn(out, lineNumber, 0, 2, 0,
             "a UTF-8 byte-order mark starts the file: its first line is read as a remark "
             "(a T line there is lost); save the file as plain text without a byte-order mark");
        return;
    }
    // Leading white space is skipped to recognise an indented form line; p keeps its width for the
    // finding.
    int p = 0;
    while (text[p] == ' ' || text[p] == '\t') ++p;
    const int quote = TypographicQuote(text + p);
    // A capital or form letter must follow the quote, so a remark that merely opens with a
    // typographic quote and a lowercase word is left alone.
    if (quote > 0 && (IsFormLetter(text[p + quote]) || IsUpper(text[p + quote]))) {
        Warn(out, lineNumber, p, p + quote - 1, 0,
             "a typographic quote: form lines start with the straight double quote '\"'; the "
             "line is read as a remark");
        return;
    }
    // Without a straight quote here the line is a plain remark and gets no finding.
    if (text[p] != '"') return;
    const char letter = text[p + 1];
    if (p > 0 && (IsFormLetter(letter) || IsUpper(letter))) {
        Warn(out, lineNumber, 0, p - 1, 0,
             "white space before the opening quote: the line is read as a remark; start the "
             "line with '\"'");
        return;
    }
    if (p > 0) return;
    // Subtracting 32 gives the ASCII capital: 't' is 116, 'T' is 84. The value 0 stands for a
    // character that is not a lowercase letter. The line must also hold a \"/\", so that quoted
    // prose is not taken for a form line.
    const char upper = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 32) : 0;
    if (upper != 0 && IsFormLetter(upper) && std::strchr(text, '/') != nullptr) {
        Warn(out, lineNumber, 1, 1, 0,
             "lowercase '%c': form letters are capitals, so the line is read as a remark; "
             "write '%c'",
             letter, upper);
        return;
    }
    // The line starts properly yet was not taken as a form line, so its length or its \"/\" must
    // be the reason.
    if (IsFormLetter(letter)) {
        CheckUnfinishedFormLine(text, lineNumber, out);
        return;
    }
    if (IsUpper(letter) && std::strchr(text, '/') != nullptr)
        Warn(out, lineNumber, 1, 1, 0,
             "'%c' is no form letter: the line is read as a remark; form lines start with one "
             "of C D E F G H L M T X + *",
             letter);
}

// ---- Form lines that leave their layout ----------------------------------------------------

// Values that keep only their low bits.
void CheckWraps(const char* text, int32_t lineNumber, CFindingList& out) {
    struct Wrap {
        char letter;
        int pos, first, last;
        // Serves as the limit and as the mask of the bits kept, so it must be one less than a
        // power of two.
        int32_t max;
        const char* name;
    };
    // The second column is the position handed to ReadNumber, one before the digits for F and D. A
    // last position of 0 means the value runs to the end of the line.
    const Wrap wraps[] = {
        {'F', 2, 3, 5, 255, "row"},
        {'F', 6, 7, 8, 255, "column"},
        {'F', 13, 14, 15, 255, "list number"},
        {'F', 16, 17, 18, 255, "count"},
        {'D', 2, 3, 4, 255, "list number"},
        {'H', 2, 2, 0, 65535, "value"},
        {'C', 2, 2, 0, 255, "value"},
    };
    for (const Wrap& w : wraps) {
        if (text[1] != w.letter) continue;
        const int32_t v = ReadNumber(text, w.pos);
        if (v >= 0 && v <= w.max) continue;
        // A row of 300 keeps 300 & 255 = 44, and -1 becomes 255. The conversion to unsigned makes
        // the result defined for negative values too.
        const uint32_t kept = static_cast<uint32_t>(v) & static_cast<uint32_t>(w.max);
        const int last = w.last > 0 ? w.last : Length(text) - 1;
        Warn(out, lineNumber, w.first, last, 0,
             "the %s %d does not fit: only its low bits are kept, which gives %u; write a "
             "value from 0 to %d",
             w.name, v, kept, w.max);
    }
}

// The line has three lengths, \"+ N/\", \"+ N B/\" and \"+ N B M/\". The separators at positions 4
// and 6 decide whether there is more to check.
void CheckPlusLine(const char* text, int32_t lineNumber, CFindingList& out) {
    const char mode = At(text, 3);
    if (At(text, 2) != ' ')
        Warn(out, lineNumber, 2, 2, 0, "a blank belongs after '+' (a + line is \"+ N B M/\")");
    // A mode below 1 is read as 1 and one above 4 as 4: '0' gives 1, '7' gives 4.
    if (mode < '1' || mode > '4')
        Warn(out, lineNumber, 3, 3, 0,
             "the mode '%c' is outside 1-4: it is read as mode %d; write 1, 2, 3 or 4",
             mode >= 0x20 && mode < 0x7F ? mode : '?', mode - '0' < 1 ? 1 : 4);
    const char c4 = At(text, 4);
    if (c4 != '/' && c4 != ' ')
        Warn(out, lineNumber, 4, 4, 0,
             "'/' or a blank belongs after the mode (a + line is \"+ N/\", \"+ N B/\" or "
             "\"+ N B M/\")");
    if (c4 != ' ') return;
    // Position 5, the blank character, is not tested, since it may be any character, a space
    // included.
    const char c6 = At(text, 6);
    if (c6 != '/' && c6 != ' ')
        Warn(out, lineNumber, 6, 6, 0,
             "'/' or a blank belongs after the blank character (a + line is \"+ N B/\" or "
             "\"+ N B M/\")");
    if (c6 == ' ' && At(text, 8) != '/')
        Warn(out, lineNumber, 8, 8, 0,
             "the \"/\" belongs after the multiple-mark character (\"+ N B M/\")");
}

// E and X lines share positions 2 and 3; an X line has a second letter at 5. The tests are
// independent, so one line can get several warnings.
void CheckLetterLine(const char* text, int32_t lineNumber, CFindingList& out) {
    const bool swap = text[1] == 'X';
    if (At(text, 2) != ' ')
        Warn(out, lineNumber, 2, 2, 0, "a blank belongs after '%c' (\"%s\")", text[1],
             swap ? "X A Z/" : "E A/");
    if (!IsUpper(At(text, 3)))
        Warn(out, lineNumber, 3, 3, 0, "a form letter A-Z belongs here (\"%s\")",
             swap ? "X A Z/" : "E A/");
    if (swap && !IsUpper(At(text, 5)))
        Warn(out, lineNumber, 5, 5, 0, "the letter to report, A-Z, belongs here (\"X A Z/\")");
}

// A form line the library took: does it keep its kind's layout?
void CheckLayout(const char* text, int32_t lineNumber, CFindingList& out) {
    // Only the first part out of place is reported. One missing character shifts all that follow,
    // and each later part would repeat the same mistake.
    const char letter = text[1];
    // Runs for every kind, before the branches below, because H and C lines have no layout yet
    // still have a value that can lose bits.
    CheckWraps(text, lineNumber, out);
    if (letter == '+') return CheckPlusLine(text, lineNumber, out);
    if (letter == 'E' || letter == 'X') return CheckLetterLine(text, lineNumber, out);
    const CLayout* layout = LayoutOf(letter);
    if (layout == nullptr) return;
    for (const CPart& part : layout->parts) {
        if (part.type == 0) break;
        const char c = At(text, part.first);
        bool ok = true;
        switch (part.type) {
            case 'b':
                ok = c == ' ';
                break;
            case 'n':
                // In \"T A 01 02/\" the row part reads \"01 \", a blank after digits, so the
                // finding falls on columns 6-8 where the third digit is missing.
                ok = NumberShaped(text, part);
                break;
            case 'r':
                ok = RealShaped(text, part);
                break;
            case '/':
                ok = c == '/';
                break;
            case 'q':
                ok = c == '"';
                break;
            default:
                // A letter part need only exist here; which letters are allowed is decided when
                // the line is added.
                ok = c != '\0';
        }
        if (ok) continue;
        char seen[16];
        PartText(text, part.first, part.last, seen, sizeof seen);
        if (part.type == 'n' || part.type == 'r')
            Warn(out, lineNumber, part.first, part.last, 0,
                 "%s '%s' is not a number in columns %d-%d, so it is read as %d; %s %c line is "
                 "%s: %s",
                 part.name, seen, part.first + 1, part.last + 1, ReadNumber(text, part.first - 1),
                 An(letter), letter, layout->shape, layout->about);
        else
            Warn(out, lineNumber, part.first, part.last, 0,
                 "%s belongs in column %d, found '%s': the values around it may be read from "
                 "the wrong places; %s %c line is %s: %s",
                 part.name, part.first + 1, c == '\0' ? "the end of the line" : seen, An(letter),
                 letter, layout->shape, layout->about);
        return;
    }
}

// ---- Refusals ------------------------------------------------------------------------------

// The first part of the layout whose text reads as a value below 1, or null.
const CPart* ZeroPart(const char* text, const CLayout& layout, int firstPos, int lastPos) {
    // Looks at whole number parts between firstPos and lastPos; the callers pass 0 and 99 to cover
    // the line. Negative values count as well as 0.
    for (const CPart& part : layout.parts) {
        if (part.type == 0) break;
        if (part.type != 'n' || part.first < firstPos || part.last > lastPos) continue;
        if (ReadNumber(text, part.first - 1) <= 0) return &part;
    }
    return nullptr;
}

void ExplainValue(const char* text, const CLayout& layout, const CPart& part, int32_t lineNumber,
                  const char* rule, CFindingList& out) {
    char seen[16];
    PartText(text, part.first, part.last, seen, sizeof seen);
    // The caller's rule is quoted only for a well-formed number. For other text the message says
    // that it is not a number, which is the more useful reason.
    const bool number = NumberShaped(text, part);
    Refuse(out, err::kParameter, lineNumber, part.first, part.last, 0,
           "columns %d-%d: %s '%s' %s (%s %c line is %s: %s)", part.first + 1, part.last + 1,
           part.name, seen, number ? rule : "is not a number", An(layout.letter), layout.letter,
           layout.shape, layout.about);
}

// The tested positions of M and * lines, in the order the parse tests them.
bool ExplainShape(const char* text, const CLayout& layout, int32_t lineNumber, CFindingList& out) {
    // Tests the blanks, the \"/\" and the closing quote, and passes over numbers and letters. True
    // means a refusal was added; false tells the caller to look for another reason.
    for (const CPart& part : layout.parts) {
        if (part.type == 0) break;
        const char c = At(text, part.first);
        const char* want = nullptr;
        if (part.type == 'b' && c != ' ') want = "a blank";
        if (part.type == '/' && c != '/') want = "\"/\"";
        if (part.type == 'q' && c != '"') want = "the closing double quote";
        if (want == nullptr) continue;
        char seen[16];
        PartText(text, part.first, part.last, seen, sizeof seen);
        Refuse(out, err::kParameter, lineNumber, part.first, part.last, 0,
               "column %d: %s belongs here, found '%s'; this line kind tests it (%s %c line is "
               "%s: %s)",
               part.first + 1, want, c == '\0' ? "the end of the line" : seen, An(layout.letter),
               layout.letter, layout.shape, layout.about);
        return true;
    }
    return false;
}

bool ExplainField(const char* text, const CLayout& layout, int32_t lineNumber, CFindingList& out) {
    const CPart* parts = layout.parts;
    // Parts: 1 row, 3 column, 5 option step, 7 kind, 13 field step.
    if (static_cast<uint8_t>(ReadNumber(text, 2)) == 0) {
        ExplainValue(text, layout, parts[1], lineNumber,
                     "reads as 0 (rows count from 1; 256 keeps its low 8 bits, 0)", out);
        return true;
    }
    if (static_cast<uint8_t>(ReadNumber(text, 6)) == 0) {
        ExplainValue(text, layout, parts[3], lineNumber,
                     "reads as 0 (columns count from 1; 256 keeps its low 8 bits, 0)", out);
        return true;
    }
    // The index counts in the part list of the F layout; a part inserted there moves these numbers
    // and those used above.
    const struct {
        int index;
        const char* allowed;
    } letters[] = {{5, "UDLR"}, {7, "SMBsmb"}, {13, "UDLR"}};
    for (const auto& l : letters) {
        const CPart& part = parts[l.index];
        const char c = At(text, part.first);
        // The end of the line is tested first because strchr also finds the terminator, which
        // would make a missing letter look allowed.
        if (c != '\0' && std::strchr(l.allowed, c) != nullptr) continue;
        char seen[16];
        PartText(text, part.first, part.last, seen, sizeof seen);
        Refuse(out, err::kParameter, lineNumber, part.first, part.last, 0,
               "column %d: %s '%s' is none of %s (an F line is %s: %s)", part.first + 1, part.name,
               seen, l.allowed, layout.shape, layout.about);
        return true;
    }
    return false;
}

// Finds the reason for a parameter error by testing the text again. False means none was found,
// and CheckFormFile then falls back on the general message with the code.
bool ExplainLine(const char* text, int32_t lineNumber, CFindingList& out) {
    const char letter = text[1];
    const CLayout* layout = LayoutOf(letter);
    if (layout == nullptr) return false;
    switch (letter) {
        case 'T': {
            const char l = At(text, 3);
            if (l == ' ' || l == '\0') {
                Refuse(out, err::kParameter, lineNumber, 3, 3, 0,
                       "column 4: the form letter is missing (a T line is %s: %s)", layout->shape,
                       layout->about);
                return true;
            }
            const CPart* zero = ZeroPart(text, *layout, 0, 99);
            if (zero == nullptr) return false;
            ExplainValue(text, *layout, *zero, lineNumber, "is not above 0", out);
            return true;
        }
        case 'M': {
            // Shape comes before values: in a shifted line the numbers would be read from the
            // wrong places and the wrong part blamed.
            if (ExplainShape(text, *layout, lineNumber, out)) return true;
            const CPart* zero = ZeroPart(text, *layout, 0, 99);
            if (zero == nullptr) return false;
            ExplainValue(text, *layout, *zero, lineNumber, "reads as 0", out);
            return true;
        }
        case 'D': {
            if (ExplainShape(text, *layout, lineNumber, out)) return true;
            // The labels start at position 6; a shorter line yields an empty text at its own end
            // instead of a pointer beyond it.
            const char* labels = text + (Length(text) > 6 ? 6 : Length(text));
            const char* slash = std::strchr(labels, '/');
            // Without a \"/\" the labels run to the end of the line. With n = 130 the message
            // names columns 7-136.
            const int n = slash ? static_cast<int>(slash - labels) : Length(labels);
            Refuse(out, err::kParameter, lineNumber, 6, 6 + n - 1, 0,
                   "columns 7-%d: %d option labels; a list holds at most %d", 6 + n, n,
                   kMaxOptionText);
            return true;
        }
        case 'F':
            return ExplainField(text, *layout, lineNumber, out);
        case 'G': {
            const CPart* zero = ZeroPart(text, *layout, 0, 99);
            if (zero == nullptr) return false;
            ExplainValue(text, *layout, *zero, lineNumber, "is not above 0", out);
            return true;
        }
        case 'L': {
            const CPart* zero = ZeroPart(text, *layout, 0, 99);
            if (zero == nullptr) return false;
            ExplainValue(text, *layout, *zero, lineNumber, "is not above 0", out);
            return true;
        }
        case '*':
            // Only the separators are explained, as the numbers of this kind may be 0.
            return ExplainShape(text, *layout, lineNumber, out);
        default:
            return false;
    }
}

// ---- The loaded side -----------------------------------------------------------------------

int ListLength(const CForm& form, uint8_t number) {
    int length = 0;
    form.FindOptions(number, &length);
    // A negative length counts as 0, so loops over the options simply do not run.
    return length < 0 ? 0 : length;
}

bool HasList(const CForm& form, uint8_t number) {
    for (const COptionList& l : form.optionLists.entries)
        if (l.used && l.number == number) return true;
    return false;
}

// What the checks of one form share. It holds references, so it must not outlive the set, the work
// area or the list it was made from.
struct CFormContext {
    const CForm& form;
    int slot;
    CCheckWork& work;
    CFindingList& out;
    // A 0 means the limit is unknown and turns off the test against the far edge.
    int rows, columns;
};

int32_t FieldLine(const CFormContext& c, int entry) { return c.work.origins.fields[c.slot][entry]; }

// Checks the cells of options 0..n-1 of field q of entry i, which is field `number`.
void CheckCells(CFormContext& c, int i, int q, int n, int number, bool& reported) {
    const CField& e = c.form.fields.entries[i];
    const CStep fs = StepOf(e.fieldStep), os = StepOf(e.optionStep);
    const int32_t line = FieldLine(c, i);
    const char letter = c.form.letter;
    int length = 0;
    const char* labels = c.form.FindOptions(e.optionList, &length);
    for (int k = 0; k < n; ++k) {
        if (k < length && labels[k] == ' ') continue;  // a blank label is no option
        // q moves along the block by the field step, k along the options by the option step. From
        // row 10, column 5, with a field step of one row and an option step of one column, q = 2
        // and k = 3 give row 12, column 8.
        const int row = e.row + q * fs.row + k * os.row;
        const int col = e.column + q * fs.column + k * os.column;
        const bool rowOff = c.rows > 0 && (row < 1 || row > c.rows);
        const bool colOff = col < 1 || (c.columns > 0 && col > c.columns);
        // The flag belongs to the caller and lives for a whole entry, so a block that runs off the
        // sheet gives one warning rather than one per cell.
        if ((rowOff || colOff) && !reported) {
            reported = true;
            Warn(c.out, line, rowOff ? 3 : 7, rowOff ? 5 : 8, letter,
                 "field %d, option %c lies at row %d, column %d: off the sheet of form %c "
                 "(rows 1-%d, columns 1-%d); move the block or shorten it",
                 number, k < length ? labels[k] : '?', row, col, letter, c.rows, c.columns);
        }
        // Keeps the indexes inside the map. It stands after the warning so that cells beyond the
        // map are still reported.
        if (row < 1 || col < 1 || row >= CCheckWork::kMapSide || col >= CCheckWork::kMapSide)
            continue;
        // 0 means a free cell. A cell already held by the same number is no conflict, which lets
        // the members of a joined field meet.
        int16_t& owner = c.work.fieldAt[row][col];
        if (owner != 0 && owner != number) {
            Warn(c.out, line, 3, 8, letter,
                 "field %d, option %c lies at row %d, column %d, a cell of field %d (line %d): "
                 "one cell serves two fields; move one of the blocks",
                 number, k < length ? labels[k] : '?', row, col, owner, c.work.lineAt[row][col]);
        } else if (owner == 0) {
            // The first field to reach a cell keeps it, and later ones are reported against it.
            // The number is capped at 32767 to fit the 16-bit map.
            owner = static_cast<int16_t>(number > 32767 ? 32767 : number);
            c.work.lineAt[row][col] = line;
        }
    }
}

void CheckFields(CFormContext& c) {
    const CFieldTable& t = c.form.fields;
    // Numbers fields across the whole form. Counts of 3, 0, 0, 1 and 2, with the fourth entry
    // closing the joined field, give fields 1-3, then 4 for the three joined entries, then 5 and
    // 6.
    int number = 0;
    for (int i = 0; i < kFieldsPerForm; ++i) {
        const CField& e = t.entries[i];
        if (!e.used) continue;
        const int32_t line = FieldLine(c, i);
        if (!HasList(c.form, e.optionList))
            Warn(c.out, line, 14, 15, c.form.letter,
                 "list %02d: no D line of form %c defines it, so these fields have no options "
                 "and always give the same character; add \"D %02d ...\" or use a list the "
                 "form has",
                 e.optionList, c.form.letter, e.optionList);
        bool reported = false;
        if (e.count > 0) {
            const int n = ListLength(c.form, e.optionList);
            for (int q = 0; q < e.count; ++q) CheckCells(c, i, q, n, ++number, reported);
            continue;
        }
        // A count of 0 joins the entry with those after it, up to the closing entry. If the entry
        // found also has count 0, nothing closes the field.
        const int last = ClosingEntry(t, i);
        if (t.entries[last].count == 0)
            Warn(c.out, line, 17, 18, c.form.letter,
                 "count 00 joins this entry with the next, but no later F line has a count "
                 "above 0 to close the joined field; give the last member a count of 01");
        ++number;
        int options = 0;
        for (int j = i; j <= last; ++j) {
            bool memberReported = false;
            const int n = ListLength(c.form, t.entries[j].optionList);
            options += n;
            // Each member contributes its options once, with q = 0, and all share one field
            // number. Each is reported under its own F line.
            CheckCells(c, j, 0, n, number, memberReported);
        }
        if (options > kMaxJoinedOptions)
            Warn(c.out, line, 14, 15, c.form.letter,
                 "the joined field has %d options; a field reads at most %d", options,
                 kMaxJoinedOptions);
        // The loop goes on after the closing entry; otherwise the members would be counted again
        // as further fields.
        i = last;
    }
}

void CheckCell(CFormContext& c, int32_t line, int first, int last, int row, int col,
               const char* what) {
    // Row and column count from 1. The upper bounds apply only where the sheet's size is known.
    const bool off =
        row < 1 || col < 1 || (c.rows > 0 && row > c.rows) || (c.columns > 0 && col > c.columns);
    if (!off) return;
    // The ending of the message is chosen by comparing the text of what, so the wording passed by
    // CheckPrinted must stay the same as the one compared here.
    Warn(c.out, line, first, last, c.form.letter,
         "%s at row %d, column %d lies off the sheet of form %c (rows 1-%d, columns 1-%d); no "
         "sheet can %s",
         what, row, col, c.form.letter, c.rows, c.columns,
         std::strcmp(what, "the format mark") == 0 ? "show it dark, so the form is found only as "
                                                     "the default form"
                                                   : "pass this test line");
}

void CheckPrinted(CFormContext& c) {
    const CForm& f = c.form;
    const CLineOrigins& o = c.work.origins;
    CheckCell(c, o.tLine[c.slot], 5, 10, f.markRow, f.markColumn, "the format mark");
    for (int i = 0; i < kTestLinesPerForm; ++i) {
        const CTestLine& t = f.testLines.entries[i];
        if (!t.used) continue;
        const int32_t line = o.testLines[c.slot][i];
        // Such a range is empty, so its cells are not tested against the sheet.
        if (t.firstColumn > t.lastColumn) {
            Warn(c.out, line, 7, 11, f.letter,
                 "the first column %d is beyond the last %d: this test line tests no cell; "
                 "write the smaller column first",
                 t.firstColumn, t.lastColumn);
            continue;
        }
        CheckCell(c, line, 3, 5, t.row, t.firstColumn, "the test line");
        // For a test line of one cell the second call would repeat the first finding.
        if (t.lastColumn != t.firstColumn)
            CheckCell(c, line, 10, 11, t.row, t.lastColumn, "the test line's last cell");
    }
    // An option on a printed cell is always dark.
    const int r = f.markRow, col = f.markColumn;
    // Reads the map that CheckFields filled, so CheckFields must have run for this form. The
    // bounds come first to keep the index inside the map. The warning points at the F line, the
    // one to change.
    if (r >= 1 && col >= 1 && r < CCheckWork::kMapSide && col < CCheckWork::kMapSide &&
        c.work.fieldAt[r][col] != 0)
        Warn(c.out, c.work.lineAt[r][col], 3, 8, f.letter,
             "field %d has an option on the format mark (row %d, column %d), which is always "
             "dark; move the block",
             c.work.fieldAt[r][col], r, col);
}

void CheckForm(const CFormSet& set, int side, int slot, CCheckWork& work, CFindingList& out) {
    const CForm& f = set.Form(side, slot);
    const CLineOrigins& o = work.origins;
    const int32_t tLine = o.tLine[slot];
    // The map and the field numbers belong to one form; cells left from the form before would be
    // reported as shared.
    std::memset(work.fieldAt, 0, sizeof work.fieldAt);
    const int rows = f.layout.rowCount;
    CFormContext c{f, slot, work, out, rows, MaxSheetColumns(rows)};
    if (rows <= 0) {
        Warn(out, tLine, -1, -1, f.letter,
             "form %c has no L line (and none to take from the form before it): its row count "
             "is 0, so no sheet ever matches it; add \"L RRR CC VV/\" with the sheet's rows",
             f.letter);
        c.rows = 0;
        c.columns = 0;
    } else if (c.columns == 0) {
        Warn(out, o.lLine[slot], 3, 5, f.letter,
             "the row count %d is beyond what a sheet frame carries (1-%d): no sheet ever "
             "matches form %c",
             rows, kMaxFrameRows, f.letter);
        // With the limits unknown, the tests against the sheet's edge are off, so a bad row count
        // gives one warning instead of one for every field.
        c.rows = 0;
    }
    CheckFields(c);
    CheckPrinted(c);
    const CMarkLevels& l = f.levels;
    // An intensity must lie above the mark level, so 15 is already too high. A test line may ask
    // for 15 itself, which is why the test further down uses > instead of >=.
    if (l.markLevel >= kMaxIntensity)
        Warn(out, o.gLine[slot], 6, 7, f.letter,
             "the mark level %d leaves no intensity above it (cells read 0-15): the format "
             "mark is never dark and no option is ever marked; write 01-14",
             l.markLevel);
    if (l.testLineLevel > kMaxIntensity)
        Warn(out, o.gLine[slot], 3, 4, f.letter,
             "the test-line level %d is above the darkest cell (15): every sheet fails its "
             "test lines; write 01-15",
             l.testLineLevel);
}

// Two forms that no sheet can tell apart.
void CheckTwins(const CFormSet& set, int side, const CCheckWork& work, CFindingList& out) {
    for (int a = 0; a < kFormsPerSide; ++a) {
        const CForm& fa = set.Form(side, a);
        if (!fa.defined) continue;
        // Starting at a + 1 compares each pair once. The warning goes to the later T line and
        // names the earlier form.
        for (int b = a + 1; b < kFormsPerSide; ++b) {
            const CForm& fb = set.Form(side, b);
            if (!fb.defined) continue;
            if (fa.letter == fb.letter)
                Warn(out, work.origins.tLine[b], 3, 3, fb.letter,
                     "a second form %c (the first is on line %d): the result text cannot tell "
                     "them apart; give each form its own letter",
                     fb.letter, work.origins.tLine[a]);
            // Forms without a row count are left out, as CheckForm has already warned that no
            // sheet matches them.
            if (fa.layout.rowCount == fb.layout.rowCount && fa.markRow == fb.markRow &&
                fa.markColumn == fb.markColumn && fa.layout.rowCount > 0)
                Warn(out, work.origins.tLine[b], 5, 10, fb.letter,
                     "forms %c and %c have the same row count and format-mark cell: every "
                     "sheet of either fails with a format-mark error; move one format mark",
                     fa.letter, fb.letter);
        }
    }
}

void CheckSideLines(const CFormSet& set, int side, const CCheckWork& work, CFindingList& out) {
    const char wanted = set.defaultLetters[side];
    // ResolveDefaultForm leaves null when no slot has the wanted letter. It does not look at
    // defined, so a form that is found but undefined is caught by the second test.
    if (wanted != 0 && set.defaultForms[side] == nullptr)
        Warn(out, work.origins.eLine, 3, 3, 0,
             "the default form %c: no T line defines a form %c, so sheets whose format mark is "
             "not dark fail; name a form of the file",
             wanted, wanted);
    else if (wanted != 0 && !set.defaultForms[side]->defined)
        Warn(out, work.origins.eLine, 3, 3, 0,
             "the default form %c is not a defined form; name a form whose T line loads", wanted);
    const CLetterSwap& swap = set.swaps[side];
    // No letter to swap from means the side has no swap.
    if (swap.from == 0) return;
    bool found = false;
    for (int s = 0; s < kFormsPerSide; ++s)
        found |= set.Form(side, s).defined && set.Form(side, s).letter == swap.from;
    // 'A' is let through because ResultLetter also gives 'A' when no form matched, so such a swap
    // can apply without a form A.
    if (!found && swap.from != 'A')
        Warn(out, work.origins.xLine, 3, 3, 0,
             "no form %c: this letter swap never applies; name a form of the file", swap.from);
}

// Items taken from the form before point at the line they came from.
void InheritOrigins(const CFormSet& set, int side, CLineOrigins& o) {
    // Follows InheritDown: from slot 1 up to the first undefined slot. Going upward lets a line
    // number travel on, so an L line of slot 0 reaches slot 2 through slot 1.
    for (int k = 1; k < kFormsPerSide; ++k) {
        if (!set.Form(side, k).defined) break;
        if (o.lLine[k] == 0) o.lLine[k] = o.lLine[k - 1];
        if (o.gLine[k] == 0) o.gLine[k] = o.gLine[k - 1];
        // Test lines are taken over as a whole or not at all; one line of its own keeps the form
        // from inheriting any.
        bool own = false;
        for (int i = 0; i < kTestLinesPerForm; ++i) own |= o.testLines[k][i] != 0;
        if (!own)
            for (int i = 0; i < kTestLinesPerForm; ++i) o.testLines[k][i] = o.testLines[k - 1][i];
    }
}

// ---- Loading with origins ------------------------------------------------------------------

int FirstFree(const CTestLineTable& t) {
    // Returns -1 for a full table, which Record takes as nothing to note.
    for (int i = 0; i < kTestLinesPerForm; ++i)
        if (!t.entries[i].used) return i;
    return -1;
}

int FirstFreeList(const COptionListTable& t) {
    for (int i = 0; i < kOptionListsPerForm; ++i)
        if (!t.entries[i].used) return i;
    return -1;
}

// Notes which entry a line is about to fill, before it is added.
struct CPending {
    int kind;  // the letter
    int index;
};

// Must run before the line is added, because afterwards the free entry is already taken. It relies
// on M and D lines filling the first unused entry and F lines the one at usedCount.
CPending Pending(const CFormSet& set, int side, const char* text) {
    const CForm& f = set.Form(side, set.currentSlot);
    switch (text[1]) {
        case 'M':
            return {'M', FirstFree(f.testLines)};
        case 'D':
            return {'D', FirstFreeList(f.optionLists)};
        case 'F':
            return {'F', f.fields.usedCount};
        default:
            return {text[1], 0};
    }
}

void Record(const CFormSet& set, int side, const CPending& p, int32_t lineNumber, CLineOrigins& o) {
    // The slot is read after the line was added, so a T line that moves currentSlot is noted under
    // its own form.
    const int slot = set.currentSlot;
    const CForm& f = set.Form(side, slot);
    switch (p.kind) {
        case 'T':
            o.tLine[slot] = lineNumber;
            break;
        case 'G':
            o.gLine[slot] = lineNumber;
            break;
        case 'L':
            o.lLine[slot] = lineNumber;
            break;
        case 'E':
            o.eLine = lineNumber;
            break;
        case 'X':
            o.xLine = lineNumber;
            break;
        case 'M':
            if (p.index >= 0) o.testLines[slot][p.index] = lineNumber;
            break;
        case 'D':
            if (p.index >= 0) o.optionLists[slot][p.index] = lineNumber;
            break;
        case 'F':
            // The entry is noted only if the line really filled it.
            if (p.index >= 0 && p.index < kFieldsPerForm && f.fields.entries[p.index].used)
                o.fields[slot][p.index] = lineNumber;
            break;
        default:
            break;
    }
}

void ExplainTableRefusal(const CFormSet& set, int side, const char* text, int32_t lineNumber,
                         int32_t code, const CLineOrigins& o, CFindingList& out) {
    const CForm& f = set.Form(side, set.currentSlot);
    // A form without a letter of its own holds a blank, shown as '?' in messages.
    const char letter = f.letter != ' ' ? f.letter : '?';
    switch (code) {
        case err::kDuplicateOptionList: {
            // Cut to 8 bits like the stored number, so the comparison below finds the list that
            // caused the clash.
            const uint8_t number = static_cast<uint8_t>(ReadNumber(text, 2));
            int32_t first = 0;
            for (int i = 0; i < kOptionListsPerForm; ++i)
                if (f.optionLists.entries[i].used && f.optionLists.entries[i].number == number)
                    first = o.optionLists[set.currentSlot][i];
            Refuse(out, code, lineNumber, 3, 4, letter,
                   "columns 4-5: list %02d is already defined in form %c (line %d); give this "
                   "list a number of its own",
                   number, letter, first);
            return;
        }
        case err::kOptionListOverflow:
            Refuse(out, code, lineNumber, -1, -1, letter,
                   "form %c already holds %d option lists, the most a form holds", letter,
                   kOptionListsPerForm);
            return;
        case err::kFieldOverflow:
            Refuse(out, code, lineNumber, -1, -1, letter,
                   "form %c already holds %d F lines, the most a form holds; a block of fields "
                   "(count above 1) takes one line",
                   letter, kFieldsPerForm);
            return;
        case err::kTestLineOverflow:
            Refuse(out, code, lineNumber, -1, -1, letter,
                   "form %c already holds %d test lines, the most a form holds", letter,
                   kTestLinesPerForm);
            return;
        // The form that overflowed has no slot and therefore no letter to report.
        case err::kHeadAOverflow:
        case err::kHeadBOverflow:
            Refuse(out, code, lineNumber, -1, -1, 0,
                   "a 27th form: a file holds at most %d forms (T lines)", kFormsPerSide);
            return;
        default:
            // Also reached for parameter errors that ExplainLine could not explain and for
            // overlong lines.
            Refuse(out, code, lineNumber, -1, -1, letter, "the line is refused (code %d)", code);
    }
}

// Fills the text of every finding from the file, by line number.
void FillLines(const char* path, CFindingList& out) {
    // Findings carry just a line number until now. Lines are counted with the same ReadSourceLine
    // as in the check, so the numbers agree. A finding with number 0 matches no line and keeps its
    // empty text.
    CFormFile file(path);
    CLineBuffer line;
    int32_t number = 0;
    while (ReadSourceLine(file, line)) {
        ++number;
        for (int i = 0; i < out.count; ++i)
            if (out.items[i].lineNumber == number)
                std::memcpy(out.items[i].line, line.text, sizeof out.items[i].line);
    }
}

}  // namespace

// The items are left as they are, since count decides how many are valid.
void CFindingList::Clear() {
    count = 0;
    total = 0;
    refusals = 0;
}

void CFindingList::Add(const CFinding& finding) {
    // total and refusals go on counting when the array is full, so total above count shows that
    // findings were left out. Both stop at INT32_MAX instead of overflowing.
    if (total < INT32_MAX) ++total;
    if (finding.severity == kFindingRefusal && refusals < INT32_MAX) ++refusals;
    if (count < kMaxFindings) items[count++] = finding;
}

// The widest sheet a frame can carry with this many rows, or 0 if the rows do not fit. The head
// holds half the columns, so the result is even: a quotient of 85 gives 84, and 300 is capped at
// 254.
int MaxSheetColumns(int32_t rows) {
    if (rows < 1 || rows > kMaxFrameRows) return 0;
    int columns = kFrameCells / rows;
    if (columns > kMaxFrameColumns) columns = kMaxFrameColumns;
    return columns - columns % 2;
}

void CheckLineText(const CLineBuffer& line, int32_t lineNumber, CFindingList& out) {
    if (!IsHeldFormLine(line)) {
        CheckRemark(line.text, lineNumber, out);
        return;
    }
    if (!line.overlong) CheckLayout(line.text, lineNumber, out);
}

void CheckLoadedSide(const CFormSet& set, int side, CCheckWork& work, CFindingList& out) {
    // Comes first so that warnings about items taken from the form before point at the line they
    // were written on.
    InheritOrigins(set, side, work.origins);
    for (int slot = 0; slot < kFormsPerSide; ++slot)
        if (set.Form(side, slot).defined) CheckForm(set, side, slot, work, out);
    CheckTwins(set, side, work, out);
    CheckSideLines(set, side, work, out);
}

// True means the side loaded; warnings do not change that. The set, the findings, the origins and
// the report are all reset first, so the same objects can serve for several files.
bool CheckFormFile(CFormSet& set, const char* path, CCheckWork& work, CFindingList& out,
                   CFormLoadReport& report) {
    constexpr int kSide = 0;
    set.Clear();
    out.Clear();
    std::memset(&work.origins, 0, sizeof work.origins);
    report = CFormLoadReport{};
    // The form file's own guard: only a regular file of at most kFormFileCap bytes, opened
    // without waiting (a directory, a device or a FIFO is refused, never read).
    CFormFile file(path);
    report.opened = file.IsOpen();
    if (!file.IsOpen()) {
        Refuse(out, err::kFormFileOpen, 0, -1, -1, 0,
               "the form file cannot be opened: it is missing or unreadable, is no regular file "
               "(a directory, a device, a FIFO) or holds more than %ld bytes",
               kFormFileCap);
        report.error = err::kFormFileOpen;
        return false;
    }
    CLineBuffer line;
    bool stopped = false;
    int32_t number = 0;
    while (ReadSourceLine(file, line)) {
        ++number;
        report.lineCount = number;
        // After a refusal no line reaches the set any more, and formLineCount stands still while
        // lineCount goes on.
        if (!IsHeldFormLine(line) || stopped) {
            CheckLineText(line, number, out);
            continue;
        }
        ++report.formLineCount;
        const CPending pending = Pending(set, kSide, line.text);
        const bool accepted = AddHeldLine(set, kSide, line);
        if (accepted) {
            Record(set, kSide, pending, number, work.origins);
            // An accepted line is checked too, because it can load with values other than those
            // its writer meant.
            CheckLineText(line, number, out);
            continue;
        }
        // The load stops here; the later lines are still checked on their own.
        stopped = true;
        report.stopLine = number;
        report.stopRejected = true;
        // The error is kept here as the set gave it, before the finding is built.
        report.error = set.error;
        std::memcpy(report.stopText, line.text, sizeof report.stopText);
        // ExplainLine runs only for a parameter error on a line of normal length. Otherwise, or if
        // it finds no reason, the table message is given, so a refused line gets a refusal either
        // way.
        if (line.overlong || set.error != err::kParameter || !ExplainLine(line.text, number, out))
            ExplainTableRefusal(set, kSide, line.text, number, set.error, work.origins, out);
    }
    // Asked after the loop, because reading ends the same way at the end of the file and on an
    // error. A part of a file must not be validated as if it were the whole.
    if (file.Failed()) {
        Refuse(out, err::kFormFileOpen, 0, -1, -1, 0,
               "the form file cannot be read to its end (more than %ld bytes, or a read error)",
               kFormFileCap);
        report.error = err::kFormFileOpen;
        return false;
    }
    bool loaded = false;
    if (!stopped) {
        // Completion comes before validation, because Validate takes its row counts from layouts
        // that forms may inherit.
        CompleteSide(set, kSide);
        loaded = set.Validate(kSide);
        if (!loaded) {
            report.error = set.error;
            Refuse(out, set.error, 0, -1, -1, 0,
                   "no form: the file defines no form that loads; a form starts with a T line "
                   "\"T A RRR CC/\" (or, without one, an M line whose first cell is the format "
                   "mark)");
        } else {
            CheckLoadedSide(set, kSide, work, out);
        }
    }
    // Runs after the last check, so that findings about the whole side get their line text as
    // well.
    FillLines(path, out);
    return loaded;
}

}  // namespace quil
