// The reader's side of the sheet data frame.
#include "sim/sheet_frame.h"

#include <algorithm>

#include "protocol/crc16.h"

namespace quil::sim {

namespace {

constexpr int kRunBase = 204;  // a byte above this stands for (byte - 204) zero bytes
constexpr int kLongestRun = 51;
constexpr int kHeadSize = 10;
constexpr int kFirstPartMax = 65535;

// A packed byte above 204 would read as a zero run: such a pair of dark cells is sent as
// dark as the coding allows (high cell at most 12, and then the low cell too).
uint8_t PackPair(uint8_t low, uint8_t high) {
    low &= 0x0F;
    high &= 0x0F;
    if (high >= 12) {
        high = 12;
        low = std::min<uint8_t>(low, 12);
    }
    return static_cast<uint8_t>(low | (high << 4));
}

void PackBlock(const Raster& block, std::vector<uint8_t>& packed) {
    const std::size_t count = static_cast<std::size_t>(block.rows) * (block.columns / 2);
    for (std::size_t i = 0; i < count; ++i)
        packed.push_back(PackPair(block.cells[2 * i], block.cells[2 * i + 1]));
}

std::vector<uint8_t> CompressRuns(const std::vector<uint8_t>& packed) {
    std::vector<uint8_t> payload;
    std::size_t i = 0;
    while (i < packed.size()) {
        if (packed[i] != 0) {
            payload.push_back(packed[i++]);
            continue;
        }
        int run = 0;
        while (i < packed.size() && packed[i] == 0 && run < kLongestRun) ++run, ++i;
        payload.push_back(static_cast<uint8_t>(kRunBase + run));
    }
    return payload;
}

void PutLe16(std::vector<uint8_t>& out, std::size_t at, unsigned value) {
    out[at] = static_cast<uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

}  // namespace

std::vector<uint8_t> EncodeSheetFrame(const Raster& block1, const Raster& block2) {
    std::vector<uint8_t> packed;
    PackBlock(block1, packed);
    PackBlock(block2, packed);
    const std::vector<uint8_t> payload = CompressRuns(packed);
    const std::size_t length = payload.size();
    const unsigned first = static_cast<unsigned>(std::min<std::size_t>(length, kFirstPartMax));

    std::vector<uint8_t> frame(kHeadSize + length + 2, 0);
    frame[0] = 0xFB;
    frame[1] = 0x26;
    frame[2] = static_cast<uint8_t>(block1.rows);
    frame[3] = static_cast<uint8_t>(block1.columns / 2);
    PutLe16(frame, 4, first);
    frame[6] = static_cast<uint8_t>(block2.rows);
    frame[7] = static_cast<uint8_t>(block2.columns / 2);
    PutLe16(frame, 8, static_cast<unsigned>(length - first));
    std::copy(payload.begin(), payload.end(), frame.begin() + kHeadSize);
    PutLe16(frame, kHeadSize + length, Crc16(payload.data(), static_cast<uint16_t>(length), 0));
    return frame;
}

}  // namespace quil::sim
