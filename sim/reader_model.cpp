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

constexpr int kFormBlockPayload = kFormBlockSize - 4;  // the 16-bit length the block announces
constexpr int kUserBlockRequest = 2 + kUserBlockSize + 2;
constexpr int kRawRowsDefault = 46;
constexpr int kRawRowLength = 64;
constexpr int kPairStreamPreamble = 46;  // stream bytes before the pairs (reply offsets 4-49)
constexpr int kMaxRasterSide = 255;

struct CommandInfo {
    uint8_t code;
    int requestLength;
    const char* name;
};

constexpr CommandInfo kCommands[] = {
    {kStartMotor, 2, "start motor"},
    {kStopMotor, 2, "stop motor"},
    {kPassSheet, 2, "pass sheet"},
    {kProbe, 2, "probe"},
    {kAction05, 2, "action 05"},
    {kFormDownload, kFormBlockSize, "form download"},
    {kClear, 2, "clear"},
    {kStartRead, 2, "start read"},
    {kReadingState, 2, "reading state"},
    {kSheetData, 2, "sheet data"},
    {kStopRead, 2, "stop read"},
    {kRawRows, 3, "raw rows"},
    {kPairStream, 3, "pair stream"},
    {kTable3, 2, "table 3"},
    {kTableA, 2, "table A"},
    {kTableB, 2, "table B"},
    {kActionC, 2, "action C"},
    {kValueD, 2, "value D"},
    {kActionE, 2, "action E"},
    {kValueF, 2, "value F"},
    {kWriteG, 6, "write G"},
    {kReadSerial, 2, "read serial"},
    {kTotalCounter, 2, "total counter"},
    {kWriteK, 6, "write K"},
    {kValueL, 2, "value L"},
    {kWriteM, 4, "write M"},
    {kItemCount, 2, "item count"},
    {kWriteSerial, 2 + kSerialSize, "write serial"},
    {kWriteUserBlock, kUserBlockRequest, "write user block"},
    {kReadUserBlock, 2, "read user block"},
    {kWriteS, 6, "write S"},
    {kVersion, 2, "firmware version"},
    {kGated60, 4, "gated 60"},
    {kGated61, 4, "gated 61"},
};

const CommandInfo* Find(uint8_t code) {
    for (const CommandInfo& c : kCommands)
        if (c.code == code) return &c;
    return nullptr;
}

std::vector<uint8_t> Head(uint8_t code) { return {kReplyLead, code}; }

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
        int end = kRawRowLength - (i % 20);
        for (int p = end - 11; p <= end; ++p)
            r.cells[static_cast<std::size_t>(i) * kRawRowLength + (p - 1)] = 9;
    }
    return r;
}

std::vector<uint8_t> DefaultPairStream() {
    // Tags 01 and 02 (bytes of 5 and less), each before two values.
    std::vector<uint8_t> s(kPairStreamPreamble + 6, 0);
    const uint8_t pairs[] = {0x01, 0x20, 0x21, 0x02, 0x30, 0x31};
    for (std::size_t i = 0; i < sizeof pairs; ++i) s[kPairStreamPreamble + i] = pairs[i];
    return s;
}

}  // namespace

int RequestLength(uint8_t code) {
    const CommandInfo* c = Find(code);
    return c ? c->requestLength : 0;
}

const char* CommandName(uint8_t code) {
    const CommandInfo* c = Find(code);
    return c ? c->name : "unknown";
}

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
    if (!pending.empty() && nowMs - lastByteMs > kRequestGapMs) pending.clear();
    lastByteMs = nowMs;
    if (pending.empty()) {
        if (byte == kRequestLead) pending.push_back(byte);
        return false;
    }
    if (pending.size() == 1) {
        if (byte == kRequestLead) return false;  // a new lead: start over from it
        wanted = RequestLength(byte);
        if (wanted == 0) {
            pending.clear();
            return false;
        }
    }
    pending.push_back(byte);
    if (static_cast<int>(pending.size()) < wanted) return false;
    std::vector<uint8_t> request;
    request.swap(pending);
    reply = Reply();
    reply.code = request[1];
    reply.request = request;
    Dispatch(request, reply);
    faults.Apply(reply, rng);
    return true;
}

std::vector<uint8_t> VirtualReader::FeedAll(const std::vector<uint8_t>& bytes, int64_t nowMs) {
    std::vector<uint8_t> out;
    Reply reply;
    for (uint8_t b : bytes)
        if (Feed(b, nowMs, reply)) out.insert(out.end(), reply.bytes.begin(), reply.bytes.end());
    return out;
}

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
    if (plan.Faults().size() == before) return;
    mine.clear();
    for (const Fault& f : plan.Faults()) mine.push_back(f);
}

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

void VirtualReader::ReplySheet(const std::vector<uint8_t>&, Reply& reply) {
    if (!frameReady || deck.empty()) {
        reply.bytes = EncodeSheetFrame(Raster(), Raster());
        return;
    }
    reply.bytes = EncodeSheetFrame(deck.front().block1, deck.front().block2);
    ApplySheetFaults(reply);
    deck.pop_front();
    frameReady = false;
    ++total;
}

