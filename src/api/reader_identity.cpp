// Reader identity: placeholder until the identity exchanges land.
#include "api/reader.h"
#include "protocol/error_codes.h"

namespace quil {

int CReader::ReadSerial(char*) {
    lastError = err::kCommunication;
    return -1;
}
bool CReader::WriteSerial(const uint8_t*) {
    lastError = err::kCommunication;
    return false;
}
bool CReader::WriteUserBlock(const uint8_t*) {
    lastError = err::kCommunication;
    return false;
}
bool CReader::ReadUserBlock(uint8_t*) {
    lastError = err::kCommunication;
    return false;
}
bool CReader::ReadVersion(char*) {
    lastError = err::kCommunication;
    return false;
}
int32_t CReader::ReadTotal() {
    lastError = err::kCommunication;
    return 0;
}

}  // namespace quil
