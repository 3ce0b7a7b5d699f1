// The command-string interface: placeholder until it lands. Without a reader every call
// behaves as "no reader found".
#include "api/omr.h"

#include <cstring>

namespace quil {

namespace {
bool Connect(CReader& reader, COmrState& state) {
    if (state.connectedHandle == 0) state.connectedHandle = reader.Search();
    return state.connectedHandle != 0;
}
}  // namespace

int OmrCommand(CReader& reader, COmrState& state, char*) {
    if (!Connect(reader, state)) {
        std::strcpy(state.reply, "08");
        return -1;
    }
    return -1;
}
int OmrFetch(CReader& reader, COmrState& state, char*) {
    return Connect(reader, state) ? -1 : -1;
}
int OmrVersion(CReader& reader, COmrState& state, char*) {
    return Connect(reader, state) ? -1 : -1;
}

}  // namespace quil
