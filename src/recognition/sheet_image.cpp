// The sheet image: checks, expands and unpacks the sheet data frame; reads cells of block 1.
#include "recognition/sheet_image.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/error_codes.h"
#include "form/form_check.h"
#include "protocol/crc16.h"

namespace quil {

static_assert(CSheetImage::kCellCapacity == kFrameCells &&
                  CSheetImage::kFrameCapacity == kFrameCells,
              "the form checks measure sheets by the cells the image holds");

namespace {

constexpr int kRunBase = 204;  // a payload byte above this stands for (byte - 204) zero bytes

struct CFrameShape {
    int rows1, halfColumns1, rows2, halfColumns2;
    int payloadLength;
    int packedCount;    // packed bytes of both blocks
    int expandedCount;  // packed bytes the payload expands to
};

int Signed8(uint8_t b) { return static_cast<int8_t>(b); }

// What one payload byte expands to: `length` packed bytes, the first of them `value` and the
// rest zero (a literal is one byte of itself, a run `byte - 204` zero bytes).
struct CRunCode {
    uint8_t value;
    uint8_t length;
};
struct CRunTable {
    CRunCode code[256];
    constexpr CRunTable() : code{} {
        for (int b = 0; b < 256; ++b)
            code[b] = b > kRunBase ? CRunCode{0, static_cast<uint8_t>(b - kRunBase)}
                                   : CRunCode{static_cast<uint8_t>(b), 1};
    }
};
constexpr CRunTable kRuns;

constexpr int kLiteralBlock = 8;

// Whether any of the eight bytes at p is a run (above 204). Byte by byte within a word: a byte
// is above 204 when its top bit is set and its low seven bits plus 51 reach 128; no sum
// carries into the next byte, so the order of the bytes in the word does not matter.
inline bool HasRun(const uint8_t* p) {
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    const uint64_t low = (x & 0x7F7F7F7F7F7F7F7Full) + 0x3333333333333333ull;
    return (low & x & 0x8080808080808080ull) != 0;
}

constexpr int kChunk = 16;  // bytes per step of the loops below that the compiler can widen

// The zero bytes a run adds beyond the one byte every payload byte stands for.
inline unsigned ExtraOf(unsigned b) { return b > kRunBase ? b - kRunBase - 1 : 0; }

int ExpandedLength(const uint8_t* payload, int length) {
    int total = length;
    int i = 0;
    for (; i + kChunk <= length; i += kChunk) {
        unsigned extra = 0;
        for (int k = 0; k < kChunk; ++k) extra += ExtraOf(payload[i + k]);
        total += static_cast<int>(extra);
    }
    for (; i < length; ++i) total += static_cast<int>(ExtraOf(payload[i]));
    return total;
}

// The shape the head announces, or false for a frame the image cannot hold.
bool ReadShape(const uint8_t* frame, int length, CFrameShape& shape) {
    if (frame == nullptr || length < CSheetImage::kFrameOverhead ||
        length > CSheetImage::kFrameCapacity)
        return false;
    shape.payloadLength = Le16(frame + 4) + Le16(frame + 8);
    if (shape.payloadLength + CSheetImage::kFrameOverhead != length) return false;
    shape.rows1 = Signed8(frame[2]);
    shape.halfColumns1 = Signed8(frame[3]);
    shape.rows2 = Signed8(frame[6]);
    shape.halfColumns2 = Signed8(frame[7]);
    // Refused only what would make the image unsafe: a negative first block (it is addressed)
    // or a negative product. A block that multiplies to no cells adds none, whatever its signs.
    const int block2 = shape.rows2 * shape.halfColumns2;
    if (shape.rows1 < 0 || shape.halfColumns1 < 0 || block2 < 0) return false;
    shape.packedCount = shape.rows1 * shape.halfColumns1 + block2;
    if (2 * shape.packedCount > CSheetImage::kCellCapacity) return false;
    const uint8_t* payload = frame + CSheetImage::kFrameHead;
    shape.expandedCount = ExpandedLength(payload, shape.payloadLength);
    return shape.expandedCount <= CSheetImage::kPackedCapacity;
}

}  // namespace

CSheetImage::CSheetImage() : rows(0), columns(0), error(0) {
    std::memset(cells, 0, sizeof cells);
    std::memset(frameCopy, 0, sizeof frameCopy);
    std::memset(packed, 0, sizeof packed);
}

bool CSheetImage::Decode(const uint8_t* frame, int length) {
    CFrameShape shape;
    if (!ReadShape(frame, length, shape)) {
        error = err::kCommunication;
        return false;
    }
    std::memcpy(frameCopy, frame, static_cast<size_t>(length));
    rows = shape.rows1;
    columns = 2 * shape.halfColumns1;
    const uint8_t* payload = frame + kFrameHead;
    const int l = shape.payloadLength;
    uint16_t crc = Crc16(payload, static_cast<uint16_t>(l), 0);
    if (crc != Le16(payload + l)) {
        error = err::kCrc;
        return false;
    }
    // The expanded bytes, then zeros up to the blocks' size: a payload shorter than its blocks
    // leaves the remaining cells blank, never stale. With the area zeroed first, a byte only
    // writes its first expanded byte (ReadShape has checked that all of them fit).
    std::memset(packed, 0, static_cast<size_t>(std::max(shape.expandedCount, shape.packedCount)));
    // Eight literals in a row (the common case on a sheet with marks) are copied as they are.
    int n = 0;
    int j = 0;
    for (; j + kLiteralBlock <= l; j += kLiteralBlock) {
        if (!HasRun(payload + j)) {
            std::memcpy(packed + n, payload + j, kLiteralBlock);
            n += kLiteralBlock;
            continue;
        }
        for (int k = 0; k < kLiteralBlock; ++k) {
            const CRunCode code = kRuns.code[payload[j + k]];
            packed[n] = code.value;
            n += code.length;
        }
    }
    for (; j < l; ++j) {
        const CRunCode code = kRuns.code[payload[j]];
        packed[n] = code.value;
        n += code.length;
    }
    // Two cells per packed byte, low nibble first.
    const int count = shape.packedCount;
    int i = 0;
    for (; i + kChunk <= count; i += kChunk) {
        for (int k = 0; k < kChunk; ++k) {
            cells[2 * (i + k)] = static_cast<uint8_t>(packed[i + k] & 0x0F);
            cells[2 * (i + k) + 1] = static_cast<uint8_t>(packed[i + k] >> 4);
        }
    }
    for (; i < count; ++i) {
        cells[2 * i] = static_cast<uint8_t>(packed[i] & 0x0F);
        cells[2 * i + 1] = static_cast<uint8_t>(packed[i] >> 4);
    }
    return true;
}

bool CSheetImage::Assign(const uint8_t* grid, int rowCount, int columnCount) {
    if (grid == nullptr || rowCount < 1 || rowCount > kMaxRows || columnCount < 1 ||
        columnCount > kMaxColumns || rowCount * columnCount > kCellCapacity)
        return false;
    const int count = rowCount * columnCount;
    for (int i = 0; i < count; ++i)
        if (grid[i] > 15) return false;
    // The frame sends the highest row first; the cells keep that order.
    for (int r = 1; r <= rowCount; ++r)
        std::memcpy(cells + (rowCount - r) * columnCount, grid + (r - 1) * columnCount,
                    static_cast<size_t>(columnCount));
    rows = rowCount;
    columns = columnCount;
    error = err::kNone;
    return true;
}

bool CSheetImage::DumpRaster(uint8_t* out) const {
    if (rows == 0 || columns == 0) return false;
    out[0] = static_cast<uint8_t>(rows);
    out[1] = static_cast<uint8_t>(columns);
    std::memcpy(out + 2, cells, static_cast<size_t>(rows) * static_cast<size_t>(columns));
    return true;
}

}  // namespace quil
