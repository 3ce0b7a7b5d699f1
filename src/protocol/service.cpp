/*
 * Runs the raw-rows and pair-stream exchanges and scans their replies. ReadRawRows delivers a
 * raster in the layout ScanRuns takes, and ReadPairStream delivers the stream and byte count
 * ScanPairStream takes. The scans work on caller buffers alone, while the exchanges pass status
 * and failure through error and mark the line unsettled when unread bytes may follow.
 */
#include "protocol/service.h"

#include <algorithm>
#include <cstring>

#include "base/error_codes.h"
#include "protocol/exchange.h"

namespace quil::proto {

namespace {
bool IsPairValue(uint8_t b) { return b >= kPairValueLow && b <= kPairValueHigh; }

void ReverseEntries(uint8_t* const tables[kPairTables], int k) {
    for (int t = 0; t < kPairTables; ++t) std::reverse(tables[t], tables[t] + k);
}

// Finds the row's record, scanning from its end. False when no run qualifies.
bool ScanRow(const uint8_t* row, int length, uint8_t& start, uint8_t& end) {
    int run = 0;
    int first = 0;
    int last = 0;
    // Positions count from 1 and the walk goes down, so first is the run's highest position and
    // last its lowest. With positions 5 to 16 above the level, first is 16, last becomes 7 at the
    // tenth byte and ends at 5.
    for (int p = length; p >= 1; --p) {
        if (row[p - 1] > kRunLevel) {
            if (++run == 1) first = p;
            if (run >= kRunMinLength) last = p;
        } else if (run >= kRunMinLength) {
            // The qualifying run nearest the row's end wins; shorter runs before it are dropped by
            // the reset below.
            break;
        } else {
            run = first = last = 0;
        }
    }
    if (run < kRunMinLength) return false;
    start = static_cast<uint8_t>(first);
    end = static_cast<uint8_t>(last);
    return true;
}

}  // namespace

int ScanPairStream(const uint8_t* stream, int length, uint8_t* const tables[kPairTables],
                   int capacity) {
    // The minimum keeps the phase count inside streams shorter than 50 bytes.
    const int scanStart = std::min(length, kPairScanStart);
    bool second = false;
    for (int i = kPairHead; i < scanStart; ++i)
        if (IsPairValue(stream[i])) second = !second;
    // An odd count before the scan leaves entry 0 without a first value: it reads 0 (never a
    // value) with tag 0 rather than whatever an earlier stream left there.
    if (second && capacity > 0) tables[0][0] = tables[1][0] = 0;
    uint8_t tag = kPairNoTag;
    int k = 0;
    // A tag holds for the values after it until another tag comes. From offset 50, the bytes 1,
    // 10, 20, 2, 30, 40 give the pairs 10/20 with tag 1 and 30/40 with tag 2; after the reversal
    // 30/40 is entry 0.
    for (int i = kPairScanStart; i < length && k < capacity; ++i) {
        const uint8_t b = stream[i];
        if (!IsPairValue(b)) {
            tag = b;
        } else if (!second) {
            tables[0][k] = b;
            tables[1][k] = tag;
            second = true;
        } else {
            tables[2][k] = b;
            tables[3][k] = tag;
            ++k;
            second = false;
        }
    }
    // Only the k completed entries are reversed; a first value still waiting for its partner is
    // not counted.
    ReverseEntries(tables, k);
    return k;
}

int ScanRuns(const uint8_t* raster, int length, uint8_t* out) {
    const int rows = static_cast<int8_t>(raster[0]);
    const int rowLength = static_cast<int8_t>(raster[1]);
    // Size bytes of 0x80 and above turn negative and fail this test, as does a raster cut short.
    // The result is then the 3 head bytes with no records.
    const bool whole = rows > 0 && rowLength > 0 && 2 + rows * rowLength <= length;
    int records = 0;
    uint8_t largest = 0;
    for (int j = 1; whole && j <= rows && records < kRunRows; ++j) {
        uint8_t start = 0;
        uint8_t end = 0;
        // Row j counts from the last row: with 3 rows of 20 bytes, j = 1 starts at offset 2 + 2 *
        // 20 = 42.
        if (!ScanRow(raster + 2 + (rows - j) * rowLength, rowLength, start, end)) continue;
        uint8_t* record = out + 3 + 3 * records++;
        record[0] = static_cast<uint8_t>(j);
        record[1] = end;
        record[2] = start;
        largest = std::max(largest, start);
    }
    out[0] = raster[0];
    out[1] = largest;
    out[2] = static_cast<uint8_t>(records);
    return 3 + 3 * records;
}

bool ReadRawRows(CLine line, int32_t& error, int requested, uint8_t* out) {
    const uint8_t request[3] = {kRequestLead, kRawRows, static_cast<uint8_t>(requested)};
    uint8_t head[kRawRowsHead];
    if (!SendRequest(line, error, request, sizeof request) ||
        !ReceiveReply(line, error, kRawRows, head, sizeof head, kTimeoutLong))
        return false;
    error = Le16(head + 4);
    TraceOutcome(error);
    if (error != 0) return false;
    // The sizes are unsigned here, so the product can reach 255 * 255 = 65025 and must be checked
    // before anything is received into out.
    const int size = head[2] * head[3];
    if (size > kRawRowsMaxData) {
        Unsettle(line, kTimeoutLong, size);
        return Fail(error);
    }
    if (size > 0 && !ReceiveData(line, error, out + 2, size, kTimeoutLong)) return false;
    out[0] = head[2];
    out[1] = head[3];
    return true;
}

int ReadPairStream(CLine line, int32_t& error, int requested, uint8_t* stream) {
    const uint8_t request[3] = {kRequestLead, kPairStream, static_cast<uint8_t>(requested)};
    if (!SendRequest(line, error, request, sizeof request)) return -1;
    // Clearing the whole buffer also makes status bytes missing from a short head read as 0, which
    // is success.
    std::memset(stream, 0, kStreamBuffer);
    // A short head is no failure by itself: its missing bytes read as zero.
    const int head = std::max(Receive(line, stream, kPairHead, kTimeoutLong), 0);
    if (stream[0] != kReplyLead || stream[1] != kPairStream) {
        Unsettle(line, kTimeoutLong, kStreamBuffer);
        Fail(error);
        return -1;
    }
    error = Le16(stream + 2);
    TraceOutcome(error);
    if (error != 0) return -1;
    // The rest continues right after the bytes received so far, so a short head leaves no gap. A
    // failed second read counts as no bytes and the head alone is returned.
    const int rest = Receive(line, stream + head, kStreamBuffer - head, kTimeoutPairRest);
    return head + std::max(rest, 0);
}

}  // namespace quil::proto
