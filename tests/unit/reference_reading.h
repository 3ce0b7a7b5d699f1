// A literal, unoptimised reading of the grading and coding rules, written from the rules
// themselves and not from the library's code: the sheet means per kind class, the peak, the
// three-step grading with the blank-label rule, blocks and joined fields, and the six kinds of
// answer coding with the four output modes. Slow and plain on purpose; the tests hold the
// library's result text against it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "form/form_set.h"
#include "recognition/sheet_image.h"

namespace quil::reference {

// Row `rows` is stored first, row 1 last; -1 outside the image.
inline int Cell(const CSheetImage& image, int row, int column) {
    if (row < 1 || row > image.rows || column < 1 || column > image.columns) return -1;
    // With 50 rows and 48 columns, row 50 column 1 is index 0 and row 1 column 1 is 49 * 48 =
    // 2352.
    return image.cells[(image.rows - row) * image.columns + column - 1];
}

// R and L change the row, U and D the column. Any other letter moves nothing, so all steps then
// read the same cell.
inline void Move(char direction, int& row, int& column) {
    if (direction == 'R') ++row;
    if (direction == 'L') --row;
    if (direction == 'U') ++column;
    if (direction == 'D') --column;
}

// The first used list with the number wins. strnlen stops at the array's end if the text fills it
// without a terminator. An unknown number gives no labels, hence no options.
inline std::string Labels(const CForm& form, uint8_t number) {
    for (const COptionList& list : form.optionLists.entries)
        if (list.used && list.number == number)
            return std::string(list.options, strnlen(list.options, sizeof list.options));
    return std::string();
}

// Intensity of option k of field q of the entry.
inline int OptionCell(const CSheetImage& image, const CField& entry, int q, int k) {
    // From row 10, column 5 with field step R and option step U, option 3 of field 2 lies at row
    // 12, column 8.
    int row = entry.row, column = entry.column;
    for (int i = 0; i < q; ++i) Move(entry.fieldStep, row, column);
    for (int i = 0; i < k; ++i) Move(entry.optionStep, row, column);
    return Cell(image, row, column);
}

// A mean stays 0 when no cell was weighed; every cell of 0 or more then passes the mean test in
// Marked.
struct Means {
    double single = 0, multi = 0;
};

inline Means SheetMeans(const CForm& form, const CSheetImage& image) {
    int64_t singleSum = 0, singleWeight = 0, multiSum = 0, multiWeight = 0;
    for (const CField& entry : form.fields.entries) {
        if (!entry.used) continue;
        const int n = static_cast<int>(Labels(form, entry.optionList).size());
        // A count of 0 marks a member of a joined field, which still has one field of its own to
        // weigh.
        const int fields = entry.count == 0 ? 1 : entry.count;
        int64_t sum = 0, weight = 0;
        for (int q = 0; q < fields; ++q)
            for (int k = 0; k < n; ++k) {
                const int v = OptionCell(image, entry, q, k);
                // A cell that reaches both the mark level and 4 counts twice. With level 6, the
                // cells 4, 5 and 10 add up to 4 + 5 + 10 + 10 = 29 at weight 4, a mean of 7.25.
                if (v >= form.levels.markLevel) sum += v, weight += 1;
                if (v >= 4) sum += v, weight += 1;
            }
        // Kind s adds to the multi mean here, while Marked compares it with the single one. Kind b
        // and unknown kinds add to neither.
        if (entry.kind == 'S') singleSum += sum, singleWeight += weight;
        if (entry.kind == 's' || entry.kind == 'M' || entry.kind == 'm' || entry.kind == 'B')
            multiSum += sum, multiWeight += weight;
    }
    Means means;
    if (singleWeight != 0) means.single = double(singleSum) / double(singleWeight);
    if (multiWeight != 0) means.multi = double(multiSum) / double(multiWeight);
    return means;
}

inline bool Marked(const CForm& form, const Means& means, char kind, int v, char label,
                   double peak) {
    const bool single = kind == 'S' || kind == 's';
    const double mean = single ? means.single : means.multi;
    // Held as double, so extreme tolerances can't overflow in the comparison with the peak.
    const double tolerance = single ? form.levels.singleTolerance : form.levels.multiTolerance;
    bool marked;
    // With mean 12, peak 10, tolerance 3 and a mark level of 7 or less, a 9 is marked because 0.75
    // * 12 is 9, an 8 because 10 - 8 is under 3, and a 7 is not.
    if (v < form.levels.markLevel)
        marked = false;
    else if (v >= 0.75 * mean)
        marked = true;
    else
        marked = peak - v < tolerance;
    // A blank label is never marked, yet its cell has already counted in the mean and the peak.
    return marked && label != ' ';
}

// Row 0 serves kind b, rows 1 to 3 the output modes of the same number. A position past the row's
// end gives a zero character.
inline char CodeRow(int row, unsigned position) {
    static const char* const rows[4] = {"0123456789ABCDEF", ".ABHCPFGDIJKLMNOEQRSTUVWXYZ[\\]^_",
                                        "PABECFHKDGILJMNO", "*ABCDEFGHIJKLMNO"};
    return position < std::strlen(rows[row]) ? rows[row][position] : '\0';
}

inline char Encode(const COutputStyle& style, const std::string& labels, const std::string& marks,
                   char kind) {
    int ones = 0, only = -1;
    unsigned positional = 0;
    int digitSum = 0;
    for (size_t i = 0; i < marks.size(); ++i) {
        if (marks[i] != '1') continue;
        ++ones;
        only = static_cast<int>(i);
        // Only the first eight options have a bit; later ones still count in ones.
        if (i < 8) positional |= 1u << i;
    }
    // Labels 8421 with marks on 8 and 2 give 10: the multi character for kind B, the letter A for
    // kind b.
    for (size_t i = 0; i < labels.size() && i < 8; ++i)
        if (positional & (1u << i)) {
            const char c = labels[i];
            if (c == '1' || c == '2' || c == '4' || c == '8') digitSum += c - '0';
        }
    switch (kind) {
        case 'S':
        case 's':
            if (ones == 0) return style.blankChar;
            if (ones == 1) return labels[static_cast<size_t>(only)];
            return kind == 'S' ? style.multiChar : '0';
        case 'm':
            // Marks on the first and third option give 48 + 5, the character 5.
            return static_cast<char>(48 + positional);
        case 'B':
            return digitSum > 9 ? style.multiChar : static_cast<char>('0' + digitSum);
        case 'b':
            return CodeRow(0, static_cast<unsigned>(digitSum));
        case 'M': {
            if (style.mode == 4) return static_cast<char>(48 + positional);
            if (style.mode < 1 || style.mode > 3) return '\0';
            // The first label picks the alphabet for the whole field: A to G, 0 to 6, or 1 to 7
            // for anything else. Labels 1234 with marks on 1 and 3 give mask 5, which mode 1 turns
            // into P.
            const char first = labels.empty() ? '\0' : labels[0];
            unsigned mask = 0;
            for (size_t i = 0; i < marks.size(); ++i) {
                char c = marks[i];
                if (c == '1' && labels[i] != ' ') c = labels[i];
                if (first >= 'A' && first <= 'Z') {
                    if (c >= 'A' && c <= 'G') mask |= 1u << (c - 'A');
                } else if (first == '0') {
                    if (c >= '0' && c <= '6') mask |= 1u << (c - '0');
                } else if (c >= '1' && c <= '7') {
                    mask |= 1u << (c - '1');
                }
            }
            return CodeRow(style.mode, mask);
        }
        default:
            return '\0';
    }
}

// The field characters of the form on the sheet, cut to `size`.
inline std::string Text(const CForm& form, const CSheetImage& image, int size) {
    const Means means = SheetMeans(form, image);
    // Stays -1 for a form without used entries, and the text is then empty.
    int lastUsed = -1;
    for (int i = 0; i < kFieldsPerForm; ++i)
        if (form.fields.entries[i].used) lastUsed = i;
    std::string text;
    for (int i = 0; i <= lastUsed; ++i) {
        const CField& entry = form.fields.entries[i];
        if (!entry.used) continue;
        const std::string list = Labels(form, entry.optionList);
        const int n = static_cast<int>(list.size());
        if (entry.count > 0) {
            for (int q = 0; q < entry.count; ++q) {
                // Starting at 0 keeps cells outside the image, read as -1, from counting as a
                // peak.
                double peak = 0;
                for (int k = 0; k < n; ++k)
                    peak = std::max<double>(peak, OptionCell(image, entry, q, k));
                std::string marks;
                for (int k = 0; k < n; ++k)
                    marks += Marked(form, means, entry.kind, OptionCell(image, entry, q, k),
                                    list[static_cast<size_t>(k)], peak)
                                 ? '1'
                                 : '_';
                text += Encode(form.outputStyle, list, marks, entry.kind);
            }
            continue;
        }
        // A joined field: members up to the first entry whose count is not 0, or up to the
        // last used entry when none closes it; 119 options at most.
        int last = i + 1;
        while (last < kFieldsPerForm && form.fields.entries[last].count == 0) ++last;
        if (last == kFieldsPerForm) last = lastUsed;
        std::string labels, marks;
        double peak = 0;
        for (int j = i; j <= last; ++j) {
            const CField& member = form.fields.entries[j];
            const std::string own = Labels(form, member.optionList);
            // With 100 labels gathered and 30 more to come, only 19 are taken.
            const int room = 119 - static_cast<int>(labels.size());
            const int take = std::min(static_cast<int>(own.size()), std::max(room, 0));
            // The peak grows from member to member, and each is graded against the peak reached so
            // far, not that of the whole joined field.
            for (int k = 0; k < take; ++k)
                peak = std::max<double>(peak, OptionCell(image, member, 0, k));
            for (int k = 0; k < take; ++k)
                marks += Marked(form, means, member.kind, OptionCell(image, member, 0, k),
                                own[static_cast<size_t>(k)], peak)
                             ? '1'
                             : '_';
            labels += own.substr(0, static_cast<size_t>(take));
        }
        // Members are graded by their own kind, but the last one's kind decides the coding of the
        // whole.
        text += Encode(form.outputStyle, labels, marks, form.fields.entries[last].kind);
        // The loop goes on after the last member, so none is read again as a field of its own.
        i = last;
    }
    if (static_cast<int>(text.size()) > size) text.resize(static_cast<size_t>(size));
    return text;
}

}  // namespace quil::reference
