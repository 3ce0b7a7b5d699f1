/*
 * Turns wanted answer characters into a painted raster and checks the result with a model of the
 * grading. SynthesizeSheet lists the form's fields with ResultFields, lays down noise and printed
 * marks, then asks MarksFor for the options each character needs and paints them. Option cells and
 * labels share one index throughout, so a mark vector, a mark string and a ResultField line up
 * position by position. Tune then compares PredictMarks with the intended strings and shifts
 * single cells until both agree or nothing more can move. The random generator is seeded once and
 * drawn from in painting order, so reordering the steps changes the sheet a seed gives.
 */
#include "sim/synthesis.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "recognition/coding.h"
#include "recognition/marks.h"
#include "sim/fail.h"

namespace quil::sim {
namespace {

constexpr int kHexRow = 5;  // the code row of the digits a sum of weights gives
// Also the number of options WeightedMarks looks at, which caps its search at 256 subsets.
constexpr int kPositionalBits = 8;
constexpr int kCombinationBits = 7;
constexpr int kDarkLow = 12;  // at least 0.75 x 15: marked whatever the sheet's mean
constexpr int kMaxIntensity = 15;
constexpr int kNoiseHigh = 2;
constexpr int kMaxRows = 127;     // the frame head carries rows as a signed byte
constexpr int kMaxColumns = 254;  // and half the columns as one
constexpr int kTuneRounds = 32;

// The cast to unsigned char keeps a byte above 0x7F at two hex digits: E9 prints as \xE9, not as a
// sign-extended value. Four characters and a zero fit the eight bytes.
std::string Show(char c) {
    if (c >= 0x20 && c < 0x7F) return std::string("'") + c + "'";
    char b[8];
    std::snprintf(b, sizeof b, "\\x%02X", static_cast<unsigned char>(c));
    return b;
}

void Step(char direction, int& row, int& column) {
    const CStep step = StepOf(direction);
    row += step.row;
    column += step.column;
}

// The n option cells of field q of an entry.
void AddCells(const CForm& form, const CField& e, int q, ResultField& out) {
    // A list number without a list gives an empty text: no cells are added, but the member end
    // below is still recorded.
    std::string text = OptionText(form, e.optionList);
    int row = e.row, column = e.column;
    // Field q starts q field steps from the entry's own cell; the options then advance from there
    // by the option step.
    for (int i = 0; i < q; ++i) Step(e.fieldStep, row, column);
    for (char label : text) {
        out.labels += label;
        // Blank labels get a cell too and still advance the position. Dropping them would shift
        // each later option and break the shared index of labels and cells.
        out.cells.push_back({row, column, e.kind});
        Step(e.optionStep, row, column);
    }
    out.memberEnds.push_back(out.labels.size());
}

bool Usable(const ResultField& f, std::size_t i) { return f.labels[i] != ' '; }

// Zero means the label carries no weight, and WeightedMarks leaves such an option out of its
// search.
int Weight(char label) {
    switch (label) {
        case '1':
            return 1;
        case '2':
            return 2;
        case '4':
            return 4;
        case '8':
            return 8;
        default:
            return 0;
    }
}

// The fewest weighted options among the first eight whose weights sum to a value that
// `accept` takes.
template <typename Accept>
bool WeightedMarks(const ResultField& f, Accept accept, std::vector<bool>& marks) {
    // Holds option indices, not weights, so that the chosen subset can be mapped back to marks at
    // the end.
    std::vector<int> weighted;
    for (std::size_t i = 0; i < f.labels.size() && i < kPositionalBits; ++i)
        if (Usable(f, i) && Weight(f.labels[i])) weighted.push_back(static_cast<int>(i));
    int best = -1, bestCount = 99;
    // Each bit of subset picks one weighted option. With labels "8421" and a wanted 5, options 1
    // and 3 (4 + 1) give subset 10.
    for (int subset = 0; subset < (1 << weighted.size()); ++subset) {
        int sum = 0, count = 0;
        for (std::size_t k = 0; k < weighted.size(); ++k)
            if (subset & (1 << k)) {
                sum += Weight(f.labels[static_cast<std::size_t>(weighted[k])]);
                ++count;
            }
        // The strict comparison keeps the lowest subset among equals: for a sum above 9 on "8421",
        // 8 + 4 (subset 3) wins over 8 + 2 (subset 5). A wanted sum of 0 is met by subset 0, which
        // marks nothing and still succeeds.
        if (accept(sum) && count < bestCount) {
            best = subset;
            bestCount = count;
        }
    }
    if (best < 0) return false;
    for (std::size_t k = 0; k < weighted.size(); ++k)
        if (best & (1 << k)) marks[static_cast<std::size_t>(weighted[k])] = true;
    return true;
}

// Bit n of the mask marks option n, so mask 5 marks options 0 and 2. A bit that falls on a blank
// or past the last option fails, and marks set before that stay set.
bool PositionalMarks(const ResultField& f, unsigned mask, std::vector<bool>& marks) {
    for (int bit = 0; bit < kPositionalBits; ++bit) {
        if (!(mask & (1u << bit))) continue;
        std::size_t i = static_cast<std::size_t>(bit);
        if (i >= f.labels.size() || !Usable(f, i)) return false;
        marks[i] = true;
    }
    return true;
}

// Marks the options whose labels set the bits of a combination mask.
bool CombinationMarks(const ResultField& f, unsigned mask, std::vector<bool>& marks) {
    char first = f.labels.empty() ? ' ' : f.labels[0];
    // Bit 0 stands for 'A', '0' or '1', depending on the first label. Options are then found by
    // label rather than by position: mask 5 on "ABCD" marks A and C, in whatever order the labels
    // stand.
    char base = (first >= 'A' && first <= 'Z') ? 'A' : first == '0' ? '0' : '1';
    for (int bit = 0; bit < kCombinationBits; ++bit) {
        if (!(mask & (1u << bit))) continue;
        std::size_t at = f.labels.find(static_cast<char>(base + bit));
        if (at == std::string::npos) return false;
        marks[at] = true;
    }
    return true;
}

// The position of a character in the code row is the mask that produces it, so encoding is a
// search for the character in that row.
bool CombinationFor(const ResultField& f, int mode, char wanted, std::vector<bool>& marks) {
    const CCodeRow row = CodeRow(mode);
    const unsigned length = row.valid;
    if (wanted == '\0') {  // a mask beyond the row: the byte 0
        for (unsigned mask = length; mask < (1u << kCombinationBits); ++mask) {
            // CombinationMarks can fail after setting some marks, so each mask is tried on a fresh
            // copy and only a complete one is taken over.
            std::vector<bool> trial(marks.size(), false);
            if (CombinationMarks(f, mask, trial)) {
                marks = trial;
                return true;
            }
        }
        return false;
    }
    const char* at = std::find(row.codes, row.codes + length, wanted);
    if (at == row.codes + length) return false;
    return CombinationMarks(f, static_cast<unsigned>(at - row.codes), marks);
}

// The order of the tests matters: the blank character needs no mark, then a matching label needs
// one, and only then is the multi-mark character tried. An option labelled with the multi-mark
// character is therefore reached by a single mark.
bool SingleFor(const ResultField& f, const COutputStyle& style, char wanted,
               std::vector<bool>& marks) {
    if (wanted == style.blankChar) return true;
    for (std::size_t i = 0; i < f.labels.size(); ++i)
        if (Usable(f, i) && f.labels[i] == wanted) {
            marks[i] = true;
            return true;
        }
    // Kind 's' reports several marks as '0' whatever the style says. The first two usable options
    // are marked for it, and a field with fewer than two cannot show it.
    char multi = f.kind == 's' ? '0' : style.multiChar;
    if (wanted != multi) return false;
    int placed = 0;
    for (std::size_t i = 0; i < f.labels.size() && placed < 2; ++i)
        if (Usable(f, i)) {
            marks[i] = true;
            ++placed;
        }
    return placed == 2;
}

// The index in the code row is the digit's value; -1 means the character is not in the row.
int DigitValue(char c) {
    const CCodeRow row = CodeRow(kHexRow);
    const char* at = std::find(row.codes, row.codes + row.valid, c);
    return at == row.codes + row.valid ? -1 : static_cast<int>(at - row.codes);
}

// Chooses which mean and which tolerance PredictMarks applies to a cell.
bool IsSingleKind(char kind) { return kind == 'S' || kind == 's'; }

// The grading's measure of the sheet: mean mark intensities of the single- and multi-choice
// classes.
void MeasureMeans(const CForm& form, const Raster& raster, double& single, double& multi) {
    double sums[2] = {0, 0}, weights[2] = {0, 0};
    for (const CField& e : form.fields.entries) {
        if (!e.used || e.kind == 'b') continue;
        int cls = e.kind == 'S' ? 0 : 1;
        ResultField cells;
        // An entry with count 0 is a member of a joined field and still has one field of cells, as
        // in ResultFields.
        int fields = e.count == 0 ? 1 : e.count;
        for (int q = 0; q < fields; ++q) AddCells(form, e, q, cells);
        for (const ResultField::Cell& c : cells.cells) {
            int v = raster.Inside(c.row, c.column) ? raster.At(c.row, c.column) : -1;
            if (v >= form.levels.markLevel) sums[cls] += v, weights[cls] += 1;
            if (v >= 4) sums[cls] += v, weights[cls] += 1;
        }
    }
    // A class without counted cells gets mean 0, which avoids a division by zero and leaves
    // markLevel as the deciding limit for that class.
    single = weights[0] > 0 ? sums[0] / weights[0] : 0;
    multi = weights[1] > 0 ? sums[1] / weights[1] : 0;
}

}  // namespace

// The first used list with the number wins. The length is bounded by the array because a text may
// fill it without a closing zero.
std::string OptionText(const CForm& form, uint8_t number) {
    for (const COptionList& list : form.optionLists.entries)
        if (list.used && list.number == number)
            return std::string(list.options, strnlen(list.options, sizeof list.options));
    return "";
}

// Walks the entry table once. An entry with a positive count gives that many separate fields,
// while one with count 0 opens a joined field. The order here fixes which answer character belongs
// to which field.
std::vector<ResultField> ResultFields(const CForm& form) {
    std::vector<ResultField> out;
    const CField* entries = form.fields.entries;
    int last = -1;
    for (int i = 0; i < kFieldsPerForm; ++i)
        if (entries[i].used) last = i;
    for (int i = 0; i <= last; ++i) {
        const CField& e = entries[i];
        if (!e.used) continue;
        if (e.count > 0) {
            for (int q = 0; q < e.count; ++q) {
                ResultField f;
                f.kind = e.kind;
                AddCells(form, e, q, f);
                out.push_back(f);
            }
            continue;
        }
        // A joined field runs to its closing entry; one without a closing entry ends with the
        // last used entry of the table.
        ResultField f;
        int j = i;
        for (; j <= last; ++j) {
            AddCells(form, entries[j], 0, f);
            // Overwritten at each member, so the joined field is coded by the kind of its last
            // member, while each cell keeps its own entry's kind for grading.
            f.kind = entries[j].kind;
            if (entries[j].count != 0) break;
        }
        out.push_back(f);
        // Skips the members already taken in; the loop's own increment then moves past the closing
        // entry.
        i = j;
    }
    return out;
}

// On success marks has one flag per label. On failure it may be partly filled, so callers must
// drop it.
bool MarksFor(const ResultField& f, const COutputStyle& style, char wanted,
              std::vector<bool>& marks, std::string* error) {
    marks.assign(f.labels.size(), false);
    bool ok = false;
    int digit = DigitValue(wanted);
    switch (f.kind) {
        case 'S':
        case 's':
            ok = SingleFor(f, style, wanted, marks);
            break;
        case 'm':
            // The byte's distance from '0' is the mask: '5' gives 5, options 0 and 2. Characters
            // below '0' wrap round, so a space gives 240, options 4 to 7.
            ok = PositionalMarks(f, static_cast<uint8_t>(wanted - '0'), marks);
            break;
        case 'M':
            // Only modes 1 to 3 use a code row; each other mode is coded by position, like kind
            // 'm'.
            if (style.mode == 4 || style.mode < 1 || style.mode > 4)
                ok = PositionalMarks(f, static_cast<uint8_t>(wanted - '0'), marks);
            else
                ok = CombinationFor(f, style.mode, wanted, marks);
            break;
        case 'B':
            // Sums above 9 have no digit in this kind and read as the multi-mark character, so any
            // such sum will do. A multi-mark character that is itself a digit is taken as the
            // digit.
            if (digit >= 0 && digit <= 9)
                ok = WeightedMarks(
                    f, [digit](int s) { return s == digit; }, marks);
            else if (wanted == style.multiChar)
                ok = WeightedMarks(
                    f, [](int s) { return s > 9; }, marks);
            break;
        case 'b':
            // Here the whole code row counts as digits. The zero byte asks for a sum above 15,
            // which needs repeated weights, since 8 + 4 + 2 + 1 gives just 15.
            if (digit >= 0)
                ok = WeightedMarks(
                    f, [digit](int s) { return s == digit; }, marks);
            else if (wanted == '\0')
                ok = WeightedMarks(
                    f, [](int s) { return s > 15; }, marks);
            break;
        default:
            break;
    }
    if (!ok)
        return Fail(error, std::string("a field of kind ") + f.kind + " labelled \"" + f.labels +
                               "\" cannot read as " + Show(wanted));
    return true;
}

std::vector<std::string> PredictMarks(const CForm& form, const Raster& raster) {
    double single = 0, multi = 0;
    MeasureMeans(form, raster, single, multi);
    const CMarkLevels& lv = form.levels;
    std::vector<std::string> out;
    for (const ResultField& f : ResultFields(form)) {
        std::string marks;
        double peak = 0;
        // A joined field grades each member with the peak reached after that member.
        std::size_t begin = 0;
        for (std::size_t end : f.memberEnds) {
            // The peak must cover the whole member before any of its cells is graded, hence two
            // passes. It carries over to later members: with peaks of 6 and then 14, the first
            // member is graded against 6 and the second against 14.
            for (std::size_t k = begin; k < end; ++k) {
                const ResultField::Cell& c = f.cells[k];
                int v = raster.Inside(c.row, c.column) ? raster.At(c.row, c.column) : -1;
                peak = std::max(peak, static_cast<double>(v));
            }
            for (std::size_t k = begin; k < end; ++k) {
                const ResultField::Cell& c = f.cells[k];
                int v = raster.Inside(c.row, c.column) ? raster.At(c.row, c.column) : -1;
                double mean = IsSingleKind(c.kind) ? single : multi;
                int tolerance = IsSingleKind(c.kind) ? lv.singleTolerance : lv.multiTolerance;
                // A cell must reach markLevel and also be either dark for the sheet or close to
                // the field's peak. With mean 12 the first limit is 9; a value of 8 still counts
                // if the peak is 10 and the tolerance 3, as 2 is less than 3.
                bool marked = v >= lv.markLevel && (v >= 0.75 * mean || peak - v < tolerance);
                marks += (marked && f.labels[k] != ' ') ? '1' : '_';
            }
            begin = end;
        }
        out.push_back(marks);
    }
    return out;
}

namespace {

enum class Paint { kNone, kDark, kFaint, kResidue };

bool Listed(bool all, const std::vector<int>& fields, int number) {
    return all || std::find(fields.begin(), fields.end(), number) != fields.end();
}

// Both ends are included. An empty range returns low without drawing, so the generator does not
// advance.
int Uniform(std::mt19937& rng, int low, int high) {
    if (high < low) return low;
    return std::uniform_int_distribution<int>(low, high)(rng);
}

int ColumnsNeeded(const CForm& form, const std::vector<ResultField>& fields) {
    int need = std::max(2, form.markColumn);
    for (const CTestLine& t : form.testLines.entries)
        if (t.used) need = std::max(need, t.lastColumn);
    for (const ResultField& f : fields)
        for (const ResultField::Cell& c : f.cells) need = std::max(need, c.column);
    // An odd need is rounded up, 37 to 38, because the frame carries half the column count.
    return need + (need % 2);
}

// Later steps win where cells coincide: the other forms' marks are cleared first, then the test
// lines are drawn, and the form's own mark goes on last at full intensity.
void PaintPrinted(const CForm& form, const SheetStyle& style, Raster& r, std::mt19937& rng) {
    for (const CForm* other : style.others)
        if (other && other != &form && r.Inside(other->markRow, other->markColumn))
            r.At(other->markRow, other->markColumn) = 0;
    // A testLineLevel of 13 gives values from 13 to 15, and a lower level than 12 still gives at
    // least 12.
    int low = std::min(kMaxIntensity, std::max(form.levels.testLineLevel, kDarkLow));
    for (const CTestLine& t : form.testLines.entries)
        for (int c = t.firstColumn; t.used && c <= t.lastColumn; ++c)
            if (r.Inside(t.row, c)) r.At(t.row, c) = static_cast<uint8_t>(Uniform(rng, low, 15));
    if (r.Inside(form.markRow, form.markColumn)) r.At(form.markRow, form.markColumn) = 15;
}

// Nudges faint marks up and residue down until the grading reads every field as intended.
bool Tune(const CForm& form, const std::vector<ResultField>& fields,
          const std::vector<std::string>& intended, Raster& r) {
    // One step per round covers the full range of 0 to 15 well within the limit. The prediction is
    // made anew each round because every nudge may shift the means and peaks that other cells are
    // graded by.
    for (int round = 0; round < kTuneRounds; ++round) {
        std::vector<std::string> got = PredictMarks(form, r);
        if (got == intended) return true;
        bool changed = false;
        for (std::size_t i = 0; i < fields.size(); ++i)
            for (std::size_t k = 0; k < intended[i].size(); ++k) {
                const ResultField::Cell& c = fields[i].cells[k];
                if (got[i][k] == intended[i][k] || !r.Inside(c.row, c.column)) continue;
                uint8_t& v = r.At(c.row, c.column);
                if (intended[i][k] == '1' && v < kMaxIntensity) ++v, changed = true;
                if (intended[i][k] == '_' && v > 0) --v, changed = true;
            }
        // Cells that are still wrong are at the end of their range or off the sheet, so further
        // rounds would repeat the same result.
        if (!changed) return false;
    }
    // The last round's nudges have not been graded yet.
    return PredictMarks(form, r) == intended;
}

}  // namespace

// Writes to out only on success; on any failure the caller's raster stays as it was.
bool SynthesizeSheet(const CForm& form, const std::string& answers, const SheetStyle& style,
                     Raster& out, std::string* error) {
    std::vector<ResultField> fields = ResultFields(form);
    if (answers.size() != fields.size())
        return Fail(error, "form " + std::string(1, form.letter) + " has " +
                               std::to_string(fields.size()) + " fields, the sheet gives " +
                               std::to_string(answers.size()) + " characters");
    const int rows = form.layout.rowCount;
    if (rows < 1 || rows > kMaxRows)
        return Fail(error, "row count " + std::to_string(rows) + " does not fit a sheet frame");
    // A markLevel of at most 14 leaves room for a faint mark one above it, and a testLineLevel of
    // 15 can still be painted.
    if (form.levels.markLevel >= kMaxIntensity || form.levels.testLineLevel > kMaxIntensity)
        return Fail(error, "the form's levels leave no intensity for its printed marks");
    int columns =
        style.columns > 0 ? style.columns + style.columns % 2 : ColumnsNeeded(form, fields);
    if (columns > kMaxColumns) return Fail(error, "too many columns for a sheet frame");

    std::mt19937 rng(style.seed);
    Raster r(rows, columns);
    const int markLevel = form.levels.markLevel;
    // Noise stays below the mark level: with markLevel 2 it is 0 or 1, and with markLevel 1 it is
    // all 0.
    const int noiseHigh = std::min(kNoiseHigh, markLevel - 1);
    for (uint8_t& v : r.cells) v = static_cast<uint8_t>(Uniform(rng, 0, std::max(0, noiseHigh)));
    // Comes after the noise, which would overwrite it, and before the answers, which paint over
    // printed cells they share.
    PaintPrinted(form, style, r, rng);

    std::vector<std::string> intended;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const ResultField& f = fields[i];
        std::vector<bool> marks;
        std::string why;
        if (!MarksFor(f, form.outputStyle, answers[i], marks, &why))
            return Fail(error, "field " + std::to_string(i + 1) + ": " + why);
        bool faint = Listed(style.faintAll, style.faintFields, static_cast<int>(i) + 1);
        bool erase = Listed(style.eraseAll, style.eraseFields, static_cast<int>(i) + 1);
        std::string want;
        for (std::size_t k = 0; k < marks.size(); ++k) {
            const ResultField::Cell& c = f.cells[k];
            want += marks[k] ? '1' : '_';
            bool inside = r.Inside(c.row, c.column);
            // Only a needed mark off the sheet is an error; unmarked options out there are skipped
            // below.
            if (marks[k] && !inside)
                return Fail(error,
                            "field " + std::to_string(i + 1) + ": a mark lies off the sheet");
            if (!inside) continue;
            Paint p = marks[k] ? (faint ? Paint::kFaint : Paint::kDark)
                               : (erase && f.labels[k] != ' ' ? Paint::kResidue : Paint::kNone);
            // Residue thus goes to the first unmarked option that is on the sheet and not blank.
            if (p == Paint::kResidue) erase = false;  // one erased option per field
            uint8_t& v = r.At(c.row, c.column);
            if (p == Paint::kDark)
                v = static_cast<uint8_t>(Uniform(rng, std::max(kDarkLow, markLevel), 15));
            // With markLevel 4 a faint mark is 4 or 5 and residue is 3, so they lie on either side
            // of the limit. Tune corrects cells that the means or peaks still tip the wrong way.
            if (p == Paint::kFaint)
                v = static_cast<uint8_t>(
                    Uniform(rng, std::max(markLevel, 1), std::max(markLevel, 1) + 1));
            if (p == Paint::kResidue) v = static_cast<uint8_t>(std::max(1, markLevel - 1));
        }
        intended.push_back(want);
    }
    if (!Tune(form, fields, intended, r))
        return Fail(error, "the marks of this sheet cannot be painted to grade as intended");
    out = r;
    return true;
}

}  // namespace quil::sim