void VirtualReader::Dispatch(const std::vector<uint8_t>& req, Reply& reply) {
    const uint8_t code = req[1];
    const std::size_t n = itemCount;
    std::vector<uint8_t>& out = reply.bytes;
    switch (code) {
        case kStartMotor:
            motorOn = true;
            out = Head(code);
            break;
        case kStopMotor:
            motorOn = false;
            out = Head(code);
            break;
        case kPassSheet:
            if (!deck.empty()) deck.pop_front();
            frameReady = false;
            out = Head(code);
            break;
        case kProbe:
            out = Head(code);
            break;
        case kAction05:
            ++action05;
            out = Head(code);
            break;
        case kFormDownload:
            if (Le16(&req[2]) == kFormBlockPayload) {
                formBlock = req;
                out = Word(code, 1);
            } else {
                out = Word(code, 0);
            }
            break;
        case kClear:
            formBlock.clear();
            frameReady = false;
            out = Head(code);
            break;
        case kStartRead:
            ReplyStatus(reply);
            break;
        case kReadingState:
            out = Word(code, readingState);
            break;
        case kSheetData:
            ReplySheet(req, reply);
            break;
        case kStopRead:
            frameReady = false;
            out = Head(code);
            break;
        case kRawRows: {
            out = Head(code);
            int r = std::min<int>(req[2], rawRows.rows);
            out.push_back(static_cast<uint8_t>(r));
            out.push_back(static_cast<uint8_t>(rawRows.columns));
            Put16(out, commandStatus[code]);
            if (commandStatus[code] == 0)
                out.insert(
                    out.end(), rawRows.cells.begin(),
                    rawRows.cells.begin() + static_cast<std::ptrdiff_t>(r) * rawRows.columns);
            break;
        }
        case kPairStream:
            out = TableReply(code, pairStream, pairStream.size(), true);
            break;
        case kTable3:
            out = TableReply(code, table3, n + 2, false);
            break;
        case kTableA:
            out = TableReply(code, tableA, 2 * n + 4, false);
            break;
        case kTableB:
            out = TableReply(code, tableB, 2 * n + 4, true);
            break;
        case kActionC:
            ++actionC;
            out = Word(code, 1);
            break;
        case kValueD: {
            std::vector<uint8_t> v;
            Put16(v, valueD);
            out = TableReply(code, v, 2, true);
            break;
        }
        case kActionE:
            ++actionE;
            out = Word(code, 1);
            break;
        case kValueF:
            out = Dword(code, valueF);
            break;
        case kWriteG:
            valueG = Le32(&req[2]);
            out = Word(code, 1);
            break;
        case kReadSerial:
            out = Head(code);
            Put16(out, 0);
            out.insert(out.end(), serial.begin(), serial.end());
            out.resize(kSerialReply, 0);
            break;
        case kTotalCounter:
            out = Dword(code, total);
            break;
        case kWriteK:
            valueK = Le32(&req[2]);
            out = Word(code, 1);
            break;
        case kValueL:
            out = Dword(code, valueL);
            break;
        case kWriteM:
            valueM = Le16(&req[2]);
            out = Word(code, 1);
            break;
        case kItemCount:
            out = Word(code, itemCount);
            break;
        case kWriteSerial:
            serial.fill(0);
            std::copy(req.begin() + 2, req.begin() + 2 + kSerialSize, serial.begin());
            out = Word(code, 1);
            break;
        case kWriteUserBlock:
            userBlock.assign(req.begin() + 2, req.begin() + 2 + kUserBlockSize);
            userBlockCheck = Le16(&req[2 + kUserBlockSize]);
            out = Word(code, 1);
            break;
        case kReadUserBlock:
            out = Head(code);
            out.insert(out.end(), userBlock.begin(), userBlock.end());
            break;
        case kWriteS:
            valueS = Le32(&req[2]);
            out = Word(code, 1);
            break;
        case kVersion:
            out = Head(code);
            out.push_back(firmwareMajor);
            out.push_back(firmwareMinor);
            break;
        case kGated60:
        case kGated61: {
            bool ok = req[2] == kGateArg0 && req[3] == kGateArg1;
            if (ok) ++(code == kGated60 ? gated60 : gated61);
            out = Word(code, ok ? 1 : 0);
            break;
        }
        default:
            break;
    }
}

void VirtualReader::AddSheet(const DeckSheet& sheet) {
    std::lock_guard<std::mutex> guard(lock);
    deck.push_back(sheet);
}

void VirtualReader::ClearDeck() {
    std::lock_guard<std::mutex> guard(lock);
    deck.clear();
    frameReady = false;
}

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

void VirtualReader::SetSerialText(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    serial.fill(0);
    std::copy_n(text.begin(), std::min(text.size(), serial.size()), serial.begin());
}

std::array<uint8_t, kSerialReplyText> VirtualReader::Serial() const {
    std::lock_guard<std::mutex> guard(lock);
    return serial;
}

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

void VirtualReader::SetTable(char name, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> guard(lock);
    if (name == 'A') tableA = bytes;
    if (name == 'B') tableB = bytes;
    if (name == '3') table3 = bytes;
}

void VirtualReader::SetValueD(uint16_t v) {
    std::lock_guard<std::mutex> guard(lock);
    valueD = v;
}

void VirtualReader::SetValue32(char name, uint32_t v) {
    std::lock_guard<std::mutex> guard(lock);
    switch (name) {
        case 'F':
            valueF = v;
            break;
        case 'G':
            valueG = v;
            break;
        case 'K':
            valueK = v;
            break;
        case 'L':
            valueL = v;
            break;
        case 'S':
            valueS = v;
            break;
        default:
            break;
    }
}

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

void VirtualReader::SetRawRows(const Raster& rows) {
    std::lock_guard<std::mutex> guard(lock);
    if (rows.rows > kMaxRasterSide || rows.columns > kMaxRasterSide) return;
    rawRows = rows;
}

void VirtualReader::SetCommandStatus(uint8_t code, uint16_t status) {
    std::lock_guard<std::mutex> guard(lock);
    commandStatus[code] = status;
}

}  // namespace quil::sim
