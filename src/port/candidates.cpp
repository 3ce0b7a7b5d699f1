// Serial candidates: the names given in QUIL_SERIAL_PORTS, or the platform's.
#include "port/candidates.h"

#include <cstdlib>
#include <cstring>

#include "port/com.h"

namespace quil {

namespace {

// Empty names are dropped, so with ':' as separator "a::b" gives a and b. Skipped names do not use
// up the limit, which counts accepted names.
void SplitNames(const char* list, std::vector<std::string>& out) {
    const char* p = list;
    while (*p != '\0' && static_cast<int>(out.size()) < kMaxSerialCandidates) {
        const char* end = std::strchr(p, kSerialPortsSeparator);
        size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        if (length > 0 && length < static_cast<size_t>(CCom::kMaxNameLength))
            out.emplace_back(p, length);
        // Now at a separator or the terminator; only a separator is stepped over, so the loop
        // still sees the end.
        p += length;
        if (*p == kSerialPortsSeparator) ++p;
    }
}

}  // namespace

void SerialCandidates(std::vector<std::string>& out) {
    out.clear();
    const char* list = std::getenv(kSerialPortsVariable);
    if (list != nullptr) {
        SplitNames(list, out);
        return;
    }
    PlatformSerialCandidates(out);
    // SplitNames stops at the limit by itself; the platform's list is cut here.
    if (static_cast<int>(out.size()) > kMaxSerialCandidates) out.resize(kMaxSerialCandidates);
}

}  // namespace quil
