// The sheet image: placeholder until the recognition room lands.
#include "recognition/sheet_image.h"

#include <cstring>

namespace quil {

CSheetImage::CSheetImage() : rows(0), columns(0), error(0) {
    std::memset(cells, 0, sizeof cells);
    std::memset(frameCopy, 0, sizeof frameCopy);
    std::memset(packed, 0, sizeof packed);
}
bool CSheetImage::Decode(const uint8_t*, int) { return false; }
int CSheetImage::CellAt(int, int) const { return -1; }
bool CSheetImage::DumpRaster(uint8_t*) const { return false; }

}  // namespace quil
