// A small strict JSON reader: the one place that says what is wrong with a line of results
// (marking/results.cpp reads good lines with simdjson and asks this reader why a line was
// refused). Bounded: a document deeper than kMaxDepth or a text longer than the caller's limit
// is refused. Strict: a member name given twice, a lone surrogate, a string that is not UTF-8
// and a number JSON does not write (01, +1, .5, 1.) are refused. A \u00HH escape is the one
// byte HH, as quil read writes a result byte, not its UTF-8.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quil::cli::json {

constexpr int kMaxDepth = 32;

struct Value {
    enum Type { kNull, kBool, kNumber, kString, kArray, kObject } type = kNull;
    bool boolean = false;
    double number = 0;
    bool integral = false;  // a number written as digits alone (no point, no exponent)
    std::string text;
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;  // in document order

    // The member of that name, or nullptr (also when this is no object).
    const Value* Find(const std::string& name) const;
    bool IsNumber() const { return type == kNumber; }
    bool IsString() const { return type == kString; }
};

// Parses one JSON text; on failure returns false and says why in `error`.
bool Parse(const std::string& text, Value& out, std::string* error);
// One JSON string, its quotes included and nothing after them, into its text by the rules
// above; false when it is no such string.
bool ParseString(const std::string& text, std::string& out);

}  // namespace quil::cli::json
