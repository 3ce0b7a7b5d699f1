// What the reader search sets on the ports it tries and on the port it keeps.
#pragma once

#include <cstdint>

namespace quil {

// Line settings of every serial candidate.
constexpr const char* kSearchSettings = "115200,n,8,1";
// Queue sizes after a serial connection.
constexpr int32_t kSerialQueueSize = 8192;
// Transfer sizes after a USB connection: the device keeps its own.
constexpr int32_t kUsbTransferSize = 0;

}  // namespace quil
