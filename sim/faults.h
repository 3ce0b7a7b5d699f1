// Faults the virtual reader can inject into its replies: silence, lateness, short or damaged
// replies, garbage on the line, and a line that drops mid-transaction.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quil::sim {

enum class FaultKind {
    kNoReply,      // the request is swallowed
    kLate,         // the reply leaves value ms late
    kTruncate,     // only the first value bytes of the reply are sent
    kWrongCode,    // the echoed code is wrong
    kGarbage,      // value random bytes go out before the reply
    kBadCrc,       // a sheet frame carries a wrong CRC
    kStopPartWay,  // a sheet frame stops after value bytes (default: in the middle of its payload)
    kDropLine,     // value bytes of the reply go out, then the line is closed
    kOvertaken,    // the reply leaves value ms late, and replies to later requests go first
};

constexpr int kAnyCode = -1;

struct Fault {
    FaultKind kind = FaultKind::kNoReply;
    int code = kAnyCode;  // the command code it applies to; kAnyCode for every command
    int value = -1;       // milliseconds or bytes; -1 takes the kind's default
    bool repeat = false;  // fires on every matching reply instead of once
};

// A reply on its way to the line, as the faults leave it.
struct Reply {
    uint8_t code = 0;
    std::vector<uint8_t> request;
    std::vector<uint8_t> bytes;
    int delayMs = 0;
    bool dropLine = false;   // close the line once `bytes` have gone out
    bool overtaken = false;  // later replies that are due earlier go out before this one
};

// Parses "KIND[=N][@CODE][*]": KIND one of noreply, late, truncate, wrongcode, garbage, badcrc,
// stop, drop, overtaken; N a decimal number; CODE two hex digits; '*' makes it repeat.
bool ParseFault(const std::string& text, Fault& fault, std::string* error);
std::string FaultText(const Fault& fault);

// Changes `reply` as one fault says. Faults that do not fit the reply (a CRC fault on a reply
// that is no sheet frame) leave it as it is.
void ApplyFault(const Fault& fault, Reply& reply, std::mt19937& rng);

// An ordered list of faults; one-shot faults are used up when they fire.
class FaultPlan {
  public:
    void Add(const Fault& fault) { faults.push_back(fault); }
    void Clear() { faults.clear(); }
    // Applies every fault that matches the reply's code (kAnyCode matches all); returns how
    // many fired.
    int Apply(Reply& reply, std::mt19937& rng);
    bool Empty() const { return faults.empty(); }
    const std::vector<Fault>& Faults() const { return faults; }

  private:
    std::vector<Fault> faults;
};

}  // namespace quil::sim
