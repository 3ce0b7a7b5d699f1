// The extension API: the field report, the raster, the result text, the load report, the
// messages and the version, read from the one reader object without changing it.
#include "api/ext.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "api/reader.h"
#include "quil/quil_ext.h"
#include "recognition/sheet_result.h"

namespace quil {

namespace {

// Nothing in this code deletes the bound reader, so it must outlive the binding or be unbound with
// null first. The result functions look it up again on each call, so a new binding takes effect at
// once.
CReader* g_reader = nullptr;
// Scratch for quil_result alone: each call that reaches Result writes here and copies the text out
// before returning, so no caller holds a pointer into it.
char g_text[CSheetResult::kTextSize + 3];

constexpr int kVersionNumber = QUIL_VERSION_NUMBER;

// A struct the caller sized: at least its size member and the one after it.
template <class T>
bool Sized(const T* s, std::size_t least) {
    // The null test must come first because size is read through the pointer. Callers pass the
    // offset of the second member after size, so a size equal to that offset just covers the first
    // one.
    return s != nullptr && s->size >= least;
}

// Copies what fits of the caller's struct size, keeping the caller's size member.
template <class T>
void Deliver(T* to, T& from) {
    // The copy below starts at byte 0 and so overwrites the caller's size member; putting the
    // caller's value into the source first makes that harmless.
    from.size = to->size;
    // A caller with a shorter struct gets a prefix, possibly ending inside a member; one with a
    // longer struct keeps its bytes past sizeof(T) as they were.
    const std::size_t n = to->size < sizeof(T) ? to->size : sizeof(T);
    std::memcpy(static_cast<void*>(to), &from, n);
}

// The last sheet as KQ_GetResult reads it; null when there is no reader.
const CSheetResult* Sheet() { return g_reader != nullptr ? &g_reader->Sheet() : nullptr; }

// The last sheet when it matched a form; null otherwise.
const CSheetResult* MatchedSheet() {
    const CSheetResult* sheet = Sheet();
    return sheet != nullptr && sheet->form() != nullptr ? sheet : nullptr;
}

int CopyOut(const char* text, int length, char* buffer, int size) {
    // The zero is written only when there is room to spare. For a text of 5, size 5 copies all
    // five bytes without a zero, size 6 adds the zero at index 5, and size 0 touches nothing, so a
    // null buffer is fine. Each case returns 5, which lets a caller ask for the length first.
    const int n = length < size ? length : size;
    if (n > 0) std::memcpy(buffer, text, static_cast<std::size_t>(n));
    if (length < size) buffer[length] = '\0';
    return length;
}

// Only the upper end is capped: 300 becomes 255, while a negative value would wrap, -1 also giving
// 255.
uint8_t Narrow(int value) { return static_cast<uint8_t>(value > 255 ? 255 : value); }

}  // namespace

void BindExtension(CReader* reader) { g_reader = reader; }

CReader* BoundReader() { return g_reader; }

}  // namespace quil

using quil::g_reader;

