/*
 * Tells form lines from other text, takes the fields of a line from fixed character positions, and
 * prints records back in the same columns. The parse functions go through Tail, At, ReadNumber and
 * ReadReal, which stop at the terminating zero, so a short line yields zeros that the shape and
 * range tests can refuse. They do not look at each other's results and there is no shared state,
 * so they can be called in any order. What a refused line leaves in the output record differs from
 * one parse function to the next.
 */
#include "form/form_line.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace quil {

namespace {

constexpr const char kFormLetters[] = "CDEFGHLMTX+*";
constexpr int kMinFormLineLength = 5;

// The text from position `pos` on, or the terminating zero when the line is shorter.
const char* Tail(const char* line, int pos) {
    // Walks one character at a time, because jumping straight to pos could land beyond the
    // terminating zero of a short line.
    for (int i = 0; i < pos; ++i)
        if (line[i] == '\0') return line + i;
    return line + pos;
}

char At(const char* line, int pos) { return *Tail(line, pos); }

// Only the C locale's white space: the user's locale must not change how lines read.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One of the characters of `set`; the zero that ends a line is never one.
bool OneOf(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

// Keeps the low eight bits, so numbers wrap instead of saturating: 300 becomes 44 and -1 becomes
// 255.
uint8_t Low8(int32_t n) { return static_cast<uint8_t>(static_cast<uint32_t>(n)); }
uint16_t Low16(int32_t n) { return static_cast<uint16_t>(static_cast<uint32_t>(n)); }

bool IsFormLetter(char c) { return OneOf(c, kFormLetters); }

// Past the digits, decimal point and exponent of a real that starts at p (sign excluded);
// `negativeExponent` tells whether the exponent carries a minus sign.
const char* ScanReal(const char* p, bool& hasDigits, bool& negativeExponent) {
    hasDigits = false;
    negativeExponent = false;
    for (; IsDigit(*p); ++p) hasDigits = true;
    if (*p == '.')
        for (++p; IsDigit(*p); ++p) hasDigits = true;
    // At least one digit is needed, before or after the point: "5." and ".5" count, a lone "."
    // does not.
    if (!hasDigits || (*p != 'e' && *p != 'E')) return p;
    const char* e = p + 1;
    bool minus = *e == '-';
    if (*e == '+' || *e == '-') ++e;
    // An exponent mark without digits is not part of the number: "2e+" ends after the 2.
    if (!IsDigit(*e)) return p;
    while (IsDigit(*e)) ++e;
    negativeExponent = minus;
    return e;
}

template <typename... Args>
int Render(char* out, size_t size, const char* format, Args... args) {
    if (out == nullptr || size == 0) return -1;
    int n = std::snprintf(out, size, format, args...);
    // snprintf returns the length the full text needs, so n equal to size already means the last
    // character was cut. The output is emptied so that no half line is left to be used.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = '\0';
        return -1;
    }
    return n;
}

}  // namespace

bool IsFormLine(const char* text) {
    if (text == nullptr) return false;
    if (At(text, kMinFormLineLength - 1) == '\0') return false;
    return text[0] == '"' && std::strchr(text, '/') != nullptr && IsFormLetter(text[1]);
}

bool IsFormLineHead(const char* head, bool slashAfterHead) {
    if (head == nullptr) return false;
    if (At(head, kMinFormLineLength - 1) == '\0') return false;
    // The slash may lie among the characters that were dropped, so the caller's flag counts as
    // much as one found in the head.
    bool slash = slashAfterHead || std::strchr(head, '/') != nullptr;
    return head[0] == '"' && slash && IsFormLetter(head[1]);
}

