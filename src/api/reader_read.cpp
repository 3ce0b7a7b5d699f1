// The read transaction and the result text: placeholder until the recognition room lands.
#include "api/reader.h"
#include "protocol/error_codes.h"

namespace quil {

bool CReader::ReadSheet() {
    lastError = err::kCommunication;
    return false;
}
int CReader::GetResult(char*, int) { return -1; }

}  // namespace quil
