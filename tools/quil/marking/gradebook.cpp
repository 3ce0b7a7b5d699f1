/*
 * Filters a marked batch down to the rows that belong to one student each, then writes them as CSV
 * with CRLF line ends. A first pass picks the rows and gathers their scores and maxima; a second
 * formats them, because the decimals of a column depend on all the values in it.
 */
#include "tools/quil/marking/gradebook.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "tools/quil/fail.h"
#include "tools/quil/text.h"

namespace quil::cli::marking {

bool WriteGradebook(const Batch& b, const std::string& path, std::vector<std::string>& skipped,
                    std::string* error) {
    skipped.clear();
    std::ofstream out(path, std::ios::binary);
    if (!out) return Fail(error, path + ": " + std::strerror(errno));
    out << "ID,name,score,max,percent,version\r\n";
    std::vector<std::size_t> rows;
    std::vector<double> scores, maxima;
    for (std::size_t i = 0; i < b.scores.size(); ++i) {
        const SheetScore& s = b.scores[i];
        // An id with a blank or a double mark in it is nobody's: the review list shows it.
        if (!s.scored || s.id.empty() ||
            std::find(b.badIds.begin(), b.badIds.end(), s.sheet) != b.badIds.end())
            continue;
        if (b.duplicates.count(s.id) > 0) {
            // A repeated id comes by once per sheet; this search names it in `skipped` once, in
            // the order of first sight.
            if (std::find(skipped.begin(), skipped.end(), s.id) == skipped.end())
                skipped.push_back(s.id);
            continue;
        }
        rows.push_back(i);
        scores.push_back(s.score);
        maxima.push_back(s.max);
    }
    // One count of decimals per column, as the scores' CSV has them.
    const int ds = ColumnDecimals(scores, 2), dm = ColumnDecimals(maxima, 2);
    for (const std::size_t i : rows) {
        const SheetScore& s = b.scores[i];
        out << CsvField(EscapeBytes(s.id)) << ',' << CsvField(NameOf(b, i)) << ','
            << FixedNumber(s.score, ds) << ',' << FixedNumber(s.max, dm) << ','
            << (s.max > 0 ? FixedNumber(s.percent, kPercentDecimals) : "") << ','
            << CsvField(EscapeBytes(s.version)) << "\r\n";
    }
    // Buffered bytes may fail only when they are flushed, so the stream is tested after this.
    out.flush();
    return out ? true : Fail(error, path + ": the file could not be written");
}

}  // namespace quil::cli::marking