int32_t ReadNumber(const char* line, int pos) {
    const char* p = Tail(line, pos);
    while (IsSpace(*p)) ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    // Accumulate the magnitude negatively so that INT32_MIN is reachable.
    constexpr int64_t kLimit = -static_cast<int64_t>(std::numeric_limits<int32_t>::min());
    int64_t magnitude = 0;
    for (; IsDigit(*p); ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        // Capping after each digit keeps the next multiplication by ten within 64 bits, however
        // many digits follow. The cap is 2147483648, which negated is INT32_MIN; without a minus
        // sign the result is lowered to INT32_MAX below.
        if (magnitude > kLimit) magnitude = kLimit;
    }
    if (negative) return static_cast<int32_t>(-magnitude);
    if (magnitude > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(magnitude);
}

double ReadReal(const char* line, int pos) {
    const char* p = Tail(line, pos);
    while (IsSpace(*p)) ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    bool hasDigits = false;
    bool negativeExponent = false;
    const char* end = ScanReal(p, hasDigits, negativeExponent);
    if (!hasDigits) return 0.0;
    double value = 0.0;
    // from_chars accepts no plus sign, which is why the sign is taken off beforehand. Out of range
    // leaves value unchanged, so it is set by hand: 1e400 gives infinity, 1e-400 gives 0.
    auto result = std::from_chars(p, end, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
        value = negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
    else if (result.ec != std::errc())
        value = 0.0;
    return negative ? -value : value;
}

bool ParseTLine(const char* line, char& letter, int32_t& markRow, int32_t& markColumn) {
    letter = At(line, 3);
    // Reading starts on the blank before each number, which ReadNumber skips: "T A 010 05/" in its
    // quotes gives letter A, row 10, column 5.
    markRow = ReadNumber(line, 4);
    markColumn = ReadNumber(line, 8);
    return letter != ' ' && letter != '\0' && markRow > 0 && markColumn > 0;
}

bool ParseTestLine(const char* line, CTestLine& out) {
    out = CTestLine{};
    // Every separator must be in its place, as in "M 010 02 05/" with its quotes: row 10, columns
    // 2 to 5. The record was cleared first, so a refused line leaves it unused.
    bool shape = At(line, 0) == '"' && At(line, 1) == 'M' && At(line, 2) == ' ' &&
                 At(line, 6) == ' ' && At(line, 9) == ' ' && At(line, 12) == '/' &&
                 At(line, 13) == '"';
    if (!shape) return false;
    CTestLine t{1, ReadNumber(line, 2), ReadNumber(line, 6), ReadNumber(line, 9)};
    if (t.row == 0 || t.firstColumn == 0 || t.lastColumn == 0) return false;
    out = t;
    return true;
}

bool ParseOptionList(const char* line, COptionList& out) {
    if (At(line, 2) != ' ' || At(line, 5) != ' ') return false;
    const char* text = Tail(line, 6);
    const char* slash = std::strchr(text, '/');
    // The options end at the first slash, or at the end of the text if there is none, so a slash
    // cannot itself be an option character.
    size_t length = slash != nullptr ? static_cast<size_t>(slash - text) : std::strlen(text);
    if (length > static_cast<size_t>(kMaxOptionText)) return false;
    out = COptionList{};
    out.used = 1;
    out.number = Low8(ReadNumber(line, 2));
    // Copies no terminating zero; the cleared record supplies it, since length is at most 63 of
    // the 64 characters.
    std::memcpy(out.options, text, length);
    return true;
}

bool ParseField(const char* line, CField& out) {
    CField f{1,
             Low8(ReadNumber(line, 2)),
             Low8(ReadNumber(line, 6)),
             At(line, 10),
             At(line, 12),
             Low8(ReadNumber(line, 13)),
             Low8(ReadNumber(line, 16)),
             At(line, 20)};
    // Tested after the reduction to eight bits, so row 256 has become 0 and is refused. A line
    // such as "F 010 05 R S 01 10 D/" passes with row 10, column 5, list 1 and count 10.
    bool ok = f.row != 0 && f.column != 0 && OneOf(f.optionStep, "UDLR") &&
              OneOf(f.fieldStep, "UDLR") && OneOf(f.kind, "SMBsmb");
    out = ok ? f : CField{0, 0, 0, ' ', ' ', 0, 0, ' '};
    return ok;
}

bool ParseLevels(const char* line, CMarkLevels& out) {
    if (At(line, 0) != '"' || At(line, 1) != 'G') return false;
    // Stored before the test: a line with a level that is not positive is refused but has already
    // replaced the record, while a wrong head leaves it alone.
    out = CMarkLevels{ReadNumber(line, 2), ReadNumber(line, 5), ReadNumber(line, 8),
                      ReadNumber(line, 11)};
    return out.testLineLevel > 0 && out.markLevel > 0 && out.singleTolerance > 0 &&
           out.multiTolerance > 0;
}

bool ParseLayout(const char* line, CFormLayout& out) {
    // As with the levels, the record is overwritten even when the line is then refused.
    out = CFormLayout{ReadNumber(line, 2), ReadNumber(line, 6), ReadNumber(line, 9)};
    return out.rowCount > 0 && out.layoutValue2 > 0 && out.layoutValue3 > 0;
}

bool ParseStar(const char* line, CStarParams& out) {
    bool shape = At(line, 0) == '"' && At(line, 1) == '*' && At(line, 2) == ' ' &&
                 At(line, 5) == ' ' && At(line, 10) == ' ' && At(line, 13) == '/' &&
                 At(line, 14) == '"';
    if (!shape) {
        // Only the flag is cleared; the three values keep what they held, so valid must be checked
        // before they are used.
        out.valid = 0;
        return false;
    }
    out.value1 = ReadNumber(line, 2);
    // The blank required at position 10 ends the real: "* 05 0.25 07/" gives 5, 0.25 and 7.
    out.value2 = ReadReal(line, 5);
    out.value3 = ReadNumber(line, 10);
    out.valid = 1;
    return true;
}

void ParseOutputStyle(const char* line, COutputStyle& out) {
    int mode = At(line, 3) - '0';
    // Any other character is forced into 1 to 4: "0" or a missing character gives 1, "9" gives 4.
    out.mode = mode < 1 ? 1 : (mode > 4 ? 4 : mode);
    if (At(line, 4) == '/') {
        out.blankChar = '.';
        out.multiChar = '>';
        return;
    }
    out.blankChar = At(line, 5);
    out.multiChar = At(line, 6) == '/' ? '>' : At(line, 7);
}

// Wraps at 16 bits: 65537 reads as 1.
uint16_t ParseHValue(const char* line) { return Low16(ReadNumber(line, 2)); }
uint8_t ParseCValue(const char* line) { return Low8(ReadNumber(line, 2)); }
char ParseDefaultLetter(const char* line) { return At(line, 3); }
CLetterSwap ParseLetterSwap(const char* line) { return CLetterSwap{At(line, 3), At(line, 5)}; }

int ToLine(const COptionList& list, char* out, size_t size) {
    // A list using all 63 characters has no zero in the searched range; the length is then 63, and
    // the precision in the format stops the print there.
    const void* end = std::memchr(list.options, '\0', kMaxOptionText);
    int length = end != nullptr ? static_cast<int>(static_cast<const char*>(end) - list.options)
                                : kMaxOptionText;
    return Render(out, size, "\"D %02d %.*s/\"", static_cast<int>(list.number), length,
                  list.options);
}

int ToLine(const CMarkLevels& l, char* out, size_t size) {
    // Padding to two digits puts values below 100 in the columns that ParseLevels reads.
    return Render(out, size, "\"G %02d %02d %02d %02d/\"", static_cast<int>(l.testLineLevel),
                  static_cast<int>(l.markLevel), static_cast<int>(l.singleTolerance),
                  static_cast<int>(l.multiTolerance));
}

int ToLine(const CFormLayout& l, char* out, size_t size) {
    return Render(out, size, "\"L %03d %02d %02d/\"", static_cast<int>(l.rowCount),
                  static_cast<int>(l.layoutValue2), static_cast<int>(l.layoutValue3));
}

int ToLine(const CTestLine& t, char* out, size_t size) {
    return Render(out, size, "\"M %03d %02d %02d/\"", static_cast<int>(t.row),
                  static_cast<int>(t.firstColumn), static_cast<int>(t.lastColumn));
}

int DefaultTLine(int32_t markRow, int32_t markColumn, char* out, size_t size) {
    // Row 5 and column 3 give "T A 005 03/", which ParseTLine reads back as the same cell.
    return Render(out, size, "\"T A %03d %02d/\"", static_cast<int>(markRow),
                  static_cast<int>(markColumn));
}

}  // namespace quil
