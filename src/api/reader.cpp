#include "api/reader.h"

#include <cstring>

#include "base/error_codes.h"
#include "protocol/commands.h"
#include "protocol/exchange.h"

namespace quil {

CReader::CReader() {
    // The host's locale is the host's: nothing here reads numbers or text through it, so the
    // library leaves the process-wide locale as it found it.
    std::memset(work, 0, sizeof work);
    lastError = 0;
    port = nullptr;
    portHandle = 0;
    std::memset(pairTables, 0, sizeof pairTables);
    pairCount = 0;
    itemCount = 0;
    sheetCurrent = false;
}

CReader::~CReader() {
    if (port != nullptr && ClearExchange()) formSet.Clear();
    // Members are destroyed in reverse order: image, form set, USB port, serial port.
}

bool CReader::ClosePort(int32_t h) {
    if (port == nullptr || h != portHandle) return false;
    if (!port->Close(h)) return false;
    port = nullptr;
    portHandle = 0;
    ForgetLine(lineState);
    lastError = err::kCommunication;
    return true;
}

namespace {
// A command whose reply is just FB and its code, waited for as the command table says.
bool Plain(CLine line, int32_t& error, uint8_t code) {
    uint8_t reply[proto::kPlainReply];
    return ExchangeCode(line, error, code, reply, sizeof reply,
                        proto::FindCommand(code)->timeoutMs);
}
}  // namespace

void CReader::StartMotor() { Plain(Line(), lastError, proto::kStartMotor); }
void CReader::StopMotor() { Plain(Line(), lastError, proto::kStopMotor); }
bool CReader::PassSheet() { return Plain(Line(), lastError, proto::kPassSheet); }
bool CReader::Action05() { return Plain(Line(), lastError, proto::kAction05); }

int32_t CReader::ReadingState() {
    uint8_t reply[proto::kWordReply];
    if (!ExchangeCode(Line(), lastError, proto::kReadingState, reply, sizeof reply,
                      proto::kTimeoutShort))
        return -1;
    return Le16(reply + 2);
}

void CReader::StopRead() { StopReadSequence(Line(), lastError); }

bool CReader::ClearExchange() {
    if (port == nullptr) return false;  // nothing sent, error code unchanged
    return Plain(Line(), lastError, proto::kClear);
}

void CReader::Clear() {
    sheetCurrent = false;
    if (ClearExchange()) formSet.Clear();
}

bool CReader::ItemCountExchange(int32_t& n) {
    uint8_t reply[proto::kWordReply];
    if (!ExchangeCode(Line(), lastError, proto::kItemCount, reply, sizeof reply,
                      proto::kTimeoutShort))
        return false;
    itemCount = Le16(reply + 2);
    n = itemCount;
    return true;
}

}  // namespace quil
