/*
 * Turns the marks and labels of one field into a single result character. EncodeField switches on
 * the field kind, and the helpers either take a label directly or reduce the marks to a number,
 * which is added to 48 or looked up in a code row. Nothing is kept between calls. Marks and labels
 * run in parallel, so the labels must hold a character for each marked position.
 */
#include "recognition/coding.h"

namespace quil {

namespace {

constexpr int kMaskBits = 8;
constexpr char kMarked = '1';

const char kRow0[] = "0123456789ABCDEF";
const char kRow1[] = ".ABHCPFGDIJKLMNOEQRSTUVWXYZ[\\]^_";
const char kRow2[] = "PABECFHKDGILJMNO";
const char kRow3[] = "*ABCDEFGHIJKLMNO";

}  // namespace

CCodeRow CodeRow(int selector) {
    switch (selector) {
        case 0:
            return {kRow0, 10};
        case 1:
            return {kRow1, 32};
        case 2:
            return {kRow2, 16};
        case 3:
            return {kRow3, 16};
        case 5:
            return {kRow0, 16};
        default:
            // Selector 4 ends here as well; with no valid position, LookupCode yields 0.
            return {kRow0, 0};
    }
}

namespace {

// The number of marked options and, when there is one, the position of the last of them.
// Without a branch on the marks: they follow no pattern a branch could learn.
int CountMarks(const char* marks, int* last) {
    int count = 0;
    int at = *last;
    for (int i = 0; marks[i] != '\0'; ++i) {
        const int marked = marks[i] == kMarked;
        count += marked;
        at = marked ? i : at;
    }
    *last = at;
    return count;
}

char EncodeSingle(const COutputStyle& style, const char* labels, const char* marks, char multi) {
    int last = 0;
    int count = CountMarks(marks, &last);
    if (count == 0) return style.blankChar;
    return count == 1 ? labels[last] : multi;
}

char EncodeCombination(const COutputStyle& style, const char* labels, const char* marks) {
    // Marks 1_1 give mask 5 and so the character '5'; masks above 9 run on past the digits.
    if (style.mode == 4) return static_cast<char>(48 + PositionalMask(marks));
    if (style.mode < 1 || style.mode > 3) return 0;
    // The mode doubles as the row selector. Labels ABC with A and C marked give mask 5: 'P' in
    // mode 1, 'F' in mode 2, 'E' in mode 3.
    return LookupCode(style.mode, CombinationMask(labels, marks));
}

char EncodeDigit(const COutputStyle& style, const char* labels, const char* marks, char kind) {
    int sum = DigitSum(labels, PositionalMask(marks));
    // Labels 1248 with 2 and 8 marked sum to 10: kind B returns multiChar, kind b returns 'A'.
    if (kind == 'B') return sum > 9 ? style.multiChar : LookupCode(0, static_cast<unsigned>(sum));
    return LookupCode(5, static_cast<unsigned>(sum));
}

}  // namespace

uint8_t PositionalMask(const char* marks) {
    unsigned mask = 0;
    for (int i = 0; i < kMaskBits && marks[i] != '\0'; ++i)
        mask |= static_cast<unsigned>(marks[i] == kMarked) << i;
    return static_cast<uint8_t>(mask);
}

int DigitSum(const char* labels, uint8_t mask) {
    int sum = 0;
    for (int i = 0; i < kMaskBits && labels[i] != '\0'; ++i) {
        if ((mask & (1u << i)) == 0) continue;
        char c = labels[i];
        if (c == '1' || c == '2' || c == '4' || c == '8') sum += c - '0';
    }
    return sum;
}

unsigned CombinationMask(const char* labels, const char* marks) {
    const char first = labels[0];
    const char base = (first >= 'A' && first <= 'Z') ? 'A' : (first == '0' ? '0' : '1');
    unsigned mask = 0;
    for (int i = 0; marks[i] != '\0'; ++i) {
        char c = marks[i];
        // An unmarked '_' falls outside all three ranges. A marked blank stays '1', which is bit 0
        // from base '1' and bit 1 from base '0'.
        if (c == kMarked && labels[i] != ' ') c = labels[i];
        if (c >= base && c < base + 7) mask |= 1u << (c - base);
    }
    return mask;
}

char LookupCode(int selector, unsigned position) {
    const CCodeRow row = CodeRow(selector);
    // The mask can reach 127 but the longest row has 32 positions, so larger masks yield 0.
    return position < row.valid ? row.codes[position] : 0;
}

void EncodeField(const COutputStyle& style, const char* labels, const char* marks, char kind,
                 char* buffer, int& position) {
    char c = 0;
    switch (kind) {
        case 'S':
            c = EncodeSingle(style, labels, marks, style.multiChar);
            break;
        case 's':
            c = EncodeSingle(style, labels, marks, '0');
            break;
        case 'M':
            c = EncodeCombination(style, labels, marks);
            break;
        case 'm':
            c = static_cast<char>(48 + PositionalMask(marks));
            break;
        case 'B':
        case 'b':
            c = EncodeDigit(style, labels, marks, kind);
            break;
        default:
            break;  // not a field kind: the byte 0
    }
    // Written even when it is 0, which keeps one byte per field; the caller must provide the room.
    buffer[position++] = c;
}

}  // namespace quil
