// The reader search: every serial candidate in order, then the first USB device, each probed
// with FA 04; the first that answers FB 04 becomes the port in use.
#include <cstdio>
#include <string>
#include <vector>

#include "api/reader.h"
#include "port/candidates.h"
#include "port/search.h"
#include "protocol/commands.h"
#include "protocol/exchange.h"

namespace quil {

namespace {
static_assert(CRefusedPorts::kNameSize == CCom::kMaxNameLength, "a candidate's name fits");

// The probe goes out without a purge. A port that does not answer is no error of the reader
// object, so the exchange's error code is kept aside.
bool Probe(CPort& port, int timeoutMs) {
    int32_t ignored = 0;
    uint8_t reply[proto::kPlainReply];
    return SendRequest(&port, ignored, proto::SlotOf(proto::kProbe).bytes, 2, false) &&
           ReceiveReply(&port, ignored, proto::kProbe, reply, sizeof reply, timeoutMs);
}

void Refused(CRefusedPorts& refused, const std::string& name, int osError) {
    if (osError == 0 || refused.count >= CRefusedPorts::kMax) return;
    CRefusedPorts::CRefused& entry = refused.ports[refused.count++];
    std::snprintf(entry.name, sizeof entry.name, "%s", name.c_str());
    entry.osError = osError;
}

// Each step is true with the port in use and the port handle set when the reader answered.
bool SearchSerial(CReader& r) {
    r.port = &r.com;
    std::vector<std::string> names;
    SerialCandidates(names);
    for (const std::string& name : names) {
        r.com.SetPortName(name.c_str());
        r.com.SetSettings(kSearchSettings);
        int32_t h = r.com.Open();
        if (h == 0) {
            Refused(r.refusedPorts, name, r.com.OsError());
            continue;
        }
        r.portHandle = h;
        if (Probe(r.com, proto::kTimeoutProbeSerial)) return true;
        r.com.Close(h);
        r.portHandle = 0;
    }
    return false;
}

bool SearchUsb(CReader& r) {
    r.port = &r.usb;
    int32_t h = r.usb.Open();
    if (h != 0) {
        r.portHandle = h;
        if (Probe(r.usb, proto::kTimeoutProbeUsb)) return true;
        r.usb.Close(h);
    }
    r.port = nullptr;
    r.portHandle = 0;
    return false;
}

}  // namespace

int32_t CReader::Search() {
    if (port != nullptr && portHandle != 0) port->Close(portHandle);
    portHandle = 0;
    ForgetLine(lineState);
    refusedPorts.count = 0;
    if (!SearchSerial(*this) && !SearchUsb(*this)) return 0;
    // A reader that does not report its item count is still taken: error 8, the old count.
    int32_t count = 0;
    ItemCountExchange(count);
    if (port == &com) {
        com.SetInQueueSize(kSerialQueueSize);
        com.SetOutQueueSize(kSerialQueueSize);
    } else {
        usb.SetInQueueSize(kUsbTransferSize);
        usb.SetOutQueueSize(kUsbTransferSize);
    }
    return portHandle;
}

}  // namespace quil
