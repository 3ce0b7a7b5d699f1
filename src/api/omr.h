// The command-string interface: OmrS, OmrG, OmrVer.
#pragma once

#include <cstdint>

#include "api/reader.h"

namespace quil {

constexpr int kReplyBufferSize = 2048;

// The two globals beside the reader object: the connected handle of the last search and the
// reply buffer of the command-string interface.
struct COmrState {
    int32_t connectedHandle = 0;
    char reply[kReplyBufferSize] = {};
};

int OmrCommand(CReader& reader, COmrState& state, char* command);
int OmrFetch(CReader& reader, COmrState& state, char* buffer);
int OmrVersion(CReader& reader, COmrState& state, char* buffer);

// Sets the connected handle of the library's single state to 0; called when the library is
// attached to a process. Not exported.
void ResetConnectedHandle();

}  // namespace quil
