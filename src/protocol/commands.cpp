#include "protocol/commands.h"

#include <cstring>

namespace quil::proto {

namespace {
constexpr CommandSlot Plain(uint8_t code) { return CommandSlot{{kRequestLead, code, 0, 0}}; }
constexpr CommandSlot kGatedSlot60{{kRequestLead, kGated60, kGateArg0, kGateArg1}};
constexpr CommandSlot kGatedSlot61{{kRequestLead, kGated61, kGateArg0, kGateArg1}};
}  // namespace

const CommandSlot& SlotOf(uint8_t code) {
    // One read-only slot per code; the table is built once.
    static const struct Table {
        CommandSlot slots[256];
        constexpr Table() : slots{} {
            for (int c = 0; c < 256; ++c) slots[c] = Plain(static_cast<uint8_t>(c));
            slots[kGated60] = kGatedSlot60;
            slots[kGated61] = kGatedSlot61;
        }
    } table;
    return table.slots[code];
}

const char* CommandName(uint8_t code) {
    switch (code) {
        case kStartMotor:
            return "start motor";
        case kStopMotor:
            return "stop motor";
        case kPassSheet:
            return "pass sheet";
        case kProbe:
            return "probe";
        case kAction05:
            return "command 0x05";
        case kFormDownload:
            return "form download";
        case kClear:
            return "clear";
        case kStartRead:
            return "start read";
        case kReadingState:
            return "reading state";
        case kSheetData:
            return "sheet data";
        case kStopRead:
            return "stop read";
        case kRawRows:
            return "raw rows";
        case kPairStream:
            return "pair stream";
        case kTable3:
            return "table 0x33";
        case kTableA:
            return "table 0x41";
        case kTableB:
            return "table 0x42";
        case kActionC:
            return "action 0x43";
        case kValueD:
            return "value 0x44";
        case kActionE:
            return "action 0x45";
        case kValueF:
            return "value 0x46";
        case kWriteG:
            return "write 0x47";
        case kReadSerial:
            return "serial number";
        case kTotalCounter:
            return "total counter";
        case kWriteK:
            return "write 0x4B";
        case kValueL:
            return "value 0x4C";
        case kWriteM:
            return "write 0x4D";
        case kItemCount:
            return "item count";
        case kWriteSerial:
            return "write serial number";
        case kWriteUserBlock:
            return "write user block";
        case kReadUserBlock:
            return "read user block";
        case kWriteS:
            return "write 0x53";
        case kVersion:
            return "firmware version";
        case kGated60:
            return "gated 0x60";
        case kGated61:
            return "gated 0x61";
        default:
            return "unknown";
    }
}

int FrameFormDownload(const uint8_t* payload, uint8_t* out) {
    std::memcpy(out, kFormDownloadHead, sizeof kFormDownloadHead);
    std::memcpy(out + sizeof kFormDownloadHead, payload, kFormPayloadSize);
    return kFormBlockSize;
}

}  // namespace quil::proto
