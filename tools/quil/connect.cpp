// The program's reader object, the search, and the commands that only talk to the reader.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "api/omr.h"
#include "api/reader.h"
#include "port/candidates.h"
#include "protocol/identity.h"
#include "tools/quil/commands.h"
#include "tools/quil/platform.h"
#include "tools/quil/station/ports.h"
#include "tools/quil/text.h"

namespace quil::cli {

// The object is built on the first call and each later call returns the same one, so whatever port
// or state one user leaves in it is what the next one finds.
CReader& Reader() {
    // Large (every form of both sides): kept off the stack, built once.
    static std::unique_ptr<CReader> reader = std::make_unique<CReader>();
    return *reader;
}

// A nonzero result of Search counts as connected. When ReportDeniedPorts answers true, the general
// advice below is skipped. After false the callers give up without closing a port.
bool Connect(CReader& reader) {
    if (reader.Search() != 0) return true;
    if (station::ReportDeniedPorts()) return false;
    const char* ports = std::getenv(kSerialPortsVariable);
    std::fprintf(stderr, "%s\n", Tr("quil: no reader answered.", "quil：没有阅读机应答。"));
    // A variable that is set but empty takes this branch too, since getenv gives null only when it
    // is not set at all.
    if (ports != nullptr)
        std::fprintf(stderr,
                     Tr("Tried the serial ports of QUIL_SERIAL_PORTS (\"%s\") and USB.\n",
                        "已尝试 QUIL_SERIAL_PORTS 中的串口（\"%s\"）和 USB。\n"),
                     EscapeBytes(ports).c_str());
    else
        std::fprintf(stderr,
                     Tr("QUIL_SERIAL_PORTS is not set: tried %s and USB.\n",
                        "未设置 QUIL_SERIAL_PORTS：已尝试 %s 和 USB。\n"),
                     SearchedDevices().c_str());
    std::fprintf(stderr, "%s\n%s\n",
                 Tr("Check the cable and power, or name the reader's port, for example:",
                    "请检查连线和电源，或指定阅读机的串口，例如："),
                 PlatformPortExample());
    return false;
}

int RunInfo() {
    CReader& r = Reader();
    if (!Connect(r)) return kExitNoReader;
    // Comparing addresses tells whether the reader's current port is its own USB member; otherwise
    // the serial port's name is printed.
    const bool usb = r.port == &r.usb;
    char serial[proto::kSerialTextMax + 1] = {};
    char version[proto::kVersionTextMax] = {};
    const int serialLength = r.ReadSerial(serial);
    const bool haveVersion = r.ReadVersion(version);
    const int32_t total = r.ReadTotal();
    const std::string unknown = Tr("(no answer)", "（无应答）");
    std::printf("%-16s %s\n", Tr("port:", "端口："),
                usb ? "USB (FTDI)" : EscapeBytes(r.com.PortName()).c_str());
    // A negative length stands for no answer. The string is built from pointer and length, so a
    // zero byte inside the serial number reaches EscapeBytes instead of cutting the text short.
    std::printf("%-16s %s\n", Tr("serial number:", "序列号："),
                serialLength >= 0 ? EscapeBytes(std::string(serial, serialLength)).c_str()
                                  : unknown.c_str());
    std::printf("%-16s %s\n", Tr("firmware:", "固件版本："),
                haveVersion ? version : unknown.c_str());
    std::printf("%-16s %ld\n", Tr("total counter:", "总计数："), static_cast<long>(total));
    std::printf("%-16s %ld\n", Tr("item count:", "项目数："), static_cast<long>(r.itemCount));
    r.ClosePort(r.portHandle);
    return kExitOk;
}

namespace {

// One command string and its reply; false when OmrS answered a negative result.
bool SendCommand(CReader& r, COmrState& state, const std::string& command) {
    // OmrS may write a reply of 3 bytes over the command: give it room.
    char text[kReplyBufferSize] = {};
    // copy writes no terminator. The zeroed buffer supplies it, because RunCmd lets through only
    // strings shorter than the buffer.
    command.copy(text, command.size());
    const int result = OmrCommand(r, state, text);
    char reply[kReplyBufferSize] = {};
    // The reply is fetched and printed even when the result is negative; only then is the error
    // reported.
    OmrFetch(r, state, reply);
    std::printf("%s\n", EscapeBytes(reply).c_str());
    if (result >= 0) return true;
    std::fprintf(
        stderr, Tr("quil: OmrS returned %d: %s (code %d)\n", "quil：OmrS 返回 %d：%s（代码 %d）\n"),
        result, ErrorText(r.lastError).c_str(), r.lastError);
    return false;
}

}  // namespace

// Lengths are checked before the search for a reader, so one overlong string among several means
// that none is sent.
int RunCmd(const std::vector<std::string>& commands) {
    CReader& r = Reader();
    COmrState state;
    for (const std::string& command : commands)
        if (command.size() >= kReplyBufferSize) {
            std::fprintf(stderr, "%s\n",
                         Tr("quil: the command string is too long.", "quil：命令字符串太长。"));
            return kExitUsage;
        }
    if (!Connect(r)) return kExitNoReader;
    state.connectedHandle = r.portHandle;
    bool ok = true;
    // If the second of three commands fails, ok turns false and the third is not sent. The port is
    // closed either way.
    for (std::size_t i = 0; i < commands.size() && ok; ++i) ok = SendCommand(r, state, commands[i]);
    r.ClosePort(r.portHandle);
    return ok ? kExitOk : kExitFailed;
}

}  // namespace quil::cli
