// A sheet read from a grid that came from outside the reader (a scanned page): matched, checked
// and graded as the reader's frame would be, so every result function describes it; and the
// forms such grids are read with, taken from a file without a reader.
#include "api/ext.h"
#include "api/reader.h"
#include "base/error_codes.h"
#include "quil/quil_ext.h"

namespace quil {

int CReader::ReadRaster(const uint8_t* grid, int rowCount, int columnCount) {
    if (formSet.CountForms() == 0) {
        lastError = formSet.error;
        return lastError;
    }
    // A grid no sheet frame could carry changes nothing, as a frame the image cannot hold.
    if (!image.Assign(grid, rowCount, columnCount)) return QUIL_E_ARGUMENT;
    return MatchSheet() ? 0 : lastError;
}

}  // namespace quil

extern "C" {

QUIL_API int QUIL_CALL quil_read_raster(const uint8_t* cells, int rows, int columns) {
    quil::CReader* reader = quil::BoundReader();
    if (reader == nullptr) return QUIL_E_NO_SHEET;
    return reader->ReadRaster(cells, rows, columns);
}

QUIL_API int QUIL_CALL quil_use_forms(const char* path) {
    quil::CReader* reader = quil::BoundReader();
    if (reader == nullptr) return QUIL_E_NO_SHEET;
    if (path == nullptr) return QUIL_E_ARGUMENT;
    return reader->UseFormFile(path) ? 0 : reader->lastError;
}

}  // extern "C"
