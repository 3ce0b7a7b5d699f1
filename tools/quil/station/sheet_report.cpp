#include "tools/quil/station/sheet_report.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "quil/quil_ext.h"
#include "tools/quil/text.h"

namespace quil::cli::station {

namespace {

constexpr int kMaxRasterCells = 1 << 20;  // far beyond any sheet; a bound on what is copied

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

std::string OptionJson(const quil_option& o) {
    return "{\"row\":" + std::to_string(o.row) + ",\"column\":" + std::to_string(o.column) +
           ",\"label\":" + JsonBytes(std::string(1, o.label)) +
           ",\"intensity\":" + std::to_string(o.intensity) + ",\"marked\":" + Bool(o.marked != 0) +
           ",\"bound\":" + JsonNumber(o.bound) + "}";
}

std::string FieldJson(const quil_field& f, const std::string& column) {
    std::string out =
        "{\"number\":" + std::to_string(f.number) + ",\"column\":" + JsonText(column) +
        ",\"kind\":" + JsonBytes(std::string(1, f.kind)) +
        ",\"char\":" + JsonBytes(std::string(1, f.character)) + ",\"verdict\":\"" +
        Verdict(f.verdict) + "\",\"margin\":" + JsonNumber(f.margin) +
        ",\"faint\":" + Bool(f.faint != 0) +
        ",\"bound\":" + JsonNumber(f.optionCount > 0 ? f.options[0].bound : NAN) + ",\"options\":[";
    const int count = std::min(std::max(f.optionCount, 0), QUIL_MAX_OPTIONS);
    for (int i = 0; i < count; ++i) out += (i ? "," : "") + OptionJson(f.options[i]);
    return out + "]}";
}

std::string FieldsJson(const std::vector<job::Column>& columns, int fields) {
    std::vector<std::string> columnOf(static_cast<std::size_t>(fields) + 1);
    for (const job::Column& c : columns)
        for (int f : c.fields)
            if (f >= 1 && f <= fields) columnOf[static_cast<std::size_t>(f)] = c.name;
    // About 4 KB each: one kept for the program's life, not one per call.
    static quil_field field;
    std::string out = "[";
    for (int n = 1; n <= fields; ++n) {
        field = quil_field{};
        field.size = sizeof field;
        if (quil_field_report(n, &field) != 0) return std::string();
        out += (n > 1 ? "," : "") + FieldJson(field, columnOf[static_cast<std::size_t>(n)]);
    }
    return out + "]";
}

std::string RasterJson() {
    int rows = 0, columns = 0;
    const int size = quil_raster(nullptr, 0, &rows, &columns);
    if (size <= 0 || size > kMaxRasterCells) return std::string();
    std::vector<uint8_t> cells(static_cast<std::size_t>(size));
    if (quil_raster(cells.data(), size, &rows, &columns) != size) return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(cells.size());
    for (uint8_t c : cells) hex += kHex[c & 0x0F];
    return "{\"rows\":" + std::to_string(rows) + ",\"columns\":" + std::to_string(columns) +
           ",\"cells\":\"" + hex + "\"}";
}

}  // namespace

std::string JsonNumber(double value) {
    if (!std::isfinite(value)) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

void DescribeSheet(const std::vector<job::Column>& columns, Row& row) {
    quil_sheet sheet{};
    sheet.size = sizeof sheet;
    if (quil_sheet_info(&sheet) != 0) return;
    row.fieldsJson = FieldsJson(columns, sheet.fields);
    row.rasterJson = RasterJson();
}

}  // namespace quil::cli::station
