#include "protocol/exchange.h"

#include <cstring>

#include "protocol/commands.h"
#include "protocol/error_codes.h"

namespace quil {

namespace {
bool Fail(int32_t& error) {
    error = err::kCommunication;
    return false;
}
}  // namespace

bool SendRequest(CPort* port, int32_t& error, const uint8_t* request, int length, bool purge) {
    if (port == nullptr) return Fail(error);
    if (purge) port->Purge();
    if (port->Write(request, length) != length) return Fail(error);
    return true;
}

bool ReceiveData(CPort* port, int32_t& error, uint8_t* data, int length, int timeoutMs) {
    if (port == nullptr) return Fail(error);
    std::memset(data, 0, static_cast<size_t>(length));
    if (port->Read(data, length, timeoutMs) != length) return Fail(error);
    return true;
}

bool ReceiveReply(CPort* port, int32_t& error, uint8_t code, uint8_t* reply, int length,
                  int timeoutMs) {
    if (!ReceiveData(port, error, reply, length, timeoutMs)) return false;
    if (reply[0] != proto::kReplyLead || reply[1] != code) return Fail(error);
    return true;
}

bool Exchange(CPort* port, int32_t& error, const uint8_t* request, int requestLength,
              uint8_t* reply, int replyLength, int timeoutMs) {
    return SendRequest(port, error, request, requestLength) &&
           ReceiveReply(port, error, request[1], reply, replyLength, timeoutMs);
}

bool ExchangeCode(CPort* port, int32_t& error, uint8_t code, uint8_t* reply, int replyLength,
                  int timeoutMs) {
    return Exchange(port, error, proto::SlotOf(code).bytes, 2, reply, replyLength, timeoutMs);
}

bool ExchangeAck(CPort* port, int32_t& error, const uint8_t* request, int requestLength,
                 int timeoutMs) {
    uint8_t reply[proto::kWordReply];
    if (!Exchange(port, error, request, requestLength, reply, sizeof reply, timeoutMs))
        return false;
    if (Le16(reply + 2) != 1) return Fail(error);
    return true;
}

bool ExchangeStatus(CPort* port, int32_t& error, uint8_t code, int timeoutMs) {
    uint8_t reply[proto::kWordReply];
    if (!ExchangeCode(port, error, code, reply, sizeof reply, timeoutMs)) return false;
    error = Le16(reply + 2);
    return error == 0;
}

}  // namespace quil
