// Service exchanges behind the system commands, and the byte-level scans of their replies:
// the pair stream and the run scan of a raw-rows raster.
#pragma once

#include <cstdint>

#include "protocol/commands.h"
#include "protocol/line.h"

namespace quil::proto {

constexpr int kStreamBuffer = 8192;   // pair stream and raw rows, head included
constexpr int kPairHead = 4;          // FB 32 and the status
constexpr int kPairScanStart = 50;    // offsets 4..49 only set the phase
constexpr uint8_t kPairValueLow = 6;  // values are 6..239, every other byte is a tag
constexpr uint8_t kPairValueHigh = 239;
constexpr uint8_t kPairNoTag = 0xFF;  // the current tag before the first tag
constexpr int kPairTables = 4;        // first value, first tag, second value, second tag

constexpr int kRawRowsMaxData = kStreamBuffer - kRawRowsHead;  // 8186
constexpr int kRunRows = 46;       // rows asked for by the run scan, and its most records
constexpr int kRunMinLength = 10;  // a qualifying run holds at least 10 bytes above 5
constexpr uint8_t kRunLevel = 5;
constexpr int kRunScanMaxBytes = 3 + 3 * kRunRows;

// Replies of the tables 'A', 'B' and '3' are received into 128 bytes, which bounds N.
constexpr int kTableReply = 128;
constexpr int kTableAMaxItems = (kTableReply - 6) / 2;  // 2N + 6 bytes: 61
constexpr int kTableBMaxItems = (kTableReply - 4) / 2;  // 2N + 4 bytes behind the head: 62
constexpr int kTable3MaxItems = kTableReply - 4;        // N + 4 bytes: 124

// Commands 0x60 and 0x61 need firmware 2.0 or later.
constexpr double kGateMinVersion = 1.999999;

// Scans a pair stream of `length` bytes (head included) into the four tables of `capacity`
// entries each, then reverses the completed entries so the last pair received is entry 0.
// Returns the number of completed pairs.
int ScanPairStream(const uint8_t* stream, int length, uint8_t* const tables[kPairTables],
                   int capacity);

// Run scan of a raw-rows raster (byte 0 rows, byte 1 row length, both signed 8-bit, then the
// rows) of `length` bytes. Writes r, the largest start, the record count K and K records
// (row from the last, lowest position, highest position): 3 + 3K bytes, K at most kRunRows.
// Returns the byte count written.
int ScanRuns(const uint8_t* raster, int length, uint8_t* out);

// Raw rows (0x29): asks for `requested` rows (low 8 bits), reads the head within 2000 ms and
// r x L data bytes within 2000 ms. Writes r, L and the data to out (at most
// 2 + kRawRowsMaxData bytes). A non-zero status becomes the error and fails; a raster larger
// than kRawRowsMaxData is refused with error 8 before its data are read.
bool ReadRawRows(CLine line, int32_t& error, int requested, uint8_t* out);

// Pair stream (0x32): asks for `requested` values (low 8 bits) and receives the head and the
// rest of the stream into `stream` (kStreamBuffer bytes). Returns the byte count T, or -1
// (error 8, or the non-zero status as the error).
int ReadPairStream(CLine line, int32_t& error, int requested, uint8_t* stream);

}  // namespace quil::proto
