// Reader replies: every exchange of the library over a port whose incoming bytes come from
// the fuzzer. The input is a sequence of operations; each takes an operation byte (and for
// the system commands a byte for the caller's buffer), then its reads take their bytes from
// the input as it goes on. Operation 0xFF runs the reader search, over a USB device that
// answers from the input (no serial candidates).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "api/reader.h"
#include "fuzz_forms.h"
#include "fuzz_input.h"

using namespace quil;
using fuzz::CFuzzInput;

namespace {

constexpr int kMaxOperations = 24;

// The most each system command writes into the caller's buffer; the buffer is exactly that
// long, so one byte more is an overflow that the address sanitizer reports.
struct BufferSize {
    int code;
    int size;
};
constexpr BufferSize kBufferSizes[] = {
    {3, 2 * 61 + 4},
    {4, 2 * 62 + 4},
    {6, 2},
    {8, 4},
    {9, 4},
    {10, 4},
    {11, CReader::kPairTableSize},
    {12, 124 + 2},
    {13, 8192 - 6 + 2},
    {14, 4},
    {15, 4},
    {16, 2},
    {17, 4},
    {18, 8},
    {19, 128},
    {20, 129},
    {21, 4},
    {23, 8},
    {24, 3 + 3 * 46},
    {25, 2 + 6154},
};

// Codes 5, 7, 22, 26 and 27 take no buffer.
int SysCmdBufferSize(int code) {
    for (const BufferSize& b : kBufferSizes)
        if (b.code == code) return b.size;
    return 0;
}

void SysCmd(CReader& r, CFuzzInput& in, int code) {
    const int size = SysCmdBufferSize(code);
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    if (size > 0) buffer[0] = in.Byte();
    for (int i = 1; i < size && i < 8; ++i) buffer[i] = in.Byte();
    const int result = r.SysCmd(code, size > 0 ? buffer.data() : nullptr);
    if (result != 0 && result != 1) fuzz::Broken("system command result");
}

void Identity(CReader& r, CFuzzInput& in, int which) {
    switch (which) {
        case 0: {
            std::vector<char> text(17);
            const int n = r.ReadSerial(text.data());
            if (n > 16 || (n >= 0 && text[static_cast<size_t>(n)] != '\0'))
                fuzz::Broken("serial text");
            break;
        }
        case 1: {
            uint8_t serial[8];
            in.Take(serial, sizeof serial);
            r.WriteSerial(serial);
            break;
        }
        case 2: {
            std::vector<uint8_t> block(128, 0x20);
            in.Take(block.data(), 16);
            r.WriteUserBlock(block.data());
            break;
        }
        case 3: {
            std::vector<uint8_t> block(129);
            if (r.ReadUserBlock(block.data()) && block[128] != 0) fuzz::Broken("user block end");
            break;
        }
        case 4: {
            std::vector<char> text(8);
            if (r.ReadVersion(text.data()) && text[7] != '\0' && std::strlen(text.data()) > 7)
                fuzz::Broken("version text");
            break;
        }
        default:
            r.ReadTotal();
            break;
    }
}

void ReadAndResult(CReader& r) {
    const bool read = r.ReadSheet();
    if (read && r.lastError != 0) fuzz::Broken("a read that succeeded left an error code");
    std::vector<char> text(CReader::kWorkSize + 3);
    for (int type = 0; type <= 3; ++type) {
        const int n = r.GetResult(text.data(), type);
        if (n > CReader::kWorkSize + 2) fuzz::Broken("result text longer than its buffer");
    }
}

void Operate(CReader& r, CFuzzInput& in, uint8_t op) {
    if (op == 0xFF) {
        r.Search();
        return;
    }
    switch (op % 16) {
        case 0:
            r.StartMotor();
            break;
        case 1:
            r.StopMotor();
            break;
        case 2:
            r.PassSheet();
            break;
        case 3: {
            const int32_t state = r.ReadingState();
            if (state < -1 || state > 65535) fuzz::Broken("reading state");
            break;
        }
        case 4:
            r.StopRead();
            break;
        case 5:
            r.Clear();
            break;
        case 6: {
            int32_t n = -1;
            if (r.ItemCountExchange(n) && (n < 0 || n > 65535)) fuzz::Broken("item count");
            break;
        }
        case 7:
            r.Action05();
            break;
        case 8:
            Identity(r, in, in.Byte() % 6);
            break;
        case 9:
            r.DownloadForm();
            break;
        case 10:
        case 11:
            ReadAndResult(r);
            break;
        default:
            SysCmd(r, in, 3 + in.Byte() % 25);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] { return setenv("QUIL_SERIAL_PORTS", "", 1) == 0; }();
    (void)once;
    CFuzzInput in(data, size);
    fuzz::CWaitBudget budget;
    fuzz::CFuzzPort port(in, budget);
    fuzz::CFuzzUsbDriver usb(in, budget);
    fuzz::CFreshReader reader;
    reader->usb.SetDriver(usb);
    fuzz::LoadSampleForm(*reader, (in.Byte() & 1) ? "two-forms.txt" : "exam.txt");
    reader->portHandle = port.Open();
    reader->port = &port;
    for (int i = 0; i < kMaxOperations && !in.Empty(); ++i) {
        budget.Start();
        Operate(*reader, in, in.Byte());
    }
    // The reader object's destructor sends the clear exchange over the port in use.
    budget.Start();
    return 0;
}
