// System commands: placeholder until the service commands land.
#include "api/reader.h"
#include "protocol/error_codes.h"

namespace quil {

int CReader::SysCmd(int code, void*) {
    if (code < 3 || code > 27) return 0;
    lastError = err::kCommunication;
    return 0;
}

}  // namespace quil
