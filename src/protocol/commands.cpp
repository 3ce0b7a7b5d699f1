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

int FrameFormDownload(const uint8_t* payload, uint8_t* out) {
    std::memcpy(out, kFormDownloadHead, sizeof kFormDownloadHead);
    std::memcpy(out + sizeof kFormDownloadHead, payload, kFormPayloadSize);
    return kFormBlockSize;
}

}  // namespace quil::proto
