/*
 * Turns fault text into Fault records and back, and damages replies the way those records say.
 * ParseFault and FaultText share one name table, so a kind added there can be read and written
 * alike. FaultPlan::Apply walks its list in order over a single reply, so each fault works on the
 * bytes and delay that earlier ones left behind. Random bytes come from the caller's generator,
 * which also advances by use.
 */
#include "sim/faults.h"

#include <cstdio>
#include <cstdlib>

#include "protocol/commands.h"
#include "sim/fail.h"

namespace quil::sim {
namespace {

struct KindName {
    FaultKind kind;
    const char* name;
};

constexpr KindName kKindNames[] = {
    {FaultKind::kNoReply, "noreply"},     {FaultKind::kLate, "late"},
    {FaultKind::kTruncate, "truncate"},   {FaultKind::kWrongCode, "wrongcode"},
    {FaultKind::kGarbage, "garbage"},     {FaultKind::kBadCrc, "badcrc"},
    {FaultKind::kStopPartWay, "stop"},    {FaultKind::kDropLine, "drop"},
    {FaultKind::kOvertaken, "overtaken"},
};

constexpr int kDefaultGarbage = 3;
constexpr int kMaxFaultValue = 1 << 20;  // a bound for late ms and byte counts alike

// Takes the text only if strtol consumes all of it and the result lies in 0..limit; on failure
// `out` keeps its old value. A number too long for a long comes back as LONG_MAX and fails the
// limit test.
bool ParseNumber(const std::string& text, int base, long limit, long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, base);
    if (*end != '\0' || v < 0 || v > limit) return false;
    out = v;
    return true;
}

// The stop fault's default cut: the head and half the payload of a sheet frame.
std::size_t DefaultStop(const std::vector<uint8_t>& frame) {
    if (frame.size() <= proto::kSheetHead) return frame.size() / 2;
    // A frame 100 bytes longer than the head keeps the head and 50 more.
    return proto::kSheetHead + (frame.size() - proto::kSheetHead) / 2;
}

void Cut(std::vector<uint8_t>& bytes, std::size_t keep) {
    if (keep < bytes.size()) bytes.resize(keep);
}

bool IsSheetFrame(const Reply& reply) {
    return reply.code == proto::kSheetData && reply.bytes.size() >= proto::kSheetHead + 2;
}

// Frame faults without a code mean the sheet data; the others without a code mean every reply.
bool AppliesTo(const Fault& f, uint8_t code) {
    // An explicit code skips this narrowing, so ApplyFault still has to check that the reply is a
    // sheet frame.
    bool frameFault = f.kind == FaultKind::kBadCrc || f.kind == FaultKind::kStopPartWay;
    if (f.code == kAnyCode) return !frameFault || code == proto::kSheetData;
    return f.code == code;
}

}  // namespace

bool ParseFault(const std::string& text, Fault& fault, std::string* error) {
    // Parsing fills a local copy, so the caller's fault is untouched when any part is refused.
    Fault f;
    std::string rest = text;
    // Parts come off from the right: '*', then the code, then the value. For "late=200@1B*" that
    // leaves "late", 200 and 0x1B; splitting at '=' first would give the value "200@1B", which
    // ParseNumber refuses.
    if (!rest.empty() && rest.back() == '*') {
        f.repeat = true;
        rest.pop_back();
    }
    std::string codeText;
    std::size_t at = rest.find('@');
    if (at != std::string::npos) {
        codeText = rest.substr(at + 1);
        rest.resize(at);
    }
    std::string valueText;
    std::size_t eq = rest.find('=');
    if (eq != std::string::npos) {
        valueText = rest.substr(eq + 1);
        rest.resize(eq);
    }
    bool known = false;
    for (const KindName& k : kKindNames) {
        if (rest == k.name) {
            f.kind = k.kind;
            known = true;
        }
    }
    if (!known) return Fail(error, "unknown fault \"" + rest + "\"");
    long v = 0;
    // "late=" counts as "late" and keeps -1, the kind's default, whereas "late=0" is an explicit
    // zero.
    if (!valueText.empty()) {
        if (!ParseNumber(valueText, 10, kMaxFaultValue, v))
            return Fail(error, "bad fault value \"" + valueText + "\"");
        f.value = static_cast<int>(v);
    }
    if (at != std::string::npos) {
        if (codeText.size() != 2 || !ParseNumber(codeText, 16, 0xFF, v))
            return Fail(error, "bad command code \"" + codeText + "\" (two hex digits)");
        f.code = static_cast<int>(v);
    }
    fault = f;
    return true;
}

