// Pins the results of the recognition hot paths on random input: the CRC and the decode
// against straightforward references written here, and the result text of random forms on
// random sheets against a fingerprint taken from the plain, unoptimised grading.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "base/error_codes.h"
#include "protocol/crc16.h"
#include "recognition/result.h"
#include "recognition/sheet_image.h"
#include "support/form_fixture.h"
#include "unit/reference_reading.h"

namespace quil {
namespace {

using Bytes = std::vector<uint8_t>;

// Bit by bit: polynomial 0x1021, most significant bit first.
uint16_t ReferenceCrc(const uint8_t* data, size_t length, uint16_t crc) {
    // Passing the result back in as crc continues the sum over the next piece of data. Nothing is
    // reflected or inverted at the end. A single byte 0x01 from 0 becomes 0x0100, reaches 0x8000
    // after seven shifts, and the eighth drops the top bit and leaves 0x1021.
    for (size_t i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

TEST(RecognitionPinTest, CrcEqualsBitwiseReference) {
    // Fixed seed: a failure comes back with the same data on the next run.
    std::mt19937 rng(1234);
    Bytes data(7000);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    // Every short length, each from random start offsets, covers the odd heads and tails a
    // block-wise implementation must treat separately. The largest reach is 63 + 200 bytes, well
    // inside the data.
    for (size_t length = 0; length <= 200; ++length) {
        for (int trial = 0; trial < 4; ++trial) {
            const size_t offset = rng() % 64;
            const uint16_t initial = trial == 0 ? 0 : static_cast<uint16_t>(rng());
            ASSERT_EQ(Crc16(data.data() + offset, static_cast<uint16_t>(length), initial),
                      ReferenceCrc(data.data() + offset, length, initial))
                << "length " << length << " offset " << offset;
        }
    }
    for (size_t length : {1000u, 3001u, 6142u, 6999u}) {
        EXPECT_EQ(Crc16(data.data(), static_cast<uint16_t>(length), 0),
                  ReferenceCrc(data.data(), length, 0));
        // Splits the data at a random place, possibly at 0, and feeds the first part's CRC into
        // the second. The result has to equal one pass over the whole.
        const size_t cut = rng() % length;
        EXPECT_EQ(Crc16(data.data() + cut, static_cast<uint16_t>(length - cut),
                        Crc16(data.data(), static_cast<uint16_t>(cut), 0x5A5A)),
                  ReferenceCrc(data.data(), length, 0x5A5A));
    }
}

// What the sheet image holds, kept by the straightforward decode below.
struct CModel {
    // The model lives through all frames of a test. What a rejected frame leaves standing is
    // therefore compared as well, and the error of the last failure stays after a good frame.
    Bytes cells = Bytes(CSheetImage::kCellCapacity, 0);
    Bytes frameCopy = Bytes(CSheetImage::kFrameCapacity, 0);
    Bytes packed = Bytes(CSheetImage::kPackedCapacity, 0);
    int rows = 0, columns = 0, error = 0;
};

// Reads a head byte as signed: 200 becomes -56, which the decode below rejects as a negative size.
int S8(uint8_t b) { return static_cast<int8_t>(b); }

// Works in stages, and how far a frame gets decides what changes. A bad length or head sets only
// the error. A bad CRC also leaves the new frame copy, rows and columns, but the old cells and
// packed bytes. Only a good frame replaces those.
bool ReferenceDecode(CModel& m, const Bytes& frame) {
    const int length = static_cast<int>(frame.size());
    // Ten head bytes and two CRC bytes are the least a frame can have.
    if (length < 12 || length > CSheetImage::kFrameCapacity) {
        m.error = err::kCommunication;
        return false;
    }
    // The payload length is the sum of two fields, each with its low byte first.
    const int l = frame[4] + 256 * frame[5] + frame[8] + 256 * frame[9];
    const int r1 = S8(frame[2]), h1 = S8(frame[3]), r2 = S8(frame[6]), h2 = S8(frame[7]);
    Bytes expanded;
    // The second condition keeps the loop from reading past the frame when the head claims more
    // payload than arrived.
    for (int i = 0; i < l && l + 12 == length; ++i) {
        const uint8_t b = frame[10 + i];
        // Bytes above 204 stand for runs of zero bytes: 205 is one zero, 255 is fifty-one.
        if (b > 204)
            expanded.insert(expanded.end(), b - 204, 0);
        else
            expanded.push_back(b);
    }
    // Packed bytes for both sections, at two cells a byte. 50 rows of 24 bytes give 1200 bytes and
    // 2400 cells.
    const int count = r1 * h1 + r2 * h2;
    if (l + 12 != length || r1 < 0 || h1 < 0 || r2 < 0 || h2 < 0 ||
        2 * count > CSheetImage::kCellCapacity ||
        expanded.size() > static_cast<size_t>(CSheetImage::kPackedCapacity)) {
        m.error = err::kCommunication;
        return false;
    }
    std::copy(frame.begin(), frame.end(), m.frameCopy.begin());
    // Only the first section sets the visible size, although the second one's bytes are unpacked
    // too.
    m.rows = r1;
    m.columns = 2 * h1;
    if (ReferenceCrc(frame.data() + 10, static_cast<size_t>(l), 0) !=
        frame[10 + l] + 256 * frame[11 + l]) {
        m.error = err::kCrc;
        return false;
    }
    std::copy(expanded.begin(), expanded.end(), m.packed.begin());
    // A payload that ends early is filled up with zeros. One that is too long keeps its surplus in
    // packed but yields no cells for it.
    for (int i = static_cast<int>(expanded.size()); i < count; ++i) m.packed[i] = 0;
    for (int i = 0; i < count; ++i) {
        // The low half comes first: 0x3A gives the cells 10 and 3. Cells past the last pair keep
        // their earlier values.
        m.cells[2 * i] = m.packed[i] & 0x0F;
        m.cells[2 * i + 1] = m.packed[i] >> 4;
    }
    return true;
}

// A random frame: mostly well formed, sometimes with a bad CRC, a head that disagrees with
// the payload or a payload whose runs overflow the image.
Bytes RandomFrame(std::mt19937& rng) {
    const int r1 = static_cast<int>(rng() % 110), h1 = static_cast<int>(rng() % 31);
    const int r2 = static_cast<int>(rng() % 8), h2 = static_cast<int>(rng() % 8);
    const int zeroShare = static_cast<int>(rng() % 6);
    int l = static_cast<int>(rng() % 3200);
    // One frame in eight may have a payload of up to 6142 bytes; the others stay below 3200.
    if (rng() % 8 == 0) l = static_cast<int>(rng() % 6143);
    Bytes f(static_cast<size_t>(l) + 12, 0);
    f[0] = 0xFB;
    f[1] = 0x26;
    // One head in fifty carries a row count that is negative when read as signed.
    f[2] = static_cast<uint8_t>(rng() % 50 == 0 ? 200 : r1);
    f[3] = static_cast<uint8_t>(h1);
    f[6] = static_cast<uint8_t>(r2);
    f[7] = static_cast<uint8_t>(h2);
    // Splits the payload length at random between the two length fields; their sum is still l.
    const int first = static_cast<int>(rng() % (static_cast<unsigned>(l) + 1));
    f[4] = static_cast<uint8_t>(first & 0xFF);
    f[5] = static_cast<uint8_t>(first >> 8);
    f[8] = static_cast<uint8_t>((l - first) & 0xFF);
    f[9] = static_cast<uint8_t>((l - first) >> 8);
    for (int i = 0; i < l; ++i) {
        // One draw serves twice: its remainder by 100 picks run or plain byte, its higher bits the
        // value. Runs lie in 205 to 255, plain bytes in 0 to 204.
        const unsigned v = rng();
        f[10 + static_cast<size_t>(i)] = static_cast<uint8_t>(
            static_cast<int>(v % 100) < zeroShare ? 205 + (v >> 8) % 51 : (v >> 8) % 205);
    }
    const uint16_t crc = ReferenceCrc(f.data() + 10, static_cast<size_t>(l), 0);
    f[10 + static_cast<size_t>(l)] = static_cast<uint8_t>(crc & 0xFF);
    f[11 + static_cast<size_t>(l)] = static_cast<uint8_t>(crc >> 8);
    // Damage is done after the CRC is stored. Case 0 breaks the CRC itself; case 1 shifts the
    // announced length by one, so the frame fails before its CRC is looked at.
    const unsigned fault = rng() % 16;
    if (fault == 0) f[11 + static_cast<size_t>(l)] ^= 0x40;
    if (fault == 1) f[4] ^= 0x01;
    return f;
}

TEST(RecognitionPinTest, DecodeEqualsReferenceOnRandomFrames) {
    // One image serves all trials, like the model, so both carry the same leftovers from frame to
    // frame.
    auto image = std::make_unique<CSheetImage>();
    auto model = std::make_unique<CModel>();
    std::mt19937 rng(99);
    int decoded = 0;
    for (int trial = 0; trial < 1500; ++trial) {
        const Bytes frame = RandomFrame(rng);
        const bool expected = ReferenceDecode(*model, frame);
        ASSERT_EQ(image->Decode(frame.data(), static_cast<int>(frame.size())), expected)
            << "trial " << trial;
        decoded += expected ? 1 : 0;
        ASSERT_EQ(image->rows, model->rows);
        ASSERT_EQ(image->columns, model->columns);
        ASSERT_EQ(image->error, model->error);
        ASSERT_EQ(0, std::memcmp(image->cells, model->cells.data(), sizeof image->cells));
        ASSERT_EQ(0, std::memcmp(image->packed, model->packed.data(), sizeof image->packed));
        ASSERT_EQ(0,
                  std::memcmp(image->frameCopy, model->frameCopy.data(), sizeof image->frameCopy));
    }
    // Guards the test itself: with too few good frames it would compare little but rejections.
    EXPECT_GT(decoded, 800) << decoded;
}

// A random form: option lists with letters, weight digits and blanks, entries of every kind
// and direction (some unknown), blocks and joined fields, cells near and beyond the edges.
void RandomForm(std::mt19937& rng, CForm& form) {
    test::ResetForm(form);
    form.letter = 'A';
    form.defined = 1;
    // Braced initialisers are evaluated from left to right, so the draws keep their order. As
    // arguments of an ordinary call they could be drawn in any order, and the same seed would give
    // other forms.
    form.levels = CMarkLevels{static_cast<int32_t>(rng() % 8), static_cast<int32_t>(rng() % 9),
                              static_cast<int32_t>(rng() % 6), static_cast<int32_t>(rng() % 6)};
    if (rng() % 8 == 0) {  // levels beyond the usual: below zero, above any cell
        // Ranges from -3 to 16. Below zero even a place outside the image, read as -1, can reach
        // the level; at 16 no four-bit cell can.
        form.levels.markLevel = static_cast<int32_t>(rng() % 20) - 3;
        form.levels.singleTolerance = static_cast<int32_t>(rng() % 40) - 10;
        form.levels.multiTolerance = rng() % 2 ? INT32_MIN + 1 : INT32_MAX;
    }
    // Modes 0 and 5 lie outside the four that have a coding, to exercise that path too.
    form.outputStyle =
        COutputStyle{static_cast<int32_t>(rng() % 6), "._*"[rng() % 3], ">#0"[rng() % 3]};
    const char alphabet[] = "ABCDEFGHIJ0123456789 1248_x";
    for (int list = 1; list <= 8; ++list) {
        char text[kOptionTextSize] = {};
        // A quarter of the lists have 0 to 63 labels, the rest 2 to 9.
        const unsigned length = rng() % 4 == 0 ? rng() % 64 : 2 + rng() % 8;
        const unsigned style = rng() % 4;
        for (unsigned k = 0; k < length; ++k) {
            if (style == 0) text[k] = static_cast<char>('A' + k % 26);
            if (style == 1) text[k] = "8421"[k % 4];
            if (style == 2) text[k] = static_cast<char>('0' + k % 10);
            // The size less one leaves out the terminating zero of the alphabet.
            if (style == 3) text[k] = alphabet[rng() % (sizeof alphabet - 1)];
        }
        test::AddOptionList(form, static_cast<uint8_t>(list), text);
    }
    const int entries = rng() % 10 == 0 ? kFieldsPerForm : static_cast<int>(rng() % 120);
    for (int i = 0; i < entries; ++i) {
        CField& f = form.fields.entries[i];
        f.used = rng() % 12 != 0;
        // Rows and columns count from 1 and sheets have at most 100 rows and 60 columns, so 0 and
        // the upper values fall outside.
        f.row = static_cast<uint8_t>(rng() % 115);
        f.column = static_cast<uint8_t>(rng() % 70);
        f.optionStep = "RLUDUUX"[rng() % 7];
        f.kind = "SSsMmBbX"[rng() % 8];
        // Lists 1 to 8 exist; 0 and 9 name none and leave the entry without options.
        f.optionList = static_cast<uint8_t>(rng() % 10);
        // One entry in five gets count 0, which joins it to the entries after it.
        f.count = static_cast<uint8_t>(rng() % 5 == 0 ? 0 : 1 + rng() % 4);
        f.fieldStep = "RLUDX"[rng() % 5];
        form.fields.usedCount = i + 1;
    }
}

// FNV-1a with 64 bits. The running value goes in and out, so several pieces can be hashed one
// after another.
uint64_t Fnv(uint64_t h, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// A random sheet decoded into the image: 40 to 100 rows, a share of dark cells.
void RandomSheet(std::mt19937& rng, CSheetImage& image) {
    const int rows = static_cast<int>(40 + rng() % 61);
    // Half the column count, 1 to 30, which keeps the payload to 100 * 30 = 3000 bytes at most.
    const int half = static_cast<int>(1 + rng() % (3077 / rows < 30 ? 3077 / rows : 30));
    const unsigned darkShare = rng() % 100;
    Bytes payload;
    for (int i = 0; i < rows * half; ++i) {
        const unsigned v = rng();
        // Dark cells take 8 to 15 and light ones 0 to 4.
        const unsigned lo = v % 100 < darkShare ? 8 + (v >> 8) % 8 : (v >> 8) % 5;
        const unsigned hi = (v >> 16) % 100 < darkShare ? 8 + (v >> 24) % 8 : (v >> 24) % 5;
        payload.push_back(static_cast<uint8_t>(lo | hi << 4));
    }
    // Anything above 204 would be decoded as a run of zeros and shift all later cells. The cap
    // turns such a byte into 0xCC, two cells of 12.
    for (uint8_t& b : payload)
        if (b > 204) b = 204;
    // Bytes 6 to 9 stay 0, so the frame has no second section.
    Bytes frame(payload.size() + 12, 0);
    frame[0] = 0xFB;
    frame[1] = 0x26;
    frame[2] = static_cast<uint8_t>(rows);
    frame[3] = static_cast<uint8_t>(half);
    frame[4] = static_cast<uint8_t>(payload.size() & 0xFF);
    frame[5] = static_cast<uint8_t>(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), frame.begin() + 10);
    const uint16_t crc = ReferenceCrc(payload.data(), payload.size(), 0);
    frame[10 + payload.size()] = static_cast<uint8_t>(crc & 0xFF);
    frame[11 + payload.size()] = static_cast<uint8_t>(crc >> 8);
    // A fatal assertion needs a void function and leaves only this one; the calling test goes on.
    ASSERT_TRUE(image.Decode(frame.data(), static_cast<int>(frame.size())));
}

TEST(RecognitionPinTest, ResultTextOfRandomFormsAndSheetsIsPinned) {
    auto set = std::make_unique<CFormSet>();
    auto image = std::make_unique<CSheetImage>();
    test::ResetFormSet(*set);
    // The standard fixes the sequence of mt19937, and values are taken by plain remainder, so the
    // fingerprint doesn't depend on the library's distributions.
    std::mt19937 rng(2024);
    uint64_t h = 14695981039346656037ull;
    std::vector<char> text(8192);
    for (int trial = 0; trial < 400; ++trial) {
        CForm& form = set->Form(0, 0);
        RandomForm(rng, form);
        RandomSheet(rng, *image);
        set->matchedForm = &form;
        // One trial in eight gets a buffer of 1 to 40 characters, which brings cut-off text into
        // the fingerprint.
        const int size = rng() % 8 == 0 ? static_cast<int>(1 + rng() % 40) : 8192;
        std::fill(text.begin(), text.end(), '\0');
        const int n = BuildText(*set, *image, text.data(), size);
        ASSERT_LE(n, size);
        // Hashing the length first keeps the borders between texts: AB then C differs from A then
        // BC. Two explicit bytes make it independent of the machine's byte order.
        const uint8_t count[2] = {static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)};
        h = Fnv(h, count, sizeof count);
        h = Fnv(h, text.data(), static_cast<size_t>(n));
    }
    // The value also hangs on the generators above: one draw more, fewer or in another order
    // changes it with the grading untouched.
    EXPECT_EQ(h, 0xae9bdb066c24144cull) << std::hex << h;
}

// The same random forms and sheets, character for character against the plain reading of
// the rules in reference_reading.h, which shares no code with the library's grading.
TEST(RecognitionPinTest, ResultTextOfRandomFormsEqualsTheReferenceReading) {
    auto set = std::make_unique<CFormSet>();
    auto image = std::make_unique<CSheetImage>();
    test::ResetFormSet(*set);
    // Same seed and same order of draws as the pinned test, hence the same forms, sheets and
    // sizes. When the fingerprint changes, this test names the trial and shows both texts.
    std::mt19937 rng(2024);
    std::vector<char> text(8192);
    int characters = 0;
    for (int trial = 0; trial < 400; ++trial) {
        CForm& form = set->Form(0, 0);
        RandomForm(rng, form);
        RandomSheet(rng, *image);
        set->matchedForm = &form;
        const int size = rng() % 8 == 0 ? static_cast<int>(1 + rng() % 40) : 8192;
        std::fill(text.begin(), text.end(), '\0');
        const int n = BuildText(*set, *image, text.data(), size);
        const std::string expected = reference::Text(form, *image, size);
        // A negative count turned into size_t would be a huge length, so it is held at 0.
        ASSERT_EQ(std::string(text.data(), static_cast<size_t>(std::max(n, 0))), expected)
            << "trial " << trial;
        characters += n;
    }
    EXPECT_GT(characters, 10000) << "the random forms read too few fields to prove anything";
}

}  // namespace
}  // namespace quil
