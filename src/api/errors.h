// Error messages in both languages, and the device name.
#pragma once

#include <cstdint>

namespace quil {

constexpr int kMessageBufferSize = 40;  // holds every message with its zero
constexpr int kDeviceNumber = 2005;
constexpr int kDeviceNameLength = 16;
extern const char kDeviceName[];  // GBK, kDeviceNameLength bytes and a zero

// Copies the text of `code` with its zero and returns its length; for a code without a text
// writes the unknown-code prefix and the number, and returns -1. A null buffer gets nothing
// and the result is -1.
int ErrorMessageChinese(int32_t code, char* buffer);
int ErrorMessageEnglish(int32_t code, char* buffer);

}  // namespace quil