std::string FaultText(const Fault& fault) {
    std::string text;
    for (const KindName& k : kKindNames)
        if (k.kind == fault.kind) text = k.name;
    // Defaults are left out, so a plain one-shot fault prints as its bare name and parses back to
    // the same record.
    if (fault.value >= 0) text += "=" + std::to_string(fault.value);
    if (fault.code != kAnyCode) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "@%02X", fault.code);
        text += hex;
    }
    if (fault.repeat) text += "*";
    return text;
}

void ApplyFault(const Fault& fault, Reply& reply, std::mt19937& rng) {
    std::vector<uint8_t>& b = reply.bytes;
    switch (fault.kind) {
        case FaultKind::kNoReply:
            b.clear();
            break;
        case FaultKind::kLate:
            // Delays add up: late=200 followed by late=300 holds the reply for 500 ms.
            reply.delayMs += fault.value < 0 ? proto::kTimeoutStartRead + 500 : fault.value;
            break;
        case FaultKind::kOvertaken:
            reply.delayMs += fault.value < 0 ? proto::kTimeoutStartRead + 500 : fault.value;
            reply.overtaken = true;
            break;
        case FaultKind::kTruncate:
            Cut(b, fault.value < 0 ? b.size() / 2 : static_cast<std::size_t>(fault.value));
            break;
        case FaultKind::kWrongCode:
            // Only the byte on the line changes (0xFF wraps to 0). reply.code stays, so later
            // faults in the plan still match the original command.
            if (b.size() >= 2) b[1] = static_cast<uint8_t>(b[1] + 1);
            break;
        case FaultKind::kGarbage: {
            int n = fault.value < 0 ? kDefaultGarbage : fault.value;
            std::uniform_int_distribution<int> byte(0, 0xFA);  // never a reply lead
            std::vector<uint8_t> junk;
            for (int i = 0; i < n; ++i) junk.push_back(static_cast<uint8_t>(byte(rng)));
            // The junk becomes part of the reply, so later byte counts include it: garbage=3
            // followed by truncate=5 leaves three junk bytes and two real ones.
            b.insert(b.begin(), junk.begin(), junk.end());
            break;
        }
        case FaultKind::kBadCrc:
            // XOR with a nonzero constant is certain to change the byte, whatever it held.
            if (IsSheetFrame(reply)) b.back() ^= 0x5A;
            break;
        case FaultKind::kStopPartWay:
            if (IsSheetFrame(reply))
                Cut(b, fault.value < 0 ? DefaultStop(b) : static_cast<std::size_t>(fault.value));
            break;
        case FaultKind::kDropLine:
            // Without a value nothing is sent before the line closes.
            Cut(b, fault.value < 0 ? 0 : static_cast<std::size_t>(fault.value));
            reply.dropLine = true;
            break;
    }
}

int FaultPlan::Apply(Reply& reply, std::mt19937& rng) {
    int fired = 0;
    // The index moves only past faults that stay. Erasing a one-shot fault shifts the next one
    // into slot i, and advancing as well would skip it.
    for (std::size_t i = 0; i < faults.size();) {
        const Fault& f = faults[i];
        if (!AppliesTo(f, reply.code)) {
            ++i;
            continue;
        }
        ApplyFault(f, reply, rng);
        // Counts matching faults, including one that left the reply as it was; a one-shot fault is
        // used up in that case too.
        ++fired;
        if (f.repeat)
            ++i;
        else
            faults.erase(faults.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return fired;
}

}  // namespace quil::sim
