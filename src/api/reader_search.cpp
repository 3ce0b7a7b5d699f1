// The reader search: placeholder until serial candidates and USB are searched.
#include "api/reader.h"

namespace quil {

int32_t CReader::Search() {
    if (port != nullptr && portHandle != 0) port->Close(portHandle);
    port = nullptr;
    portHandle = 0;
    return 0;
}

}  // namespace quil
