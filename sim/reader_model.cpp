/*
 * Plays the reader's end of the line: Feed collects bytes into a request, Dispatch runs the
 * handler that FindCommand's table holds for its code, and the fault plan then has its say on the
 * reply. Sheets go out in two steps, where ReplyStatus offers the front of the deck and sets
 * frameReady, and ReplySheet sends that sheet and removes it. The public setters and getters take
 * the same mutex as Feed, so a test may change the state while another thread feeds bytes.
 * Handlers run with that mutex held and must not call those public methods, since std::mutex is
 * not recursive.
 */
#include "sim/reader_model.h"

#include <algorithm>
#include <cstring>

#include "base/error_codes.h"
#include "protocol/commands.h"
#include "protocol/exchange.h"
#include "sim/sheet_frame.h"

namespace quil::sim {
namespace {

using namespace quil::proto;

// The four bytes left out are the lead, the code and the length word itself.
constexpr int kFormBlockPayload = kFormBlockSize - 4;  // the 16-bit length the block announces
constexpr int kUserBlockRequest = 2 + kUserBlockSize + 2;
constexpr int kRawRowsDefault = 46;
constexpr int kRawRowLength = 64;
constexpr int kPairStreamPreamble = 46;  // stream bytes before the pairs (reply offsets 4-49)
// ReplyRawRows sends the row and column counts as one byte each, so neither may exceed 255.
constexpr int kMaxRasterSide = 255;

std::vector<uint8_t> Head(uint8_t code) { return {kReplyLead, code}; }

// Words go out low byte first: 0x1234 becomes 34 12.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> Word(uint8_t code, uint16_t v) {
    std::vector<uint8_t> out = Head(code);
    Put16(out, v);
    return out;
}

std::vector<uint8_t> Dword(uint8_t code, uint32_t v) {
    std::vector<uint8_t> out = Head(code);
    Put32(out, v);
    return out;
}

// Byte i is i x mul + add modulo 256, so a shifted or cut table shows up in a comparison. With mul
// 3 and add 0x80, byte 1 is 0x83 and byte 43 wraps to 1.
std::vector<uint8_t> Pattern(std::size_t size, uint8_t mul, uint8_t add) {
    std::vector<uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * mul + add);
    return out;
}

// Raw rows with one long dark run per row, ending at a position that moves row by row.
Raster DefaultRawRows() {
    Raster r(kRawRowsDefault, kRawRowLength);
    std::fill(r.cells.begin(), r.cells.end(), 2);
    for (int i = 0; i < r.rows; ++i) {
        // Positions count from 1 and the run is 12 cells long: row 0 is dark from 53 to 64, row 19
        // from 34 to 45, and row 20 starts again at 53. The run thus stays inside the row.
        int end = kRawRowLength - (i % 20);
        for (int p = end - 11; p <= end; ++p)
            r.cells[static_cast<std::size_t>(i) * kRawRowLength + (p - 1)] = 9;
    }
    return r;
}

// The stream is 46 + 6 = 52 bytes. TableReply puts lead, code and a status word before it, so the
// first tag lands at reply offset 50.
std::vector<uint8_t> DefaultPairStream() {
    // Tags 01 and 02 (bytes of 5 and less), each before two values.
    std::vector<uint8_t> s(kPairStreamPreamble + 6, 0);
    const uint8_t pairs[] = {0x01, 0x20, 0x21, 0x02, 0x30, 0x31};
    for (std::size_t i = 0; i < sizeof pairs; ++i) s[kPairStreamPreamble + i] = pairs[i];
    return s;
}

}  // namespace

// One command the reader answers and what it does with a complete request of it. Its name,
// its request length and its time-out are the library's own (proto::FindCommand): both sides
// of the line call a command by one name.
struct VirtualReader::Command {
    uint8_t code;
    // Entered with the reader's lock held and a request of the full length the library's table
    // gives, which is why handlers index req without checking its size.
    void (*handle)(VirtualReader& v, const Bytes& req, Reply& reply);
};

// Both tables must know the code: a handler without a library entry still yields 0, and Feed then
// ignores the command.
int RequestLength(uint8_t code) {
    if (VirtualReader::FindCommand(code) == nullptr) return 0;
    const proto::CCommand* c = proto::FindCommand(code);
    return c ? c->requestLength : 0;
}

