/*
 * Keeps two constant lookups keyed by command code, plus the framing of the one request built from
 * a payload. The slot table is indexed directly and holds an entry for all 256 codes, while the
 * command list is searched and holds just the codes that the library sends. Getting a slot
 * therefore says nothing about whether FindCommand knows the code.
 */
#include "protocol/commands.h"

#include <cstring>

#include "protocol/identity.h"

namespace quil::proto {

namespace {
constexpr CommandSlot Plain(uint8_t code) { return CommandSlot{{kRequestLead, code, 0, 0}}; }
// A gated slot has to go out with length 4, the request length in its kCommands row; ExchangeCode
// sends two bytes and would drop both arguments.
constexpr CommandSlot kGatedSlot60{{kRequestLead, kGated60, kGateArg0, kGateArg1}};
constexpr CommandSlot kGatedSlot61{{kRequestLead, kGated61, kGateArg0, kGateArg1}};
}  // namespace

// The reference stays valid until the program ends, and a uint8_t index cannot leave the 256
// entries.
const CommandSlot& SlotOf(uint8_t code) {
    // One read-only slot per code; the table is built once.
    static const struct Table {
        CommandSlot slots[256];
        constexpr Table() : slots{} {
            // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the
            // loop.
            for (int c = 0; c < 256; ++c) slots[c] = Plain(static_cast<uint8_t>(c));
            // Must follow the loop, which would otherwise overwrite it: entry 0x60 changes here
            // from FA 60 00 00 to FA 60 5A A5.
            slots[kGated60] = kGatedSlot60;
            slots[kGated61] = kGatedSlot61;
        }
    } table;
    return table.slots[code];
}

namespace {
// Every command the library sends, in code order.
constexpr CCommand kCommands[] = {
    {kStartMotor, "start motor", 2, kPlainReply, kTimeoutLong},
    {kStopMotor, "stop motor", 2, kPlainReply, kTimeoutLong},
    {kPassSheet, "pass sheet", 2, kPlainReply, kTimeoutLong},
    {kProbe, "probe", 2, kPlainReply, kTimeoutProbeSerial},  // kTimeoutProbeUsb over USB
    {kAction05, "command 0x05", 2, kPlainReply, kTimeoutLong},
    {kFormDownload, "form download", kFormBlockSize, kWordReply, kTimeoutShort},
    {kClear, "clear", 2, kPlainReply, kTimeoutShort},
    {kStartRead, "start read", 2, kWordReply, kTimeoutStartRead},
    {kReadingState, "reading state", 2, kWordReply, kTimeoutShort},
    {kSheetData, "sheet data", 2, 0, kTimeoutLong},
    {kStopRead, "stop read", 2, kPlainReply, kTimeoutShort},
    {kRawRows, "raw rows", 3, 0, kTimeoutLong},
    {kPairStream, "pair stream", 3, 0, kTimeoutLong},
    {kTable3, "table 0x33", 2, 0, kTimeoutShort},
    {kTableA, "table 0x41", 2, 0, kTimeoutShort},
    {kTableB, "table 0x42", 2, 0, kTimeoutMedium},
    {kActionC, "action 0x43", 2, kWordReply, kTimeoutMedium},
    {kValueD, "value 0x44", 2, kWordReply + 2, kTimeoutMedium},
    {kActionE, "action 0x45", 2, kWordReply, kTimeoutMedium},
    {kValueF, "value 0x46", 2, kDwordReply, kTimeoutMedium},
    {kWriteG, "write 0x47", 6, kWordReply, kTimeoutMedium},
    {kReadSerial, "serial number", 2, kSerialReply, kTimeoutShort},
    {kTotalCounter, "total counter", 2, kDwordReply, kTimeoutShort},
    {kWriteK, "write 0x4B", 6, kWordReply, kTimeoutShort},
    {kValueL, "value 0x4C", 2, kDwordReply, kTimeoutShort},
    {kWriteM, "write 0x4D", 4, kWordReply, kTimeoutMedium},
    {kItemCount, "item count", 2, kWordReply, kTimeoutShort},
    {kWriteSerial, "write serial number", 2 + kSerialSize, kWordReply, kTimeoutShort},
    {kWriteUserBlock, "write user block", kUserBlockRequest, kWordReply, kTimeoutMedium},
    {kReadUserBlock, "read user block", 2, kUserBlockReply, kTimeoutShort},
    {kWriteS, "write 0x53", 6, kWordReply, kTimeoutShort},
    {kVersion, "firmware version", 2, kWordReply, kTimeoutShort},
    {kGated60, "gated 0x60", 4, kWordReply, kTimeoutShort},
    {kGated61, "gated 0x61", 4, kWordReply, kTimeoutShort},
};
}  // namespace

const CCommand* FindCommand(uint8_t code) {
    // Bound by reference, so the address returned is that of the static row and not of a loop
    // copy.
    for (const CCommand& c : kCommands)
        if (c.code == code) return &c;
    return nullptr;
}

// Never returns null, so the result can be printed unchecked: 0x26 gives "sheet data", 0x28 has no
// row and gives "unknown".
const char* CommandName(uint8_t code) {
    const CCommand* command = FindCommand(code);
    return command != nullptr ? command->name : "unknown";
}

// Neither pointer is checked: `payload` must hold 25 bytes, and `out` needs room for 29 and must
// not overlap it.
int FrameFormDownload(const uint8_t* payload, uint8_t* out) {
    std::memcpy(out, kFormDownloadHead, sizeof kFormDownloadHead);
    // The payload starts at offset 4, behind FA 21 19 00; 0x19 is its length of 25, low byte
    // first.
    std::memcpy(out + sizeof kFormDownloadHead, payload, kFormPayloadSize);
    return kFormBlockSize;
}

}  // namespace quil::proto
