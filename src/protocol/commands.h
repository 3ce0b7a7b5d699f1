// The reader's request/reply protocol: frame bytes, command codes, reply lengths, time-outs.
// Every number that the reader fixes is named here once.
#pragma once

#include <cstdint>

namespace quil::proto {

constexpr uint8_t kRequestLead = 0xFA;
constexpr uint8_t kReplyLead = 0xFB;

// Command codes (the character in the comment where the code is one). The reader's meaning of
// 0x05, of the tables, values, writes and actions from 0x33 to 0x53 and of 0x60 and 0x61 is
// not known: the library only moves their bytes, and each is named after its code or its code
// letter.
constexpr uint8_t kStartMotor = 0x01;
constexpr uint8_t kStopMotor = 0x02;
constexpr uint8_t kPassSheet = 0x03;
constexpr uint8_t kProbe = 0x04;
constexpr uint8_t kAction05 = 0x05;      // meaning not known; named after its code
constexpr uint8_t kFormDownload = 0x21;  // '!'
constexpr uint8_t kClear = 0x23;         // '#'
constexpr uint8_t kStartRead = 0x24;     // '$'
constexpr uint8_t kReadingState = 0x25;  // '%'
constexpr uint8_t kSheetData = 0x26;     // '&'
constexpr uint8_t kStopRead = 0x27;
constexpr uint8_t kRawRows = 0x29;     // ')'
constexpr uint8_t kPairStream = 0x32;  // '2'
constexpr uint8_t kTable3 = 0x33;      // '3'
constexpr uint8_t kTableA = 0x41;
constexpr uint8_t kTableB = 0x42;
constexpr uint8_t kActionC = 0x43;
constexpr uint8_t kValueD = 0x44;
constexpr uint8_t kActionE = 0x45;
constexpr uint8_t kValueF = 0x46;
constexpr uint8_t kWriteG = 0x47;
constexpr uint8_t kReadSerial = 0x48;
constexpr uint8_t kTotalCounter = 0x4A;
constexpr uint8_t kWriteK = 0x4B;
constexpr uint8_t kValueL = 0x4C;
constexpr uint8_t kWriteM = 0x4D;
constexpr uint8_t kItemCount = 0x4E;
constexpr uint8_t kWriteSerial = 0x4F;
constexpr uint8_t kWriteUserBlock = 0x51;
constexpr uint8_t kReadUserBlock = 0x52;
constexpr uint8_t kWriteS = 0x53;
constexpr uint8_t kVersion = 0x54;
constexpr uint8_t kGated60 = 0x60;  // sent behind the firmware version gate; meaning not known
constexpr uint8_t kGated61 = 0x61;

// The two fixed argument bytes that follow 0x60 and 0x61; the reader expects exactly these.
constexpr uint8_t kGateArg0 = 0x5A;
constexpr uint8_t kGateArg1 = 0xA5;

// Read time-outs in milliseconds.
constexpr int kTimeoutShort = 333;
constexpr int kTimeoutMedium = 1000;
constexpr int kTimeoutLong = 2000;
constexpr int kTimeoutStartRead = 3000;
constexpr int kTimeoutProbeSerial = 50;
constexpr int kTimeoutProbeUsb = 1000;
constexpr int kTimeoutPairRest = 820;
constexpr int kStartReadPauseMs = 10;

// The line: 115200 baud, ten bits a byte (start, eight data, stop).
constexpr int kLineBaud = 115200;
constexpr int kBitsPerByte = 10;
// Milliseconds that `bytes` take on the line, rounded up.
constexpr int LineTimeMs(int bytes) {
    return static_cast<int>((static_cast<long long>(bytes) * kBitsPerByte * 1000 + kLineBaud - 1) /
                            kLineBaud);
}

// Reply lengths of the fixed-length replies.
constexpr int kPlainReply = 2;   // FB code
constexpr int kWordReply = 4;    // FB code, 16-bit word (status, acknowledgement or value)
constexpr int kDwordReply = 6;   // FB code, 32-bit value
constexpr int kSheetHead = 10;   // FB 26 and eight head bytes
constexpr int kRawRowsHead = 6;  // FB 29 rows length status
constexpr int kSerialReply = 20;
constexpr int kUserBlockReply = 130;
constexpr int kUserBlockSize = 128;
constexpr int kSerialSize = 8;
constexpr int kFormPayloadSize = 25;
constexpr int kFormBlockSize = 4 + kFormPayloadSize;
// The head of the form download request: lead, command, the 16-bit length of the payload.
constexpr uint8_t kFormDownloadHead[4] = {kRequestLead, kFormDownload, kFormPayloadSize, 0x00};

// Byte scrambler numbers (pass count and seed) for the 8-byte serial and the 128-byte block.
constexpr uint8_t kScrambleSerial = 0x5B;
constexpr uint8_t kScrambleBlock = 0x3D;

// A constant request slot: FA, code, 0, 0. Only the first two bytes are sent, except for the
// gated commands 0x60 and 0x61, whose slot carries their two fixed argument bytes.
struct CommandSlot {
    uint8_t bytes[4];
};
const CommandSlot& SlotOf(uint8_t code);

// One command of the reader as both sides of the line know it: its code, its name in traces,
// the length of its request (lead and code included) and of its reply (0 when the reply's
// length depends on what it carries), and the time-out of its reply in milliseconds (of its
// status, for a reply that comes in parts).
struct CCommand {
    uint8_t code;
    const char* name;
    int requestLength;
    int replyLength;
    int timeoutMs;
};

// The command of `code`; null for a code the library never sends.
const CCommand* FindCommand(uint8_t code);

// What a command is for, in a few words ("start read"); "unknown" for a code not sent.
const char* CommandName(uint8_t code);

// The whole form download request: the head, then the 25 payload bytes. Writes
// kFormBlockSize bytes to `out` and returns their count.
int FrameFormDownload(const uint8_t* payload, uint8_t* out);

}  // namespace quil::proto