const char* CommandName(uint8_t code) {
    if (VirtualReader::FindCommand(code) == nullptr) return "unknown";
    return proto::CommandName(code);
}

// The fixed seed makes random draws for faults repeat from run to run until SetSeed changes it.
// The service tables are sized for the default 48 items: 2 x 48 + 4 = 100 bytes for A and B, 48 +
// 2 = 50 for the third.
VirtualReader::VirtualReader()
    : rng(1),
      userBlock(kUserBlockSize, ' '),
      pairStream(DefaultPairStream()),
      rawRows(DefaultRawRows()) {
    SetSerialText("QS000001");
    const char text[] = "QUIL virtual reader";
    std::memcpy(userBlock.data(), text, sizeof text - 1);
    tableA = Pattern(2 * kDefaultItemCount + 4, 1, 0);
    tableB = Pattern(2 * kDefaultItemCount + 4, 3, 0x80);
    table3 = Pattern(kDefaultItemCount + 2, 5, 0x11);
}

bool VirtualReader::Feed(uint8_t byte, int64_t nowMs, Reply& reply) {
    std::lock_guard<std::mutex> guard(lock);
    // The pause is measured from the previous byte, not from the start of the request. Exactly 250
    // ms still continues it; 251 ms drops what was gathered.
    if (!pending.empty() && nowMs - lastByteMs > kRequestGapMs) pending.clear();
    lastByteMs = nowMs;
    // Between requests, bytes other than the lead are skipped as noise, which brings the reader
    // back into step after garbage.
    if (pending.empty()) {
        if (byte == kRequestLead) pending.push_back(byte);
        return false;
    }
    if (pending.size() == 1) {
        if (byte == kRequestLead) return false;  // a new lead: start over from it
        wanted = RequestLength(byte);
        // An unknown code gets no reply. Its argument bytes are then skipped like noise, unless
        // one equals the lead and so opens a new request.
        if (wanted == 0) {
            pending.clear();
            return false;
        }
    }
    pending.push_back(byte);
    if (static_cast<int>(pending.size()) < wanted) return false;
    std::vector<uint8_t> request;
    // The swap leaves pending empty, so the next byte starts a new request.
    request.swap(pending);
    reply = Reply();
    reply.code = request[1];
    reply.request = request;
    Dispatch(request, reply);
    // The handler has already run, so a fault changes what the library receives but not what the
    // reader did: a form block is stored even if its acknowledgement is lost.
    faults.Apply(reply, rng);
    return true;
}

// All bytes share one time, so no gap can arise within a call; a request left unfinished carries
// over to the next call.
std::vector<uint8_t> VirtualReader::FeedAll(const std::vector<uint8_t>& bytes, int64_t nowMs) {
    std::vector<uint8_t> out;
    Reply reply;
    for (uint8_t b : bytes)
        if (Feed(b, nowMs, reply)) out.insert(out.end(), reply.bytes.begin(), reply.bytes.end());
    return out;
}

// Runs the front sheet's own faults on a start-read or sheet-data reply, through a temporary plan.
// It reads deck.front(), so callers must call it before they pop the sheet. These faults act
// before the reader-wide ones, which Feed applies last.
void VirtualReader::ApplySheetFaults(Reply& reply) {
    if (reply.code != kStartRead && reply.code != kSheetData) return;
    if (deck.empty() || deck.front().faults.empty()) return;
    FaultPlan plan;
    for (Fault f : deck.front().faults) {
        if (f.code == kAnyCode) f.code = kSheetData;
        f.repeat = false;  // a sheet's fault fires once: the sheet passes once
        plan.Add(f);
    }
    std::vector<Fault>& mine = deck.front().faults;
    std::size_t before = plan.Faults().size();
    plan.Apply(reply, rng);
    // An unchanged count means that nothing fired, and the sheet keeps its list. Otherwise the
    // faults still left are written back, so one that fired on 0x24 does not fire again on 0x26.
    if (plan.Faults().size() == before) return;
    mine.clear();
    for (const Fault& f : plan.Faults()) mine.push_back(f);
}

