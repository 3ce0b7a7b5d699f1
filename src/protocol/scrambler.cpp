#include "protocol/scrambler.h"

#include "protocol/commands.h"

namespace quil::proto {

namespace {
constexpr int kPlainSerialChecked = 7;  // the eighth serial byte is not examined
constexpr int kPlainBlockMinRun = 6;    // a plain block has a run of more than 5 spaces
constexpr uint8_t kSpace = 0x20;
}  // namespace

void Scramble(uint8_t* data, int n, uint8_t number) {
    if (n < 1) return;
    uint8_t chain = number;
    for (int pass = 0; pass < number; ++pass) {
        for (int i = 0; i < n; ++i) {
            data[i] ^= chain;
            chain = data[i];
        }
    }
}

void Unscramble(uint8_t* data, int n, uint8_t number) {
    if (n < 1) return;
    for (int pass = number; pass >= 1; --pass) {
        for (int i = n - 1; i >= 1; --i) data[i] ^= data[i - 1];
        // The chain that entered this pass was the last byte of the pass before.
        if (pass > 1) data[0] ^= data[n - 1];
    }
    data[0] ^= number;
}

bool IsPlainSerial(const uint8_t* serial) {
    for (int i = 0; i < kPlainSerialChecked; ++i) {
        const uint8_t c = serial[i];
        const bool digit = c >= '0' && c <= '9';
        const bool capital = c >= 'A' && c <= 'Z';
        if (!digit && !capital) return false;
    }
    return true;
}

bool IsPlainBlock(const uint8_t* block) {
    int run = 0;
    int longest = 0;
    for (int i = 0; i < kUserBlockSize; ++i) {
        if (block[i] < kSpace) return false;
        run = block[i] == kSpace ? run + 1 : 0;
        if (run > longest) longest = run;
    }
    return longest >= kPlainBlockMinRun;
}

}  // namespace quil::proto
