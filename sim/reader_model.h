// The reader's side of the protocol: a byte-stream state machine that takes the bytes the
// library writes, one at a time as the line delivers them, and answers with the reader's
// replies. It holds the reader's state (motor, form block, identity, service tables) and a deck
// of sheets that 0x24 and 0x26 hand out.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/raster.h"

namespace quil::sim {

// One sheet in the feeder.
struct DeckSheet {
    int status = 0;  // non-zero: 0x24 reports it and the sheet leaves the feeder unread
    Raster block1;
    Raster block2;
    std::vector<Fault> faults;  // fire on this sheet's replies (code kAnyCode: its 0x26 frame)
    std::string label;          // for traces and messages: the deck line it came from
};

// Request length of a command code, lead and code included; 0 for a code the reader ignores.
int RequestLength(uint8_t code);
// A short name of the command for traces ("start read", "sheet data", ...).
const char* CommandName(uint8_t code);

constexpr int kDefaultItemCount = 48;
constexpr int kRequestGapMs = 250;  // a request whose bytes pause longer than this is dropped
constexpr int kSerialReplyText = 16;

class VirtualReader {
  public:
    VirtualReader();

    // Takes one byte from the line at time nowMs (any monotonic clock). Returns true and fills
    // `reply` when the byte completed a request that the reader answers (the reply may be
    // empty when a fault swallowed it).
    bool Feed(uint8_t byte, int64_t nowMs, Reply& reply);
    // Convenience for tests: feeds the bytes at one instant and gathers the reply bytes.
    std::vector<uint8_t> FeedAll(const std::vector<uint8_t>& bytes, int64_t nowMs = 0);

    // The deck.
    void AddSheet(const DeckSheet& sheet);
    int SheetsLeft() const;

    // Faults on command replies.
    void AddFault(const Fault& fault);
    void ClearFaults();
    void SetSeed(uint32_t seed);

    // Identity.
    void SetSerialText(const std::string& text);  // stored as-is, at most 16 bytes
    std::array<uint8_t, kSerialReplyText> Serial() const;
    void SetUserBlock(const std::vector<uint8_t>& bytes);  // 128 bytes, shorter is zero-padded
    std::vector<uint8_t> UserBlock() const;
    uint16_t UserBlockCheck() const;  // the check value of the last block write
    void SetFirmware(uint8_t major, uint8_t minor);
    void SetTotal(uint32_t total);
    uint32_t Total() const;

    // State the library drives.
    bool MotorOn() const;
    bool HasFormBlock() const;
    std::vector<uint8_t> FormBlock() const;  // the last acknowledged 29 bytes, empty when none
    void SetReadingState(uint16_t value);
    void SetItemCount(uint16_t n);
    uint16_t ItemCount() const;
    int GatedActions(uint8_t code) const;  // how often 0x60 or 0x61 was accepted
    int Actions(uint8_t code) const;       // how often 0x05, 'C' or 'E' was done

    // Service tables and values. Tables shorter than the item count asks for are padded with
    // zeros in the reply, longer ones are cut.
    void SetTable(char name, const std::vector<uint8_t>& bytes);  // 'A', 'B' or '3'
    uint32_t Value32(char name) const;
    uint16_t ValueM() const;
    void SetPairStream(const std::vector<uint8_t>& bytes);
    void SetRawRows(const Raster& rows);  // rows and columns at most 255 each
    // The status word that 0x29, 0x32, 0x42 or 0x44 reports; non-zero sends no data after it.
    void SetCommandStatus(uint8_t code, uint16_t status);

  private:
    using Bytes = std::vector<uint8_t>;
    struct Command;
    // The entry of the command table for this code; null for a code the reader ignores.
    static const Command* FindCommand(uint8_t code);
    friend int RequestLength(uint8_t code);
    friend const char* CommandName(uint8_t code);

    // Runs the table's handler of a complete request.
    void Dispatch(const Bytes& req, Reply& reply);
    // The handlers that do more than one thing.
    void PassSheet(Reply& reply);
    void TakeFormBlock(const Bytes& req, Reply& reply);
    void ClearForm(Reply& reply);
    void ReplyRawRows(const Bytes& req, Reply& reply);
    void ReplyValueD(Reply& reply);
    void ReplySerial(Reply& reply);
    void TakeSerial(const Bytes& req, Reply& reply);
    void TakeUserBlock(const Bytes& req, Reply& reply);
    void ReplyUserBlock(Reply& reply);
    void ReplyVersion(Reply& reply);
    void TakeGated(const Bytes& req, Reply& reply);
    void ReplySheet(const Bytes& req, Reply& reply);
    void ReplyStatus(Reply& reply);
    std::vector<uint8_t> TableReply(uint8_t code, const std::vector<uint8_t>& table,
                                    std::size_t size, bool status) const;
    void ApplySheetFaults(Reply& reply);

    mutable std::mutex lock;
    std::vector<uint8_t> pending;
    int wanted = 0;
    int64_t lastByteMs = 0;

    std::deque<DeckSheet> deck;
    bool frameReady = false;  // 0x24 said 0 for the front sheet
    FaultPlan faults;
    std::mt19937 rng;

    bool motorOn = false;
    std::vector<uint8_t> formBlock;
    uint16_t readingState = 0;
    uint16_t itemCount = kDefaultItemCount;
    std::array<uint8_t, kSerialReplyText> serial{};
    std::vector<uint8_t> userBlock;
    uint16_t userBlockCheck = 0;
    uint8_t firmwareMajor = 2;
    uint8_t firmwareMinor = 1;
    uint32_t total = 0;
    std::vector<uint8_t> tableA, tableB, table3;
    uint16_t valueD = 0x1234;
    uint16_t valueM = 0;
    uint32_t valueF = 0x00C0FFEE, valueG = 0, valueK = 0, valueL = 0x0001E240, valueS = 0;
    std::vector<uint8_t> pairStream;
    Raster rawRows;
    std::array<uint16_t, 256> commandStatus{};
    int gated60 = 0, gated61 = 0, action05 = 0, actionC = 0, actionE = 0;
};

}  // namespace quil::sim
