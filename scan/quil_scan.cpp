// The scan library's C interface (include/quil/quil_scan.h) over the layout, the drawing, the
// decoders and the registration of this room. No exception crosses it.
#include "quil/quil_scan.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "form/form_file.h"
#include "scan/drawing.h"
#include "scan/pages.h"
#include "scan/scanner.h"

// Gives C callers three opaque handles: a laid-out sheet, a picture file and a decoded page, each
// created by an open or load call and deleted by its close call. A sheet is made from one form of
// a form file plus optional geometry, and can be written as a PDF. A file handle yields pages by
// index, and quil_scan_page_grid reads a page against a sheet's layout into the caller's cells.
// The info and grid structs are filled only as far as the size the caller set in them.
struct quil_scan_sheet {
    char form = 0;
    int fields = 0;
    quil::scan::CSheetLayout layout;
};

// Holds the path and not an open file: quil_scan_page_load opens the path anew for each page, so
// the file must stay in place while the handle is in use.
struct quil_scan_file {
    std::string path;
    int pages = 0;
};

// Owns its pixels, so a page stays usable after the file handle it came from is closed.
struct quil_scan_page {
    quil::scan::CPage page;
};

namespace {

using quil::scan::CSheetLayout;

// Strictly greater, to leave a byte for the terminator: an ID of 64 bytes needs 65.
static_assert(sizeof(quil_scan_grid::id) > quil::scan::kMostIdBytes, "an ID fits the grid's");

constexpr int kMostCopies = 1000;

// Laying out grades a blank sheet in buffers of the layout's own: one layout at a time.
std::mutex layoutLock;

// Cuts the text to size - 1 bytes and terminates it: with a size of 4, "paper" arrives as "pap". A
// null buffer or a size of 0 is skipped, so a caller who wants no reason may pass either.
void Put(const std::string& text, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// A struct the caller sized: false when it cannot hold the members before `firstOptional`.
template <typename T>
bool Sized(const T* value, std::size_t least) {
    return value != nullptr && value->size >= least;
}

// The members of `from` that fit in the caller's `to->size` bytes.
template <typename T>
void CopySized(const T& from, T* to) {
    // The copy can overwrite the caller's size, so it is saved and put back. A shorter struct gets
    // the leading members that fit; a longer one keeps its extra bytes as they were.
    const uint32_t size = to->size;
    std::memcpy(to, &from, std::min<std::size_t>(size, sizeof(T)));
    to->size = size;
}

// The forms of a file, loaded into a set of their own.
std::unique_ptr<quil::CFormSet> LoadForms(const char* path, std::string& reason) {
    auto forms = std::make_unique<quil::CFormSet>();
    quil::CFormLoadReport load{};
    if (!quil::LoadFormFile(*forms, 0, path, load)) {
        reason = std::string(path) + (load.opened ? ": the form file does not load (error " +
                                                        std::to_string(load.error) + ")"
                                                  : ": cannot open the form file");
        if (load.stopLine > 0) reason += " at line " + std::to_string(load.stopLine);
        return nullptr;
    }
    return forms;
}

// Lays the caller's geometry over the defaults in settings. A null pointer keeps them all, an
// empty paper keeps A4, and a margin of 0 or less keeps 8 mm. The pitches are copied as they come,
// since LayOut itself fits a pitch that is not above 0.
bool ReadGeometry(const quil_scan_geometry* g, quil::scan::CPrintSettings& settings) {
    if (g == nullptr) return true;
    if (g->size < sizeof(quil_scan_geometry)) return false;
    const std::size_t paper = strnlen(g->paper, sizeof g->paper);
    // A length equal to the whole array means it holds no terminator, so the name is refused.
    if (paper == sizeof g->paper) return false;
    if (paper > 0) settings.paper.assign(g->paper, paper);
    settings.rowPitch = g->rowPitch;
    settings.columnPitch = g->columnPitch;
    if (g->margin > 0) settings.margin = g->margin;
    settings.id = g->id != 0;
    return true;
}

}  // namespace

extern "C" {

QUIL_SCAN_API const char* quil_scan_version(void) { return QUIL_VERSION_TEXT; }

QUIL_SCAN_API int quil_scan_forms(const char* path, char* letters, int size, char* reason,
                                  int reasonSize) {
    // Argument errors return before reason is written; only QUIL_SCAN_E_FAILED comes with a text.
    if (path == nullptr || letters == nullptr || size <= 0) return QUIL_SCAN_E_ARGUMENT;
    try {
        std::string why;
        const std::unique_ptr<quil::CFormSet> forms = LoadForms(path, why);
        if (!forms) {
            Put(why, reason, reasonSize);
            return QUIL_SCAN_E_FAILED;
        }
        std::string found;
        for (int slot = 0; slot < quil::kFormsPerSide; ++slot)
            if (forms->Form(0, slot).defined) found += forms->Form(0, slot).letter;
        Put(found, letters, size);
        // The full count, even when letters was too small: for forms A, B and C and a size of 3
        // the buffer gets "AB" and the result is 3, so a result of size or more means the list was
        // cut.
        return static_cast<int>(found.size());
    } catch (const std::exception& e) {
        Put(e.what(), reason, reasonSize);
        return QUIL_SCAN_E_FAILED;
    }
}

QUIL_SCAN_API quil_scan_sheet* quil_scan_sheet_open(const char* path, char form,
                                                    const quil_scan_geometry* geometry,
                                                    char* reason, int reasonSize) {
    quil::scan::CPrintSettings settings;
    if (path == nullptr || !ReadGeometry(geometry, settings)) {
        Put("a missing form file or an unreadable geometry", reason, reasonSize);
        return nullptr;
    }
    try {
        std::string why;
        const std::unique_ptr<quil::CFormSet> forms = LoadForms(path, why);
        // Stays null when the file does not load or has no such form, and is reset when the layout
        // fails, so the three failures share one exit that reports why.
        const quil::CForm* found = nullptr;
        for (int slot = 0; forms && slot < quil::kFormsPerSide && !found; ++slot) {
            const quil::CForm& f = forms->Form(0, slot);
            if (f.defined && f.letter == form) found = &f;
        }
        if (forms && !found) why = std::string(path) + ": no form " + std::string(1, form);
        auto sheet = std::make_unique<quil_scan_sheet>();
        if (found) {
            // Taken only after the form file is loaded, so reading a file does not hold up another
            // thread's layout.
            const std::lock_guard<std::mutex> hold(layoutLock);
            if (!quil::scan::LayOut(*found, settings, sheet->layout, why)) found = nullptr;
        }
        if (!found) {
            Put(why, reason, reasonSize);
            return nullptr;
        }
        sheet->form = form;
        // found points into forms, which is destroyed on return, so the sheet keeps the count and
        // not the form.
        sheet->fields = quil::scan::ResultFields(*found);
        // Clears the buffer, so a reason left from an earlier failed call is not taken for this
        // one's.
        Put("", reason, reasonSize);
        return sheet.release();
    } catch (const std::exception& e) {
        Put(e.what(), reason, reasonSize);
        return nullptr;
    }
}

QUIL_SCAN_API void quil_scan_sheet_close(quil_scan_sheet* sheet) { delete sheet; }

QUIL_SCAN_API int quil_scan_sheet_get(const quil_scan_sheet* sheet, quil_scan_sheet_info* info) {
    // Room for the size member is enough, as CopySized trims the answer to the caller's struct.
    if (sheet == nullptr || !Sized(info, sizeof(uint32_t))) return QUIL_SCAN_E_ARGUMENT;
    quil_scan_sheet_info out{};
    out.form = sheet->form;
    out.rows = sheet->layout.rows;
    out.columns = sheet->layout.columns;
    out.fields = sheet->fields;
    out.width = sheet->layout.width;
    out.height = sheet->layout.height;
    CopySized(out, info);
    return 0;
}

QUIL_SCAN_API int quil_scan_write_pdf(const quil_scan_sheet* sheet, const char* path,
                                      const quil_scan_texts* texts, int copies, char* reason,
                                      int reasonSize) {
    if (sheet == nullptr || path == nullptr || copies < 1 || copies > kMostCopies ||
        (texts != nullptr && texts->size < sizeof(quil_scan_texts)) ||
        (texts != nullptr && texts->nameCount > 0 && texts->names == nullptr))
        return QUIL_SCAN_E_ARGUMENT;
    try {
        quil::scan::CSheetTexts words;
        // Without texts, words stays empty: no title, no names, no ID.
        if (texts != nullptr) {
            if (texts->title != nullptr) words.title = texts->title;
            for (int k = 0; k < texts->nameCount; ++k) {
                const quil_scan_name& n = texts->names[k];
                if (n.name == nullptr || (n.fieldCount > 0 && n.fields == nullptr))
                    return QUIL_SCAN_E_ARGUMENT;
                // The name and its field numbers are copied out of the caller's arrays. A negative
                // fieldCount counts as 0 and gives an empty list.
                words.names.push_back({n.name, {n.fields, n.fields + std::max(0, n.fieldCount)}});
            }
            if (texts->id != nullptr) words.id = texts->id;
        }
        std::string why;
        if (!quil::scan::WriteSheetPdf(path, sheet->layout, words, copies, why)) {
            Put(why, reason, reasonSize);
            return QUIL_SCAN_E_FAILED;
        }
        return 0;
    } catch (const std::exception& e) {
        Put(e.what(), reason, reasonSize);
        return QUIL_SCAN_E_FAILED;
    }
}

QUIL_SCAN_API int quil_scan_is_image(const char* path) {
    // Judged by the extension alone; the file need not exist.
    return path != nullptr && quil::scan::IsImagePath(path) ? 1 : 0;
}

QUIL_SCAN_API quil_scan_file* quil_scan_file_open(const char* path, char* reason, int reasonSize) {
    if (path == nullptr) {
        Put("no file named", reason, reasonSize);
        return nullptr;
    }
    try {
        std::string why;
        const int pages = quil::scan::CountPages(path, why);
        // Refusing here means that a handle has at least one page.
        if (pages < 1) {
            Put(why, reason, reasonSize);
            return nullptr;
        }
        Put("", reason, reasonSize);
        return new quil_scan_file{path, pages};
    } catch (const std::exception& e) {
        Put(e.what(), reason, reasonSize);
        return nullptr;
    }
}

QUIL_SCAN_API void quil_scan_file_close(quil_scan_file* file) { delete file; }

QUIL_SCAN_API int quil_scan_file_pages(const quil_scan_file* file) {
    return file == nullptr ? QUIL_SCAN_E_ARGUMENT : file->pages;
}

QUIL_SCAN_API quil_scan_page* quil_scan_page_load(const quil_scan_file* file, int index,
                                                  char* reason, int reasonSize) {
    // The index counts from 0, so a file of 3 pages takes 0 to 2. The bound is the count made at
    // opening.
    if (file == nullptr || index < 0 || index >= file->pages) {
        Put("no such page", reason, reasonSize);
        return nullptr;
    }
    try {
        auto page = std::make_unique<quil_scan_page>();
        std::string why;
        if (!quil::scan::LoadPage(file->path, index, page->page, why)) {
            Put(why, reason, reasonSize);
            return nullptr;
        }
        Put("", reason, reasonSize);
        return page.release();
    } catch (const std::exception& e) {
        Put(e.what(), reason, reasonSize);
        return nullptr;
    }
}

QUIL_SCAN_API void quil_scan_page_close(quil_scan_page* page) { delete page; }

QUIL_SCAN_API int quil_scan_page_grid(const quil_scan_page* page, const quil_scan_sheet* sheet,
                                      quil_scan_grid* grid, uint8_t* cells, int size) {
    if (page == nullptr || sheet == nullptr || !Sized(grid, sizeof(uint32_t)) || size < 0 ||
        (cells == nullptr && size > 0))
        return QUIL_SCAN_E_ARGUMENT;
    const CSheetLayout& layout = sheet->layout;
    const int needed = layout.rows * layout.columns;
    quil_scan_grid out{};
    out.rows = layout.rows;
    out.columns = layout.columns;
    try {
        quil::scan::CScanResult result;
        quil::scan::ScanPage(page->page.View(), layout, result);
        out.read = result.read ? 1 : 0;
        out.turned = result.turned ? 1 : 0;
        out.cellPixels = result.cellPixels;
        out.edgePixels = result.edgePixels;
        out.paper = result.paper;
        out.print = result.print;
        Put(result.reason, out.reason, sizeof out.reason);
        Put(result.id, out.id, sizeof out.id);
        // All or nothing: a buffer that is too small, or a page that was not read, leaves cells
        // untouched. A layout has at least one row and two columns, so a size of 0 with null cells
        // never gets to the copy and still learns the needed size from the result.
        if (result.read && size >= needed && result.grid.size() == static_cast<std::size_t>(needed))
            std::memcpy(cells, result.grid.data(), result.grid.size());
    } catch (const std::exception& e) {
        // A failed scan is not an error code: the call still returns the cell count, so a caller
        // must look at read, with the text in the grid's own reason.
        out.read = 0;
        Put(e.what(), out.reason, sizeof out.reason);
    }
    CopySized(out, grid);
    return needed;
}

}  // extern "C"
