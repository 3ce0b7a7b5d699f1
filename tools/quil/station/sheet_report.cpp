/*
 * Copies what the library reports about the last sheet into the sheet's record, and turns the
 * stored fields and raster into JSON. DescribeSheet asks for the sheet first, then takes its
 * fields and its raster; the JSON functions work from the record alone, so they need no sheet in
 * the library. Values JSON cannot hold, infinite or undefined, become null on the way out.
 */
#include "tools/quil/station/sheet_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "quil/quil_ext.h"
#include "tools/quil/text.h"

namespace quil::cli::station {

namespace {

constexpr int kMaxRasterCells = 1 << 20;  // far beyond any sheet; a bound on what is copied

// A code other than single or multiple, even one unknown here, reads as blank.
const char* Verdict(uint8_t verdict) {
    switch (verdict) {
        case QUIL_FIELD_SINGLE:
            return "single";
        case QUIL_FIELD_MULTIPLE:
            return "multiple";
        default:
            return "blank";
    }
}

std::string Bool(bool b) { return b ? "true" : "false"; }

std::string OptionJson(const marking::Option& o) {
    return "{\"row\":" + std::to_string(o.row) + ",\"column\":" + std::to_string(o.column) +
           ",\"label\":" + JsonBytes(o.label) + ",\"intensity\":" + std::to_string(o.intensity) +
           ",\"marked\":" + Bool(o.marked) + ",\"bound\":" + JsonNumber(o.bound) + "}";
}

std::string FieldJson(const marking::Field& f) {
    // The column name goes out as UTF-8 text, but kind and character are raw bytes, so JsonBytes
    // keeps a byte from 0x80 up from breaking the line's encoding.
    std::string out =
        "{\"number\":" + std::to_string(f.number) + ",\"column\":" + JsonText(f.column) +
        ",\"kind\":" + JsonBytes(std::string(1, f.kind)) + ",\"char\":" + JsonBytes(f.character) +
        ",\"verdict\":" + JsonText(f.verdict) +
        ",\"margin\":" + (f.unbounded ? std::string("null") : JsonNumber(f.margin)) +
        ",\"faint\":" + Bool(f.faint) + ",\"bound\":" + JsonNumber(f.bound) + ",\"options\":[";
    for (std::size_t i = 0; i < f.options.size(); ++i)
        out += (i ? "," : "") + OptionJson(f.options[i]);
    return out + "]}";
}

marking::Field FieldOf(const quil_field& f, const std::string& column) {
    marking::Field out;
    out.number = f.number;
    out.column = column;
    out.kind = f.kind;
    out.character = std::string(1, f.character);
    out.verdict = Verdict(f.verdict);
    // An infinite or undefined margin is kept as this flag with -1 as a filler; FieldJson looks at
    // the flag and writes null, so -1 must not be read as a measured margin.
    out.unbounded = !std::isfinite(f.margin);
    out.margin = out.unbounded ? -1 : f.margin;
    out.faint = f.faint != 0;
    // The field takes the bound of its first option; with no options it is NAN, which JsonNumber
    // writes as null.
    out.bound = f.optionCount > 0 ? f.options[0].bound : NAN;
    // Held between 0 and QUIL_MAX_OPTIONS, so that a count outside that range cannot lead the loop
    // past the options array.
    const int count = std::min(std::max(f.optionCount, 0), QUIL_MAX_OPTIONS);
    for (int i = 0; i < count; ++i) {
        const quil_option& o = f.options[i];
        out.options.push_back(
            {o.row, o.column, std::string(1, o.label), o.intensity, o.marked != 0, o.bound});
    }
    return out;
}

// False (the record's fields left empty) when the library cannot report one of them.
bool TakeFields(const std::vector<job::Column>& columns, int fields,
                std::vector<marking::Field>& out) {
    // Field numbers start at 1, so slot 0 stays unused: 40 fields need 41 slots. A field that no
    // column holds keeps an empty name, and one listed in two columns takes the later one.
    std::vector<std::string> columnOf(static_cast<std::size_t>(fields) + 1);
    for (const job::Column& c : columns)
        for (int f : c.fields)
            if (f >= 1 && f <= fields) columnOf[static_cast<std::size_t>(f)] = c.name;
    // About 4 KB each: one kept for the program's life, not one per call.
    static quil_field field;
    out.reserve(static_cast<std::size_t>(fields));
    for (int n = 1; n <= fields; ++n) {
        // Reset before each report, because the buffer is shared between calls and must not carry
        // over values from the previous field; `size` has to be set again after the reset.
        field = quil_field{};
        field.size = sizeof field;
        if (quil_field_report(n, &field) != 0) {
            // A partial list would look like a sheet with fewer fields, so one failed report drops
            // them all.
            out.clear();
            return false;
        }
        out.push_back(FieldOf(field, columnOf[static_cast<std::size_t>(n)]));
    }
    return true;
}

void TakeRaster(marking::Raster& raster) {
    int rows = 0, columns = 0;
    // The first call passes no buffer and only learns the size; the second copies the cells and
    // must return that same size. The raster is changed only after both succeed, so a failure
    // leaves it as it was.
    const int size = quil_raster(nullptr, 0, &rows, &columns);
    if (size <= 0 || size > kMaxRasterCells) return;
    std::vector<unsigned char> cells(static_cast<std::size_t>(size));
    if (quil_raster(cells.data(), size, &rows, &columns) != size) return;
    raster.rows = rows;
    raster.columns = columns;
    raster.cells = std::move(cells);
}

}  // namespace

std::string JsonNumber(double value) {
    if (!std::isfinite(value)) return "null";
    char text[32];
    // Six significant digits: 0.12345678 becomes 0.123457.
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string FieldsJson(const std::vector<marking::Field>& fields) {
    std::string out = "[";
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + FieldJson(fields[i]);
    return out + "]";
}

std::string RasterJson(const marking::Raster& raster) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(raster.cells.size());
    // One hex digit per cell, from its low four bits: the cells 0, 10 and 15 give "0af".
    for (unsigned char c : raster.cells) hex += kHex[c & 0x0F];
    return "{\"rows\":" + std::to_string(raster.rows) +
           ",\"columns\":" + std::to_string(raster.columns) + ",\"cells\":\"" + hex + "\"}";
}

void DescribeSheet(const std::vector<job::Column>& columns, marking::Record& record) {
    quil_sheet sheet{};
    sheet.size = sizeof sheet;
    if (quil_sheet_info(&sheet) != 0) return;
    // The raster is taken even when the fields could not be, since the two are reported
    // independently.
    TakeFields(columns, sheet.fields, record.fields);
    TakeRaster(record.raster);
}

}  // namespace quil::cli::station