extern "C" {

QUIL_API const char* QUIL_CALL quil_version(void) { return QUIL_VERSION_TEXT; }

QUIL_API int QUIL_CALL quil_version_number(void) { return quil::kVersionNumber; }

QUIL_API int QUIL_CALL quil_sheet_info(quil_sheet* sheet) {
    if (!quil::Sized(sheet, offsetof(quil_sheet, status))) return QUIL_E_ARGUMENT;
    const quil::CSheetResult* result = quil::MatchedSheet();
    if (result == nullptr) return QUIL_E_NO_SHEET;
    const quil::CForm& form = *result->form();
    // Zeroed whole, padding too: the caller gets no byte of this stack.
    quil_sheet s;
    std::memset(&s, 0, sizeof s);
    s.form = result->letter();
    // Taken from the reader at the time of this call, not from the sheet, so a later command that
    // changes lastError changes the status too. Only the low byte is kept.
    s.status = static_cast<uint8_t>(g_reader->lastError & 0xFF);
    s.fields = result->fieldCount();
    s.rows = result->rows();
    s.columns = result->columns();
    s.singleMean = result->means().singleMean;
    s.multiMean = result->means().multiMean;
    s.markLevel = form.levels.markLevel;
    s.singleTolerance = form.levels.singleTolerance;
    s.multiTolerance = form.levels.multiTolerance;
    quil::Deliver(sheet, s);
    return 0;
}

QUIL_API int QUIL_CALL quil_field_report(int number, quil_field* field) {
    if (!quil::Sized(field, offsetof(quil_field, entry))) return QUIL_E_ARGUMENT;
    const quil::CSheetResult* result = quil::MatchedSheet();
    if (result == nullptr) return QUIL_E_NO_SHEET;
    static quil::CFieldReport report;
    if (!result->Field(number, report)) return QUIL_E_RANGE;
    // Being static, this still holds the previous field's values, so it is cleared on each call.
    // Without that, a field with 4 options reported after one with 10 would carry the old options
    // 4 to 9.
    static quil_field f;
    std::memset(static_cast<void*>(&f), 0, sizeof f);
    f.number = report.number;
    f.entry = report.entry;
    f.kind = report.kind;
    f.character = report.character;
    f.verdict = static_cast<uint8_t>(report.verdict);
    f.faint = report.faint ? 1 : 0;
    f.members = report.members;
    f.margin = report.margin;
    f.optionCount = report.optionCount;
    for (int k = 0; k < report.optionCount; ++k) {
        const quil::COptionGrade& o = report.options[k];
        // The values are matched to quil_option's members by position, so a change of order there
        // must be repeated here.
        f.options[k] = quil_option{o.row,
                                   o.column,
                                   o.intensity,
                                   o.label,
                                   o.marked ? uint8_t{1} : uint8_t{0},
                                   quil::Narrow(o.member),
                                   0,
                                   o.bound};
    }
    quil::Deliver(field, f);
    return 0;
}

QUIL_API int QUIL_CALL quil_raster(uint8_t* cells, int size, int* rows, int* columns) {
    if (size < 0 || (cells == nullptr && size > 0)) return QUIL_E_ARGUMENT;
    // Uses Sheet and not MatchedSheet, so the raster can be had even when the sheet matched no
    // form.
    const quil::CSheetResult* result = quil::Sheet();
    if (result == nullptr || result->rows() < 1 || result->columns() < 1) return QUIL_E_NO_SHEET;
    // Both counts are optional and are set before the cells are copied, so a call with null cells
    // and size 0 still learns the dimensions.
    if (rows != nullptr) *rows = result->rows();
    if (columns != nullptr) *columns = result->columns();
    return result->Raster(cells, size);
}

QUIL_API int QUIL_CALL quil_result(int type, char* buffer, int size) {
    if (size < 0 || (buffer == nullptr && size > 0)) return QUIL_E_ARGUMENT;
    if (type < 0 || type > 3) return QUIL_E_RANGE;
    const quil::CSheetResult* result = quil::MatchedSheet();
    if (result == nullptr) return QUIL_E_NO_SHEET;
    // The text is built whole in g_text and then cut to the caller's size, so the returned length
    // is that of the full text, however small the buffer.
    const int n = result->Result(type, g_reader->lastError, quil::g_text);
    if (n < 1) return QUIL_E_NO_SHEET;
    return quil::CopyOut(quil::g_text, n, buffer, size);
}

QUIL_API int QUIL_CALL quil_load_report_get(quil_load_report* report) {
    if (!quil::Sized(report, offsetof(quil_load_report, lineNumber))) return QUIL_E_ARGUMENT;
    if (g_reader == nullptr) return QUIL_E_NO_REPORT;
    const quil::CFormLoadReport& load = g_reader->loadReport;
    // A load that opened no file and stopped at nothing has not happened.
    if (!load.opened && load.error == 0) return QUIL_E_NO_REPORT;
    static quil_load_report r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.code = load.error;
    r.lineNumber = load.stopLine;
    // When the load stopped at no line, r.line stays empty from the clearing above and stopText is
    // not read.
    if (load.stopLine > 0) {
        static_assert(sizeof r.line == sizeof load.stopText, "one line length");
        std::memcpy(r.line, load.stopText, sizeof r.line);
        r.line[sizeof r.line - 1] = '\0';
    }
    quil::Deliver(report, r);
    return 0;
}

QUIL_API int QUIL_CALL quil_error_message(int code, int lang, char* buffer, int size) {
    if (size < 0 || (buffer == nullptr && size > 0)) return QUIL_E_ARGUMENT;
    if (lang != QUIL_LANG_EN && lang != QUIL_LANG_ZH) return QUIL_E_ARGUMENT;
    const char* text = quil::MessageUtf8(code, lang == QUIL_LANG_ZH);
    // Large enough for either prefix: the English one takes 19 bytes, a 32-bit number at most 11
    // with its sign, and the zero one more, 31 in all.
    char unknown[64];
    if (text == nullptr) {
        std::snprintf(unknown, sizeof unknown, "%s%d",
                      lang == QUIL_LANG_ZH ? "未知错误代码:" : "Unknown error code:", code);
        text = unknown;
    }
    const int length = static_cast<int>(std::strlen(text));
    if (size > 0) {
        // One byte is kept for the zero. With size 6 and a longer text of three-byte characters, n
        // starts at 5, steps back over the continuation bytes at 5 and 4, and stops at 3, where a
        // character begins: one whole character is copied.
        int n = length < size - 1 ? length : size - 1;
        // A cut never splits a UTF-8 sequence.
        while (n > 0 && n < length && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
        std::memcpy(buffer, text, static_cast<std::size_t>(n));
        buffer[n] = '\0';
    }
    // The full length, not the copied one: a result of size or more tells the caller that the text
    // was cut.
    return length;
}

}  // extern "C"
