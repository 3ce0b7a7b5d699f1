// The sheet image: CRC, run expansion, nibble unpacking, cell addressing, refused frames, and
// the frame encoder the virtual reader and the tests use.
#include "recognition/sheet_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "protocol/crc16.h"
#include "sim/sheet_frame.h"

namespace quil {
namespace {

using Bytes = std::vector<uint8_t>;

// A frame put together by hand: head bytes, payload (length in the first part), CRC.
Bytes HandFrame(uint8_t rows1, uint8_t half1, uint8_t rows2, uint8_t half2, const Bytes& payload,
                bool crcHighFirst = false) {
    const unsigned l = static_cast<unsigned>(payload.size());
    // A frame is 10 head bytes, the payload and 2 CRC bytes, so 4 payload bytes make 16 with the
    // CRC at 14 and 15. Bytes 8 and 9, the second part of the length, stay 0.
    Bytes f(10 + l + 2, 0);
    const uint8_t head[] = {0xFB,  0x26, rows1, half1, uint8_t(l & 0xFF), uint8_t(l >> 8),
                            rows2, half2};
    std::copy(std::begin(head), std::end(head), f.begin());
    std::copy(payload.begin(), payload.end(), f.begin() + 10);
    // The CRC covers the payload alone. Tests can therefore change head bytes of a finished frame
    // and it still passes the CRC check.
    uint16_t crc = Crc16(payload.data(), static_cast<uint16_t>(l), 0);
    uint8_t lo = crc & 0xFF, hi = crc >> 8;
    if (crcHighFirst) std::swap(lo, hi);
    f[10 + l] = lo;
    f[11 + l] = hi;
    return f;
}

bool Decode(CSheetImage& image, const Bytes& frame) {
    return image.Decode(frame.data(), static_cast<int>(frame.size()));
}

sim::Raster Pattern(int rows, int columns) {
    sim::Raster r(rows, columns);
    // Every fifth cell is 0 and the others are i % 12, at most 11. A packed pair is then at most
    // 0xBB, below the run codes that start at 205, so the encoder has nothing to cap and a round
    // trip must be exact.
    for (std::size_t i = 0; i < r.cells.size(); ++i) r.cells[i] = (i * 7 % 5 == 0) ? 0 : i % 12;
    return r;
}

class SheetImageTest : public ::testing::Test {
  protected:
    std::unique_ptr<CSheetImage> image = std::make_unique<CSheetImage>();
};

TEST_F(SheetImageTest, FreshImageIsEmpty) {
    EXPECT_EQ(image->rows, 0);
    EXPECT_EQ(image->CellAt(1, 1), -1);
    uint8_t out[4];
    EXPECT_FALSE(image->DumpRaster(out));
}

TEST(Crc16Test, KnownValueAndContinuation) {
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(Crc16(text, 9, 0), 0x31C3);  // CRC-16/XMODEM check value
    // The third argument is the CRC so far, so data handed over in two pieces gives the same value
    // as in one.
    EXPECT_EQ(Crc16(text + 4, 5, Crc16(text, 4, 0)), 0x31C3);
    EXPECT_EQ(Crc16(text, 0, 0), 0);
}

TEST_F(SheetImageTest, EmptyFrameIsTwelveBytesWithZeroCrc) {
    Bytes frame = sim::EncodeSheetFrame(sim::Raster(), sim::Raster());
    EXPECT_EQ(frame, (Bytes{0xFB, 0x26, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00}));
    EXPECT_TRUE(Decode(*image, frame));
    EXPECT_EQ(image->rows, 0);
}

TEST_F(SheetImageTest, RunBytesExpand) {
    // 204 is itself, 205 one zero byte, 255 fifty-one zero bytes: 1 + 1 + 51 + 1 = 54 packed.
    ASSERT_TRUE(Decode(*image, HandFrame(1, 54, 0, 0, {204, 205, 255, 0x3A})));
    // Columns are counted in cells, two to a packed byte: 54 half columns give 108. Packed byte 53
    // therefore fills columns 107 and 108.
    EXPECT_EQ(image->columns, 108);
    const uint8_t* p = image->packed;
    EXPECT_EQ(p[0], 204);
    for (int i = 1; i <= 52; ++i) EXPECT_EQ(p[i], 0) << i;
    EXPECT_EQ(p[53], 0x3A);
    EXPECT_EQ(image->CellAt(1, 1), 12);
    EXPECT_EQ(image->CellAt(1, 2), 12);
    EXPECT_EQ(image->CellAt(1, 107), 10);  // 0x3A: low nibble first
    EXPECT_EQ(image->CellAt(1, 108), 3);
}

TEST_F(SheetImageTest, PayloadLengthIsTheSumOfBothParts) {
    Bytes payload(258, 0x11);
    Bytes frame = HandFrame(3, 86, 0, 0, payload);
    // Bytes 4 and 5 now give 256 and bytes 8 and 9 give 2, low byte first: together 258, the 3 x
    // 86 packed bytes of the sheet.
    frame[4] = 0x00, frame[5] = 0x01, frame[8] = 0x02, frame[9] = 0x00;
    ASSERT_TRUE(Decode(*image, frame));
    EXPECT_EQ(image->CellAt(1, 172), 1);
}

TEST_F(SheetImageTest, CellAddressing) {
    sim::Raster r(40, 48);
    // Cells are stored from the bottom row up, at (rows - row) * columns + column - 1. Row 40,
    // column 1 is index 0, and row 1, column 48 is 39 * 48 + 47 = 1919.
    r.cells[0] = 7;
    r.cells[1919] = 9;
    ASSERT_TRUE(Decode(*image, sim::EncodeSheetFrame(r, sim::Raster())));
    EXPECT_EQ(image->CellAt(40, 1), 7);
    EXPECT_EQ(image->CellAt(1, 48), 9);
    for (auto [row, column] : {std::pair{0, 5}, {41, 5}, {5, 49}, {5, 0}})
        EXPECT_EQ(image->CellAt(row, column), -1) << row << "," << column;
}

TEST_F(SheetImageTest, EncoderRoundTripBothBlocks) {
    sim::Raster a = Pattern(40, 48), b = Pattern(12, 20);
    Bytes frame = sim::EncodeSheetFrame(a, b);
    ASSERT_TRUE(Decode(*image, frame));
    EXPECT_EQ(image->rows, 40);
    EXPECT_EQ(image->columns, 48);
    EXPECT_EQ(0, std::memcmp(image->cells, a.cells.data(), a.cells.size()));
    // Block 2 follows directly after the 1920 cells of block 1, without a gap.
    EXPECT_EQ(0, std::memcmp(image->cells + a.cells.size(), b.cells.data(), b.cells.size()));
    EXPECT_EQ(0, std::memcmp(image->frameCopy, frame.data(), frame.size()));
}

TEST_F(SheetImageTest, EncoderCodesZeroRunsAndCapsDarkPairs) {
    sim::Raster r(1, 110);  // 55 packed bytes: 52 zero, then 0xCC, 0xFF and 0xD0 pairs
    r.At(1, 105) = 12, r.At(1, 106) = 12;
    r.At(1, 107) = 15, r.At(1, 108) = 15;
    r.At(1, 109) = 0, r.At(1, 110) = 13;
    Bytes frame = sim::EncodeSheetFrame(r, sim::Raster());
    Bytes payload(frame.begin() + 10, frame.end() - 2);
    // 52 zero bytes need two codes, 255 for 51 and 205 for 1. The cap of 12 on each nibble turns
    // 0xFF into 0xCC and 0xD0 into 0xC0; uncapped, both would be read as runs of zeros.
    EXPECT_EQ(payload, (Bytes{255, 205, 0xCC, 0xCC, 0xC0}));
    EXPECT_EQ(frame[4] | frame[5] << 8, 5);
}

TEST_F(SheetImageTest, CrcMismatchReplacesHeadValuesButKeepsCells) {
    sim::Raster r(4, 4);
    r.At(1, 1) = 9;
    ASSERT_TRUE(Decode(*image, sim::EncodeSheetFrame(r, sim::Raster())));
    Bytes bad = HandFrame(6, 3, 0, 0, {0x12, 0x34}, true);
    // Swapping the CRC bytes spoils the frame only if they differ, so this is checked before the
    // refusal is.
    ASSERT_NE(bad[12], bad[13]);
    EXPECT_FALSE(Decode(*image, bad));
    EXPECT_EQ(image->error, 20);
    EXPECT_EQ(image->rows, 6);
    EXPECT_EQ(image->columns, 6);
    EXPECT_EQ(0, std::memcmp(image->frameCopy, bad.data(), bad.size()));
    EXPECT_EQ(image->cells[12], 9);  // row 1 of the old 4 x 4 sheet, still in place
}

TEST_F(SheetImageTest, SuccessDoesNotResetError) {
    EXPECT_FALSE(Decode(*image, HandFrame(1, 1, 0, 0, {1}, true)));
    ASSERT_TRUE(Decode(*image, sim::EncodeSheetFrame(sim::Raster(2, 2), sim::Raster())));
    // The error stays until a caller clears it, so after a successful decode it may still be that
    // of an earlier frame. The return value tells about the current one.
    EXPECT_EQ(image->error, 20);
}

TEST_F(SheetImageTest, RefusedFramesLeaveThePreviousSheet) {
    sim::Raster r = Pattern(10, 8);
    const Bytes good = sim::EncodeSheetFrame(r, sim::Raster());
    Bytes huge(6155, 0);
    // The length field fits the size, and zero bytes have the CRC 0, so this frame's size is the
    // only thing left to refuse.
    huge[0] = 0xFB, huge[1] = 0x26, huge[4] = (6155 - 12) & 0xFF, huge[5] = (6155 - 12) >> 8;
    Bytes mismatch = HandFrame(1, 1, 0, 0, {1, 2});
    mismatch.push_back(0);
    // The head bytes are signed and a half column is two cells: 100 x 80 = 8000 and 3200 + 3200 =
    // 6400 both exceed the 6154 cells held, and 0xF0 counts as -16 rows. 121 codes of 255 expand
    // to 6171 bytes, and the mismatch frame is one byte longer than its length field says.
    const struct {
        const char* what;
        Bytes frame;
    } cases[] = {
        {"longer than the image holds", huge},
        {"too many cells in block 1", HandFrame(100, 40, 0, 0, {1})},
        {"too many cells in both blocks", HandFrame(40, 40, 40, 40, {1})},
        {"negative rows", HandFrame(0xF0, 2, 0, 0, {1})},
        {"block 2 multiplying to a negative count", HandFrame(1, 1, 0x02, 0xFF, {1})},
        {"negative half columns of block 1", HandFrame(2, 0xFE, 0, 0, {1})},
        {"expansion beyond packed", HandFrame(1, 1, 0, 0, Bytes(121, 255))},
        {"length not L + 12", mismatch},
        {"shorter than a head", Bytes{0xFB, 0x26, 0, 0}},
    };
    for (const auto& c : cases) {
        // The good sheet is decoded again for each case, so damage done by one frame cannot hide
        // behind another; the error is cleared because success does not do it.
        ASSERT_TRUE(Decode(*image, good));
        image->error = 0;
        EXPECT_FALSE(Decode(*image, c.frame)) << c.what;
        EXPECT_EQ(image->error, 8) << c.what;
        EXPECT_EQ(image->rows, 10) << c.what;
        EXPECT_EQ(image->columns, 8) << c.what;
        EXPECT_EQ(0, std::memcmp(image->cells, r.cells.data(), r.cells.size())) << c.what;
        EXPECT_EQ(0, std::memcmp(image->frameCopy, good.data(), good.size())) << c.what;
    }
    EXPECT_FALSE(image->Decode(nullptr, 12));
}

// Block 2's head bytes that multiply to no cells (rows 0xFF, half columns 0, or the other way
// round) add none: the CRC-valid sheet decodes as it would with an empty block 2.
TEST_F(SheetImageTest, BlockOfNoCellsIsHarmless) {
    sim::Raster r = Pattern(10, 8);
    const Bytes good = sim::EncodeSheetFrame(r, sim::Raster());
    // 0xFF is -1 and 0x80 is -128 as signed bytes, yet the product with 0 is 0 cells. A check for
    // a negative factor alone would refuse these frames.
    const uint8_t heads[][2] = {{0xFF, 0x00}, {0x00, 0x80}, {0x80, 0x00}};
    for (const auto& h : heads) {
        Bytes frame = good;
        frame[6] = h[0], frame[7] = h[1];
        image->error = 0;
        ASSERT_TRUE(Decode(*image, frame)) << int(h[0]) << " " << int(h[1]);
        EXPECT_EQ(image->rows, 10);
        EXPECT_EQ(0, std::memcmp(image->cells, r.cells.data(), r.cells.size()));
    }
    // Two negatives multiply to a positive count of cells, which the image holds.
    EXPECT_TRUE(Decode(*image, HandFrame(1, 1, 0xFF, 0xFF, {1, 2})));
}

TEST_F(SheetImageTest, LargestSheetFits) {
    // 100 x 30 + 7 x 11 = 3077 packed bytes: exactly the cell capacity of 6154.
    Bytes payload(3077, 0x21);
    ASSERT_TRUE(Decode(*image, HandFrame(100, 30, 7, 11, payload)));
    EXPECT_EQ(image->CellAt(1, 60), 2);
    EXPECT_EQ(image->cells[6153], 2);
    // One more half column in block 2 makes 3000 + 84 = 3084 packed bytes or 6168 cells, over the
    // capacity, although the payload is unchanged.
    EXPECT_FALSE(Decode(*image, HandFrame(100, 30, 7, 12, payload)));
    EXPECT_EQ(image->error, 8);
}

TEST_F(SheetImageTest, ShortPayloadLeavesBlankCellsNotStaleOnes) {
    sim::Raster dark(4, 4);
    for (auto& c : dark.cells) c = 11;
    // The dark sheet fills the cells with 11 first, so cells left over from it would show in the
    // blank rows below.
    ASSERT_TRUE(Decode(*image, sim::EncodeSheetFrame(dark, sim::Raster())));
    ASSERT_TRUE(Decode(*image, HandFrame(4, 2, 0, 0, {0x55, 0x55})));  // 2 of 8 packed bytes
    // The two payload bytes fill the four cells of row 4, because the bottom row is stored first.
    EXPECT_EQ(image->CellAt(4, 1), 5);
    EXPECT_EQ(image->CellAt(4, 4), 5);
    for (int row = 1; row <= 3; ++row)
        for (int column = 1; column <= 4; ++column) EXPECT_EQ(image->CellAt(row, column), 0);
}

TEST_F(SheetImageTest, DumpRasterWritesSizeThenCells) {
    sim::Raster r = Pattern(3, 4);
    ASSERT_TRUE(Decode(*image, sim::EncodeSheetFrame(r, sim::Raster(2, 2))));
    // Two size bytes and 12 cells take 14 bytes; the fifteenth is a guard that must keep its
    // value, so block 2 is not written out.
    uint8_t out[3 * 4 + 2 + 1];
    out[14] = 0xEE;
    ASSERT_TRUE(image->DumpRaster(out));
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 4);
    EXPECT_EQ(0, std::memcmp(out + 2, r.cells.data(), 12));
    EXPECT_EQ(out[14], 0xEE);
}

}  // namespace
}  // namespace quil
