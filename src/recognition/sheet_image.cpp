// The sheet image: checks, expands and unpacks the sheet data frame; reads cells of block 1.
#include "recognition/sheet_image.h"

#include <cstring>

#include "protocol/crc16.h"
#include "protocol/error_codes.h"
#include "protocol/exchange.h"

namespace quil {

namespace {

constexpr int kRunBase = 204;  // a payload byte above this stands for (byte - 204) zero bytes

struct CFrameShape {
    int rows1, halfColumns1, rows2, halfColumns2;
    int payloadLength;
    int packedCount;  // packed bytes of both blocks
};

int Signed8(uint8_t b) { return static_cast<int8_t>(b); }

int ExpandedLength(const uint8_t* payload, int length) {
    int total = length;
    for (int i = 0; i < length; ++i) total += payload[i] > kRunBase ? payload[i] - kRunBase - 1 : 0;
    return total;
}

// The two cells of every packed byte, low nibble first.
struct CNibbleTable {
    uint8_t pair[256][2];
    constexpr CNibbleTable() : pair{} {
        for (int b = 0; b < 256; ++b) {
            pair[b][0] = static_cast<uint8_t>(b & 0x0F);
            pair[b][1] = static_cast<uint8_t>(b >> 4);
        }
    }
};
constexpr CNibbleTable kNibbles;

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
    if (shape.rows1 < 0 || shape.halfColumns1 < 0 || shape.rows2 < 0 || shape.halfColumns2 < 0)
        return false;
    shape.packedCount = shape.rows1 * shape.halfColumns1 + shape.rows2 * shape.halfColumns2;
    if (2 * shape.packedCount > CSheetImage::kCellCapacity) return false;
    const uint8_t* payload = frame + CSheetImage::kFrameHead;
    return ExpandedLength(payload, shape.payloadLength) <= CSheetImage::kPackedCapacity;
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
    int n = 0;
    for (int i = 0; i < l; ++i) {
        if (payload[i] > kRunBase) {
            std::memset(packed + n, 0, static_cast<size_t>(payload[i] - kRunBase));
            n += payload[i] - kRunBase;
        } else {
            packed[n++] = payload[i];
        }
    }
    // A payload shorter than its blocks leaves the remaining cells blank, never stale.
    if (n < shape.packedCount)
        std::memset(packed + n, 0, static_cast<size_t>(shape.packedCount - n));
    for (int i = 0; i < shape.packedCount; ++i)
        std::memcpy(cells + 2 * i, kNibbles.pair[packed[i]], 2);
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
