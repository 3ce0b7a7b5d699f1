// What the reader search sets on the ports it tries and on the port it keeps.
#pragma once

#include <cstdint>
#include <cstring>

namespace quil {

// Line settings of every serial candidate.
constexpr const char* kSearchSettings = "115200,n,8,1";
// Queue sizes after a serial connection.
constexpr int32_t kSerialQueueSize = 8192;
// Transfer sizes after a USB connection: the device keeps its own.
constexpr int32_t kUsbTransferSize = 0;

// The serial candidates the last search could not open, each with the operating system's
// reason (CCom::OsError), so that a program can say why without trying them again. The first
// kMax are kept.
struct CRefusedPorts {
    static constexpr int kMax = 32;
    static constexpr int kNameSize = 256;
    struct CRefused {
        char name[kNameSize];
        int osError;
    };
    int count = 0;
    CRefused ports[kMax];
    // The reason recorded for `name`; 0 when it was not refused.
    int ReasonOf(const char* name) const {
        for (int i = 0; i < count; ++i)
            if (std::strncmp(ports[i].name, name, kNameSize) == 0) return ports[i].osError;
        return 0;
    }
};

}  // namespace quil
