/*
 * Turns a sheet image, either a PGM or a grid of hex digits, into a Raster. LoadRasterFile reads
 * the whole file into a string and ParseRasterText picks the format from its first two characters.
 * Both formats collect plain rows of intensities that end in Finish, which checks the shape and is
 * the one place that writes the caller's raster, so a failed parse leaves that raster as it was.
 */
#include "sim/raster_file.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <vector>

#include "sim/fail.h"

namespace quil::sim {
namespace {

constexpr int kMaxIntensity = 15;
constexpr int kMaxGrey = 65535;

bool Finish(std::vector<std::vector<uint8_t>>& rows, Raster& out, std::string* error) {
    if (rows.empty() || rows[0].empty()) return Fail(error, "the raster has no cells");
    std::size_t width = rows[0].size();
    for (const auto& r : rows)
        if (r.size() != width) return Fail(error, "the raster's rows differ in length");
    // An odd width is rounded up to even: 5 cells a row give 5 + 1 = 6 columns, and the sixth
    // keeps the 0 that Raster's constructor put there.
    int columns = static_cast<int>(width + width % 2);
    if (static_cast<int>(rows.size()) > kMaxRasterFileSide || columns > kMaxRasterFileSide)
        return Fail(error, "the raster is larger than a sheet frame holds");
    Raster r(static_cast<int>(rows.size()), columns);
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = 0; j < width; ++j) r.cells[i * columns + j] = rows[i][j];
    out = r;
    return true;
}

// The next header number of a PGM, skipping blanks and '#' remarks.
bool PgmNumber(std::istream& in, long& v) {
    for (;;) {
        // At the end of the input peek gives EOF, which is no blank, so the loop ends and the
        // extraction below fails.
        int c = in.peek();
        if (c == '#') {
            std::string skip;
            std::getline(in, skip);
        } else if (std::isspace(c)) {
            in.get();
        } else {
            break;
        }
    }
    return static_cast<bool>(in >> v);
}

bool ParsePgm(std::istream& in, bool binary, Raster& out, std::string* error) {
    long width = 0, height = 0, maxval = 0;
    if (!PgmNumber(in, width) || !PgmNumber(in, height) || !PgmNumber(in, maxval))
        return Fail(error, "a PGM header needs width, height and maxval");
    if (width < 1 || height < 1 || width > kMaxRasterFileSide || height > kMaxRasterFileSide ||
        maxval < 1 || maxval > kMaxGrey)
        return Fail(error, "the PGM's size or maxval is out of range");
    // Just one byte may go here: a pixel of 10 or 32 looks like a blank, and skipping further
    // would shift the picture.
    if (binary) in.get();  // the single blank after maxval
    std::vector<std::vector<uint8_t>> rows(static_cast<std::size_t>(height));
    for (auto& row : rows)
        for (long j = 0; j < width; ++j) {
            long p = 0;
            if (binary) {
                // Above 255 a pixel takes two bytes, high byte first: 1 and 2 make 258. A missing
                // byte reads as -1.
                int hi = maxval > 255 ? in.get() : 0;
                int lo = in.get();
                if (lo < 0 || hi < 0) return Fail(error, "the PGM ends early");
                p = hi * 256 + lo;
            } else if (!PgmNumber(in, p)) {
                return Fail(error, "the PGM ends early");
            }
            if (p < 0 || p > maxval) return Fail(error, "a PGM pixel exceeds maxval");
            // Adding half of maxval before dividing rounds to the nearest: with maxval 255, pixel
            // 128 gives (15 x 127 + 127) / 255 = 7 and pixel 0 gives 15.
            row.push_back(
                static_cast<uint8_t>((kMaxIntensity * (maxval - p) + maxval / 2) / maxval));
        }
    return Finish(rows, out, error);
}

}  // namespace

bool ParseRasterText(const std::string& text, Raster& out, std::string* error) {
    if (text.rfind("P2", 0) == 0 || text.rfind("P5", 0) == 0) {
        std::istringstream in(text.substr(2));
        return ParsePgm(in, text[1] == '5', out, error);
    }
    std::vector<std::vector<uint8_t>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<uint8_t> row;
        for (char c : line) {
            if (c == '#') break;
            if (std::isspace(static_cast<unsigned char>(c))) continue;
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return Fail(error, std::string("not a hex digit: ") + c);
            row.push_back(static_cast<uint8_t>(std::stoi(std::string(1, c), nullptr, 16)));
            if (row.size() > kMaxRasterFileSide) return Fail(error, "a raster row is too long");
        }
        // Lines with nothing but blanks or a remark add no row, so they may stand between rows.
        if (!row.empty()) rows.push_back(row);
        if (rows.size() > kMaxRasterFileSide) return Fail(error, "the raster has too many rows");
    }
    return Finish(rows, out, error);
}

bool LoadRasterFile(const std::string& path, Raster& out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, "cannot open " + path);
    std::ostringstream all;
    all << in.rdbuf();
    std::string why;
    if (!ParseRasterText(all.str(), out, &why)) return Fail(error, path + ": " + why);
    return true;
}

}  // namespace quil::sim