// Builds lead, code, an optional status word and exactly `size` data bytes. A non-zero status ends
// the reply after its four bytes. The table is fitted on a copy, so a cut table shows in full
// again once the item count grows.
std::vector<uint8_t> VirtualReader::TableReply(uint8_t code, const std::vector<uint8_t>& table,
                                               std::size_t size, bool status) const {
    std::vector<uint8_t> out = Head(code);
    if (status) {
        Put16(out, commandStatus[code]);
        if (commandStatus[code] != 0) return out;
    }
    std::vector<uint8_t> data = table;
    data.resize(size, 0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Three outcomes: an empty deck reports kNoSheet; a sheet with a non-zero status reports it and
// leaves without being counted in total; a good sheet reports 0 and stays at the front. Asking
// again before 0x26 therefore offers the same sheet.
void VirtualReader::ReplyStatus(Reply& reply) {
    if (deck.empty()) {
        frameReady = false;
        reply.bytes = Word(kStartRead, static_cast<uint16_t>(err::kNoSheet));
        return;
    }
    const DeckSheet& sheet = deck.front();
    if (sheet.status != 0) {
        reply.bytes = Word(kStartRead, static_cast<uint16_t>(sheet.status));
        ApplySheetFaults(reply);  // the sheet's faults on 0x24 fire before it leaves
        deck.pop_front();
        frameReady = false;
        return;
    }
    frameReady = true;
    reply.bytes = Word(kStartRead, 0);
    ApplySheetFaults(reply);
}

// Without a preceding status of 0 this sends a frame of two empty rasters and leaves deck and
// counter alone. Each sheet goes out once, so a second 0x26 in a row also gets the empty frame.
void VirtualReader::ReplySheet(const Bytes&, Reply& reply) {
    if (!frameReady || deck.empty()) {
        reply.bytes = EncodeSheetFrame(Raster(), Raster());
        return;
    }
    reply.bytes = EncodeSheetFrame(deck.front().block1, deck.front().block2);
    ApplySheetFaults(reply);
    deck.pop_front();
    frameReady = false;
    // Counted even when a fault spoiled the frame, because the sheet has passed through.
    ++total;
}

// The table is static, so the returned pointer stays valid. A new command needs an entry here and
// one in the library's table, which supplies its length and name.
const VirtualReader::Command* VirtualReader::FindCommand(uint8_t code) {
    using V = VirtualReader;
    // Every command the reader answers, by code; the handlers of more than a line are members.
    static const Command kCommands[] = {
        {kStartMotor,
         [](V& v, const Bytes&, Reply& r) {
             // This is only a flag for MotorOn to report; no handler checks it before handing out
             // a sheet.
             v.motorOn = true;
             r.bytes = Head(kStartMotor);
         }},
        {kStopMotor,
         [](V& v, const Bytes&, Reply& r) {
             v.motorOn = false;
             r.bytes = Head(kStopMotor);
         }},
        {kPassSheet, [](V& v, const Bytes&, Reply& r) { v.PassSheet(r); }},
        {kProbe, [](V&, const Bytes&, Reply& r) { r.bytes = Head(kProbe); }},
        {kAction05,
         [](V& v, const Bytes&, Reply& r) {
             ++v.action05;
             r.bytes = Head(kAction05);
         }},
        {kFormDownload, [](V& v, const Bytes& q, Reply& r) { v.TakeFormBlock(q, r); }},
        {kClear, [](V& v, const Bytes&, Reply& r) { v.ClearForm(r); }},
        {kStartRead, [](V& v, const Bytes&, Reply& r) { v.ReplyStatus(r); }},
        {kReadingState,
         [](V& v, const Bytes&, Reply& r) { r.bytes = Word(kReadingState, v.readingState); }},
        {kSheetData, [](V& v, const Bytes& q, Reply& r) { v.ReplySheet(q, r); }},
        {kStopRead,
         [](V& v, const Bytes&, Reply& r) {
             // The sheet stays in the deck, but it takes a new start read before 0x26 sends it.
             v.frameReady = false;
             r.bytes = Head(kStopRead);
         }},
        {kRawRows, [](V& v, const Bytes& q, Reply& r) { v.ReplyRawRows(q, r); }},
        {kPairStream,
         [](V& v, const Bytes&, Reply& r) {
             // The stream's own length is passed as the size, so it is neither padded nor cut.
             r.bytes = v.TableReply(kPairStream, v.pairStream, v.pairStream.size(), true);
         }},
        {kTable3,
         [](V& v, const Bytes&, Reply& r) {
             r.bytes = v.TableReply(kTable3, v.table3, v.itemCount + 2u, false);
         }},
        {kTableA,
         [](V& v, const Bytes&, Reply& r) {
             r.bytes = v.TableReply(kTableA, v.tableA, 2u * v.itemCount + 4, false);
         }},
        {kTableB,
         [](V& v, const Bytes&, Reply& r) {
             r.bytes = v.TableReply(kTableB, v.tableB, 2u * v.itemCount + 4, true);
         }},
        {kActionC,
         [](V& v, const Bytes&, Reply& r) {
             ++v.actionC;
             r.bytes = Word(kActionC, 1);
         }},
        {kValueD, [](V& v, const Bytes&, Reply& r) { v.ReplyValueD(r); }},
        {kActionE,
         [](V& v, const Bytes&, Reply& r) {
             ++v.actionE;
             r.bytes = Word(kActionE, 1);
         }},
        {kValueF, [](V& v, const Bytes&, Reply& r) { r.bytes = Dword(kValueF, v.valueF); }},
        {kWriteG,
         [](V& v, const Bytes& q, Reply& r) {
             // Arguments begin after lead and code, so the library's request length for this
             // command must be at least 6.
             v.valueG = Le32(&q[2]);
             r.bytes = Word(kWriteG, 1);
         }},
        {kReadSerial, [](V& v, const Bytes&, Reply& r) { v.ReplySerial(r); }},
        {kTotalCounter,
         [](V& v, const Bytes&, Reply& r) { r.bytes = Dword(kTotalCounter, v.total); }},
        {kWriteK,
         [](V& v, const Bytes& q, Reply& r) {
             v.valueK = Le32(&q[2]);
             r.bytes = Word(kWriteK, 1);
         }},
        {kValueL, [](V& v, const Bytes&, Reply& r) { r.bytes = Dword(kValueL, v.valueL); }},
        {kWriteM,
         [](V& v, const Bytes& q, Reply& r) {
             v.valueM = Le16(&q[2]);
             r.bytes = Word(kWriteM, 1);
         }},
        {kItemCount, [](V& v, const Bytes&, Reply& r) { r.bytes = Word(kItemCount, v.itemCount); }},
        {kWriteSerial, [](V& v, const Bytes& q, Reply& r) { v.TakeSerial(q, r); }},
        {kWriteUserBlock, [](V& v, const Bytes& q, Reply& r) { v.TakeUserBlock(q, r); }},
        {kReadUserBlock, [](V& v, const Bytes&, Reply& r) { v.ReplyUserBlock(r); }},
        {kWriteS,
         [](V& v, const Bytes& q, Reply& r) {
             v.valueS = Le32(&q[2]);
             r.bytes = Word(kWriteS, 1);
         }},
        {kVersion, [](V& v, const Bytes&, Reply& r) { v.ReplyVersion(r); }},
        {kGated60, [](V& v, const Bytes& q, Reply& r) { v.TakeGated(q, r); }},
        {kGated61, [](V& v, const Bytes& q, Reply& r) { v.TakeGated(q, r); }},
    };
    for (const Command& c : kCommands)
        if (c.code == code) return &c;
    return nullptr;
}

void VirtualReader::Dispatch(const Bytes& req, Reply& reply) {
    const Command* command = FindCommand(req[1]);
    if (command != nullptr) command->handle(*this, req, reply);
}

// The front sheet goes unread, uncounted and with its faults unfired. An empty deck gets the same
// reply.
void VirtualReader::PassSheet(Reply& reply) {
    if (!deck.empty()) deck.pop_front();
    frameReady = false;
    reply.bytes = Head(kPassSheet);
}

// Stores the whole request, lead and code included, if its length word matches. Otherwise the
// reply carries 0 and the block stored before stays in force.
void VirtualReader::TakeFormBlock(const Bytes& req, Reply& reply) {
    const bool whole = Le16(&req[2]) == kFormBlockPayload;
    if (whole) formBlock = req;
    reply.bytes = Word(kFormDownload, whole ? 1 : 0);
}

void VirtualReader::ClearForm(Reply& reply) {
    formBlock.clear();
    frameReady = false;
    reply.bytes = Head(kClear);
}

// The layout is lead, code, row count, column count, status word, cells. Request byte 2 asks for a
// number of rows, capped at those held: asking for 100 of the default 46 yields 46 x 64 = 2944
// cells after 6 header bytes. With a non-zero status the counts still go out, the cells do not.
void VirtualReader::ReplyRawRows(const Bytes& req, Reply& reply) {
    std::vector<uint8_t>& out = reply.bytes;
    out = Head(kRawRows);
    const int r = std::min<int>(req[2], rawRows.rows);
    out.push_back(static_cast<uint8_t>(r));
    out.push_back(static_cast<uint8_t>(rawRows.columns));
    Put16(out, commandStatus[kRawRows]);
    if (commandStatus[kRawRows] == 0)
        out.insert(out.end(), rawRows.cells.begin(),
                   rawRows.cells.begin() + static_cast<std::ptrdiff_t>(r) * rawRows.columns);
}

// The value travels as a two-byte table to get the status word: 0x1234 with status 0 sends 00 00
// 34 12 after the code.
void VirtualReader::ReplyValueD(Reply& reply) {
    std::vector<uint8_t> v;
    Put16(v, valueD);
    reply.bytes = TableReply(kValueD, v, 2, true);
}

void VirtualReader::ReplySerial(Reply& reply) {
    std::vector<uint8_t>& out = reply.bytes;
    out = Head(kReadSerial);
    Put16(out, 0);
    out.insert(out.end(), serial.begin(), serial.end());
    // Brings the reply to its fixed length, with zeros after the serial.
    out.resize(kSerialReply, 0);
}

void VirtualReader::TakeSerial(const Bytes& req, Reply& reply) {
    // Clears what a longer serial left behind the new one. kSerialSize must not exceed
    // kSerialReplyText, the size of the array.
    serial.fill(0);
    std::copy(req.begin() + 2, req.begin() + 2 + kSerialSize, serial.begin());
    reply.bytes = Word(kWriteSerial, 1);
}

void VirtualReader::TakeUserBlock(const Bytes& req, Reply& reply) {
    userBlock.assign(req.begin() + 2, req.begin() + 2 + kUserBlockSize);
    // The check word follows the block and is kept as sent for UserBlockCheck; the reply is 1
    // whatever its value.
    userBlockCheck = Le16(&req[2 + kUserBlockSize]);
    reply.bytes = Word(kWriteUserBlock, 1);
}

void VirtualReader::ReplyUserBlock(Reply& reply) {
    reply.bytes = Head(kReadUserBlock);
    reply.bytes.insert(reply.bytes.end(), userBlock.begin(), userBlock.end());
}

void VirtualReader::ReplyVersion(Reply& reply) {
    reply.bytes = Head(kVersion);
    reply.bytes.push_back(firmwareMajor);
    reply.bytes.push_back(firmwareMinor);
}

// 0x60 and 0x61 act only with their two fixed argument bytes.
void VirtualReader::TakeGated(const Bytes& req, Reply& reply) {
    const uint8_t code = req[1];
    const bool ok = req[2] == kGateArg0 && req[3] == kGateArg1;
    // Wrong arguments leave both counters alone and answer 0.
    if (ok) ++(code == kGated60 ? gated60 : gated61);
    reply.bytes = Word(code, ok ? 1 : 0);
}

// New sheets join at the back, so adding one between 0x24 and 0x26 does not change which sheet is
// sent.
void VirtualReader::AddSheet(const DeckSheet& sheet) {
    std::lock_guard<std::mutex> guard(lock);
    deck.push_back(sheet);
}

// Includes a sheet already offered by 0x24, until 0x26 takes it.
int VirtualReader::SheetsLeft() const {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int>(deck.size());
}

void VirtualReader::AddFault(const Fault& fault) {
    std::lock_guard<std::mutex> guard(lock);
    faults.Add(fault);
}

void VirtualReader::ClearFaults() {
    std::lock_guard<std::mutex> guard(lock);
    faults.Clear();
}

void VirtualReader::SetSeed(uint32_t seed) {
    std::lock_guard<std::mutex> guard(lock);
    rng.seed(seed);
}

// Text past 16 bytes is cut and shorter text is followed by zeros: "QS000001" leaves 8 of them.
void VirtualReader::SetSerialText(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    serial.fill(0);
    std::copy_n(text.begin(), std::min(text.size(), serial.size()), serial.begin());
}

std::array<uint8_t, kSerialReplyText> VirtualReader::Serial() const {
    std::lock_guard<std::mutex> guard(lock);
    return serial;
}

// Input that is too long is cut. The check value still belongs to the last block written over the
// line.
void VirtualReader::SetUserBlock(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> guard(lock);
    userBlock = bytes;
    userBlock.resize(kUserBlockSize, 0);
}

std::vector<uint8_t> VirtualReader::UserBlock() const {
    std::lock_guard<std::mutex> guard(lock);
    return userBlock;
}

uint16_t VirtualReader::UserBlockCheck() const {
    std::lock_guard<std::mutex> guard(lock);
    return userBlockCheck;
}

void VirtualReader::SetFirmware(uint8_t major, uint8_t minor) {
    std::lock_guard<std::mutex> guard(lock);
    firmwareMajor = major;
    firmwareMinor = minor;
}

void VirtualReader::SetTotal(uint32_t value) {
    std::lock_guard<std::mutex> guard(lock);
    total = value;
}

uint32_t VirtualReader::Total() const {
    std::lock_guard<std::mutex> guard(lock);
    return total;
}

bool VirtualReader::MotorOn() const {
    std::lock_guard<std::mutex> guard(lock);
    return motorOn;
}

bool VirtualReader::HasFormBlock() const {
    std::lock_guard<std::mutex> guard(lock);
    return !formBlock.empty();
}

std::vector<uint8_t> VirtualReader::FormBlock() const {
    std::lock_guard<std::mutex> guard(lock);
    return formBlock;
}

void VirtualReader::SetReadingState(uint16_t value) {
    std::lock_guard<std::mutex> guard(lock);
    readingState = value;
}

// Changes the reply sizes and not the tables: with 10 items, table A sends 2 x 10 + 4 = 24 data
// bytes and table 3 sends 12.
void VirtualReader::SetItemCount(uint16_t n) {
    std::lock_guard<std::mutex> guard(lock);
    itemCount = n;
}

uint16_t VirtualReader::ItemCount() const {
    std::lock_guard<std::mutex> guard(lock);
    return itemCount;
}

int VirtualReader::GatedActions(uint8_t code) const {
    std::lock_guard<std::mutex> guard(lock);
    return code == kGated60 ? gated60 : code == kGated61 ? gated61 : 0;
}

int VirtualReader::Actions(uint8_t code) const {
    std::lock_guard<std::mutex> guard(lock);
    switch (code) {
        case kAction05:
            return action05;
        case kActionC:
            return actionC;
        case kActionE:
            return actionE;
        default:
            return 0;
    }
}

// Other names are ignored. Any length is accepted, as TableReply fits the data when it answers.
void VirtualReader::SetTable(char name, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> guard(lock);
    if (name == 'A') tableA = bytes;
    if (name == 'B') tableB = bytes;
    if (name == '3') table3 = bytes;
}

// An unknown name gives 0, the same as a value that was never written.
uint32_t VirtualReader::Value32(char name) const {
    std::lock_guard<std::mutex> guard(lock);
    switch (name) {
        case 'F':
            return valueF;
        case 'G':
            return valueG;
        case 'K':
            return valueK;
        case 'L':
            return valueL;
        case 'S':
            return valueS;
        default:
            return 0;
    }
}

uint16_t VirtualReader::ValueM() const {
    std::lock_guard<std::mutex> guard(lock);
    return valueM;
}

void VirtualReader::SetPairStream(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> guard(lock);
    pairStream = bytes;
}

// A raster too large is ignored as a whole and the previous one stays. Its cells must number rows
// x columns, since ReplyRawRows copies by those counts.
void VirtualReader::SetRawRows(const Raster& rows) {
    std::lock_guard<std::mutex> guard(lock);
    if (rows.rows > kMaxRasterSide || rows.columns > kMaxRasterSide) return;
    rawRows = rows;
}

// The array has 256 entries, so every code is a valid index. Only handlers that send this status
// word look at it; for other codes the setting has no effect.
void VirtualReader::SetCommandStatus(uint8_t code, uint16_t status) {
    std::lock_guard<std::mutex> guard(lock);
    commandStatus[code] = status;
}

}  // namespace quil::sim
