// System commands 3 to 27: the service entry behind KQ_SysCmd.
#include <algorithm>
#include <cstring>

#include "api/reader.h"
#include "base/error_codes.h"
#include "protocol/commands.h"
#include "protocol/exchange.h"
#include "protocol/identity.h"
#include "protocol/service.h"

namespace quil {

namespace {

// The codes run from 3 to 27 without a gap. Each is served by a row of kSimple, by a case in
// SysCmd or, for 17, by its default branch, so a new code needs a row or a case of its own or it
// would be answered as kItemCount.
enum SysCode {
    kFirstCode = 3,
    kTableA = 3,
    kTableB = 4,
    kActionC = 5,
    kValueD = 6,
    kActionE = 7,
    kValueF = 8,
    kWriteG = 9,
    kPairStream = 10,
    kPairTable = 11,
    kTable3 = 12,
    kRawRows = 13,
    kWriteK = 14,
    kValueL = 15,
    kWriteM = 16,
    kItemCount = 17,
    kWriteSerial = 18,
    kWriteUserBlock = 19,
    kReadUserBlock = 20,
    kWriteS = 21,
    kAction05 = 22,
    kVersion = 23,
    kRunScan = 24,
    kRaster = 25,
    kGated60 = 26,
    kGated61 = 27,
    kLastCode = 27,
};

constexpr int32_t kBadPairIndex = 1;  // code 11 with an index outside 0..3

// These five codes never touch the buffer: two move no bytes in RunSimple, the others are called
// without it. SysCmd therefore lets a null pointer through for them alone.
bool TakesNoBuffer(int code) {
    return code == kActionC || code == kActionE || code == kAction05 || code == kGated60 ||
           code == kGated61;
}

// The requested count of codes 10 and 13: byte 0 as a signed number, at most N.
int Requested(const uint8_t* b, int32_t n) { return std::min<int>(static_cast<int8_t>(b[0]), n); }

// A table reply that would not fit its 128-byte buffer is refused before it is asked for.
bool Refused(CReader& r) {
    r.lastError = err::kCommunication;
    return false;
}

// The item count is asked for afresh because it fixes the reply length. With n = 10 the reply is
// 26 bytes; its first 2 are dropped and 24 reach the caller.
bool TableA(CReader& r, uint8_t* b) {
    int32_t n = 0;
    if (!r.ItemCountExchange(n)) return false;
    if (n > proto::kTableAMaxItems) return Refused(r);
    uint8_t reply[proto::kTableReply];
    if (!ExchangeCode(r.Line(), r.lastError, proto::kTableA, reply, 2 * n + 6,
                      proto::kTimeoutShort))
        return false;
    std::memcpy(b, reply + 2, static_cast<size_t>(2 * n + 4));
    return true;
}

// Two steps, unlike TableA: first a status reply, then the data without leading bytes. With n = 10
// all 24 bytes received are copied from offset 0, and the caller's buffer is untouched if either
// step fails.
bool TableB(CReader& r, uint8_t* b) {
    int32_t n = 0;
    if (!r.ItemCountExchange(n)) return false;
    if (n > proto::kTableBMaxItems) return Refused(r);
    uint8_t data[proto::kTableReply];
    if (!ExchangeStatus(r.Line(), r.lastError, proto::kTableB, proto::kTimeoutMedium) ||
        !ReceiveData(r.Line(), r.lastError, data, 2 * n + 4, proto::kTimeoutMedium))
        return false;
    std::memcpy(b, data, static_cast<size_t>(2 * n + 4));
    r.lastError = err::kNone;
    return true;
}

bool Table3(CReader& r, uint8_t* b) {
    const int32_t n = r.itemCount;  // the stored count, not refreshed
    if (n > proto::kTable3MaxItems) return Refused(r);
    uint8_t reply[proto::kTableReply];
    if (!ExchangeCode(r.Line(), r.lastError, proto::kTable3, reply, n + 4, proto::kTimeoutShort))
        return false;
    std::memcpy(b, reply + 2, static_cast<size_t>(n + 2));
    r.lastError = err::kNone;
    return true;
}

// One exchange that moves `in` bytes from the caller (acknowledged) or `out` bytes to it,
// waited for as the command table says.
struct SimpleCommand {
    int code;
    uint8_t command;
    int in;
    int out;
    // When false, a success leaves lastError as the exchange left it.
    bool clearsError;
};

// Each row moves bytes in one direction at most, and no more than 4, the room RunSimple's frame
// has after its two leading bytes.
constexpr SimpleCommand kSimple[] = {
    {kActionC, proto::kActionC, 0, 0, true}, {kActionE, proto::kActionE, 0, 0, true},
    {kValueF, proto::kValueF, 0, 4, true},   {kWriteG, proto::kWriteG, 4, 0, true},
    {kWriteK, proto::kWriteK, 4, 0, true},   {kValueL, proto::kValueL, 0, 4, false},
    {kWriteM, proto::kWriteM, 2, 0, false},  {kWriteS, proto::kWriteS, 4, 0, true},
};

// Null sends SysCmd on to its switch.
const SimpleCommand* FindSimple(int code) {
    for (const auto& c : kSimple)
        if (c.code == code) return &c;
    return nullptr;
}

// The frame is the reply buffer when bytes come out and the request when they go in. For kWriteM,
// with in = 2, bytes 2 and 3 come from the caller and 4 bytes are sent.
bool RunSimple(CReader& r, const SimpleCommand& c, uint8_t* b) {
    uint8_t frame[2 + 4] = {proto::kRequestLead, c.command};
    // The result is used directly, so every command in kSimple must have an entry in the command
    // table.
    const int timeoutMs = proto::FindCommand(c.command)->timeoutMs;
    bool ok;
    if (c.out > 0) {
        ok = ExchangeCode(r.Line(), r.lastError, c.command, frame, 2 + c.out, timeoutMs);
        if (ok) std::memcpy(b, frame + 2, static_cast<size_t>(c.out));
    } else {
        if (c.in > 0) std::memcpy(frame + 2, b, static_cast<size_t>(c.in));
        ok = ExchangeAck(r.Line(), r.lastError, frame, 2 + c.in, timeoutMs);
    }
    if (ok && c.clearsError) r.lastError = err::kNone;
    return ok;
}

bool ValueD(CReader& r, uint8_t* b) {
    uint8_t value[2];
    if (!ExchangeStatus(r.Line(), r.lastError, proto::kValueD, proto::kTimeoutMedium) ||
        !ReceiveData(r.Line(), r.lastError, value, sizeof value, proto::kTimeoutShort))
        return false;
    std::memcpy(b, value, sizeof value);
    return true;
}

// Splits one stream into the four pair tables and stores their length in pairCount. Code 11 later
// serves from these members, so code 10 has to run first; a failed read leaves the earlier tables
// in place.
bool PairStream(CReader& r, const uint8_t* b, int32_t& count) {
    int32_t n = 0;
    if (!r.ItemCountExchange(n)) return false;
    uint8_t stream[proto::kStreamBuffer];
    const int length = proto::ReadPairStream(r.Line(), r.lastError, Requested(b, n), stream);
    if (length < 0) return false;
    uint8_t* const tables[proto::kPairTables] = {r.pairTables[0], r.pairTables[1], r.pairTables[2],
                                                 r.pairTables[3]};
    r.pairCount = proto::ScanPairStream(stream, length, tables, CReader::kPairTableSize);
    count = r.pairCount;
    r.lastError = err::kNone;
    return true;
}

// Talks to no reader: it hands out what PairStream stored. The buffer is input and output at once,
// so the index is taken from byte 0 before pairCount bytes overwrite it.
bool PairTable(CReader& r, uint8_t* b) {
    const int index = static_cast<int8_t>(b[0]);
    if (index < 0 || index >= proto::kPairTables) {
        r.lastError = kBadPairIndex;
        return false;
    }
    r.lastError = err::kNone;
    std::memcpy(b, r.pairTables[index], static_cast<size_t>(r.pairCount));
    return true;
}

bool RawRows(CReader& r, uint8_t* b) {
    int32_t n = 0;
    if (!r.ItemCountExchange(n)) return false;
    uint8_t raster[proto::kStreamBuffer];
    if (!proto::ReadRawRows(r.Line(), r.lastError, Requested(b, n), raster)) return false;
    // The first two bytes give the size of what follows: 3 and 10 make 2 + 3 * 10 = 32 bytes to
    // copy.
    std::memcpy(b, raster, static_cast<size_t>(2 + raster[0] * raster[1]));
    r.lastError = err::kNone;
    return true;
}

// Reads the rows into the reader's work buffer, replacing what it held, and scans them from there
// into the caller's buffer.
bool RunScan(CReader& r, uint8_t* b) {
    int32_t n = 0;
    if (!r.ItemCountExchange(n) ||
        !proto::ReadRawRows(r.Line(), r.lastError, std::min<int>(proto::kRunRows, n), r.work)) {
        // A failure still writes two zero bytes, so the caller does not find old contents at the
        // head of its buffer.
        b[0] = b[1] = 0;
        return false;
    }
    proto::ScanRuns(r.work, 2 + r.work[0] * r.work[1], b);
    r.lastError = err::kNone;
    return true;
}

// The version is read on each call, and below kGateMinVersion the command is not sent at all.
bool Gated(CReader& r, uint8_t command) {
    char version[proto::kVersionTextMax] = {};
    r.ReadVersion(version);
    if (proto::VersionNumber(version) < proto::kGateMinVersion) return false;
    if (!ExchangeAck(r.Line(), r.lastError, proto::SlotOf(command).bytes, 4, proto::kTimeoutShort))
        return false;
    r.lastError = err::kNone;
    return true;
}

}  // namespace

// A code out of range returns 0 with lastError unchanged; a missing buffer sets kParameter. Both
// tests come before any exchange with the reader.
int CReader::SysCmd(int code, void* buffer) {
    if (code < kFirstCode || code > kLastCode) return 0;
    if (buffer == nullptr && !TakesNoBuffer(code)) {
        lastError = err::kParameter;
        return 0;
    }
    uint8_t* b = static_cast<uint8_t*>(buffer);
    // Here b can be null for codes 5 and 7, whose rows move no bytes.
    if (const SimpleCommand* simple = FindSimple(code)) return RunSimple(*this, *simple, b);
    int32_t value = 0;
    switch (code) {
        case kTableA:
            return TableA(*this, b);
        case kTableB:
            return TableB(*this, b);
        case kValueD:
            return ValueD(*this, b);
        case kPairTable:
            return PairTable(*this, b);
        case kTable3:
            return Table3(*this, b);
        case kRawRows:
            return RawRows(*this, b);
        case kWriteSerial:
            return WriteSerial(b);
        case kWriteUserBlock:
            return WriteUserBlock(b);
        case kReadUserBlock:
            return ReadUserBlock(b);
        case kAction05:
            return Action05();
        case kVersion:
            return ReadVersion(reinterpret_cast<char*>(b));
        case kRunScan:
            return RunScan(*this, b);
        case kRaster:
            return image.DumpRaster(b);
        case kGated60:
            return Gated(*this, proto::kGated60);
        case kGated61:
            return Gated(*this, proto::kGated61);
        case kPairStream:
            if (!PairStream(*this, b, value)) return 0;
            break;
        default:  // kItemCount
            if (!ItemCountExchange(value)) return 0;
            break;
    }
    // Codes 10 and 17 yield an integer; the caller's first 4 bytes receive it on success only.
    std::memcpy(b, &value, sizeof value);
    return 1;
}

}  // namespace quil
