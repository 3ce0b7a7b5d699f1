/*
 * Reads JSON by recursive descent into a tree of Values and stops at the first fault. A Parser
 * shares one offset, `at`, among its methods, and each leaves it just past what it took.
 * ParseValue picks the method by one character, and arrays and objects call it again one level
 * deeper. A fault is recorded once by Fail with its reason and offset; from there each caller only
 * passes false on.
 */
#include "tools/quil/marking/json.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>

#include "tools/quil/text.h"

namespace quil::cli::json {

namespace {

class Parser {
  public:
    // Keeps a reference, so the text must outlive the parser and stay unchanged.
    explicit Parser(const std::string& text) : s(text) {}

    bool String(std::string& out) {
        at = 0;
        // ParseString steps over its first byte without looking at it, so whoever calls it checks
        // the quote first.
        if (s.empty() || s[0] != '"') return Fail("a missing string");
        return ParseString(out) && (at == s.size() || Fail("text after the string"));
    }
    bool Document(Value& out) {
        if (!ParseValue(out, 0)) return false;
        Space();
        return at == s.size() || Fail("text after the value");
    }
    std::string error;

  private:
    // The first reason stands. The result is false in each case, which lets callers write `return
    // Fail(...)` or `test || Fail(...)`.
    bool Fail(const char* why) {
        if (error.empty()) error = std::string(why) + " at offset " + std::to_string(at);
        return false;
    }
    void Space() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r'))
            ++at;
    }
    // `at` moves only once the whole word has matched. In `truex` the word matches here, and the
    // caller refuses the x that follows.
    bool Literal(const char* word) {
        std::size_t i = 0;
        for (; word[i] != '\0'; ++i)
            if (at + i >= s.size() || s[at + i] != word[i]) return Fail("an unknown word");
        at += i;
        return true;
    }
    bool ParseValue(Value& out, int depth) {
        // The outermost value has depth 0, so 33 nested arrays pass when the innermost is empty,
        // while a value inside that one is refused. The bound keeps hostile nesting from using up
        // the call stack.
        if (depth > kMaxDepth) return Fail("nested too deep");
        Space();
        if (at >= s.size()) return Fail("the text ends where a value belongs");
        const char c = s[at];
        if (c == '{') return ParseObject(out, depth);
        if (c == '[') return ParseArray(out, depth);
        if (c == '"') {
            out.type = Value::kString;
            return ParseString(out.text);
        }
        if (c == 't' || c == 'f') {
            out.type = Value::kBool;
            out.boolean = c == 't';
            return Literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            out.type = Value::kNull;
            return Literal("null");
        }
        // Whatever begins no other value lands here, a stray bracket or comma included; that is
        // how `[1,]` is refused, as "not a value".
        return ParseNumber(out);
    }
    // A number as JSON writes it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    std::size_t Digits() {
        const std::size_t from = at;
        while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) ++at;
        return at - from;
    }
    bool ParseNumber(Value& out) {
        const std::size_t from = at;
        if (at < s.size() && s[at] == '-') ++at;
        const std::size_t lead = at;
        const std::size_t whole = Digits();
        if (whole == 0 && at == from) return Fail("not a value");
        // A leading 0 may only stand alone before the point: 0 and 0.5 pass, 01 does not.
        bool integral = true, good = whole > 0 && (whole == 1 || s[lead] != '0');
        if (at < s.size() && s[at] == '.') {
            ++at;
            integral = false;
            // Digits() comes first in the test so that `at` moves on even when the number is
            // already known to be bad.
            good = Digits() > 0 && good;
        }
        if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
            ++at;
            integral = false;
            if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
            good = Digits() > 0 && good;
        }
        if (at - from > 64) return Fail("not a value");
        if (!good) return Fail("not a number");
        const std::string digits = s.substr(from, at - from);
        char* end = nullptr;
        out.number = std::strtod(digits.c_str(), &end);
        // strtod makes 1e999 infinite, which is refused here. It must also have used every
        // character, which it does not where the locale has another decimal point.
        if (end != digits.c_str() + digits.size() || !std::isfinite(out.number))
            return Fail("not a number");
        out.type = Value::kNumber;
        out.integral = integral;
        return true;
    }
    // Splits the code into groups of six bits behind a lead byte that tells the length: 20AC
    // becomes E2 82 AC.
    static void PutUtf8(unsigned code, std::string& out) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    // Reads four hex digits of either case, each one shifting the earlier ones up by four bits:
    // 20AC grows as 2, 20, 20A, 20AC.
    bool Hex4(unsigned& code) {
        if (at + 4 > s.size()) return Fail("a short \\u escape");
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = s[at++];
            code <<= 4;
            if (h >= '0' && h <= '9')
                code |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f')
                code |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                code |= static_cast<unsigned>(h - 'A' + 10);
            else
                return Fail("a bad \\u escape");
        }
        return true;
    }
    // Appends to `out` without clearing it, so callers hand in an empty string. On success `at` is
    // past the closing quote.
    bool ParseString(std::string& out) {
        ++at;  // the opening quote
        while (at < s.size()) {
            // A run of plain characters at once.
            std::size_t plain = at;
            while (plain < s.size() && s[plain] != '"' && s[plain] != '\\' &&
                   static_cast<unsigned char>(s[plain]) >= 0x20 &&
                   static_cast<unsigned char>(s[plain]) < 0x80)
                ++plain;
            out.append(s, at, plain - at);
            at = plain;
            if (at >= s.size()) break;
            const char c = s[at++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return Fail("a control byte in a string");
            if (static_cast<unsigned char>(c) >= 0x80) {
                unsigned code = 0;
                // A length of 0 means a malformed sequence; otherwise the whole character is
                // copied unchanged.
                const std::size_t length = Utf8Sequence(s, at - 1, code);  // `at` is past the lead
                if (length == 0) return Fail("a string that is not UTF-8");
                const std::size_t tail = length - 1;
                out += c;
                out.append(s, at, tail);
                at += tail;
                continue;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at >= s.size()) break;
            const char e = s[at++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned code = 0;
                    if (!Hex4(code)) return false;
                    // A result byte travels as \u00HH: keep it as that one byte.
                    if (code < 0x100) {
                        // An escape of 00e9 gives the single byte E9, not C3 A9, so the resulting
                        // text need not be UTF-8.
                        out += static_cast<char>(code);
                        break;
                    }
                    if (code >= 0xDC00 && code < 0xE000) return Fail("a lone surrogate");
                    if (code >= 0xD800 && code < 0xDC00) {
                        if (at + 1 >= s.size() || s[at] != '\\' || s[at + 1] != 'u')
                            return Fail("a lone surrogate");
                        at += 2;
                        unsigned low = 0;
                        if (!Hex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return Fail("a broken surrogate pair");
                        // Each half carries ten bits: D83D and DE00 give 10000 + (3D << 10) + 200
                        // = 1F600, all in hex.
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    PutUtf8(code, out);
                    break;
                }
                default:
                    return Fail("an unknown escape");
            }
        }
        return Fail("an unterminated string");
    }
    // Tells whether the object has the name already, so it must be asked before the member is
    // added. Below 24 members a plain search does. From then on a set answers: it is filled once
    // from the members so far and takes in each new name as it is asked about, so it keeps level
    // with the object.
    static bool Given(const Value& object, std::set<std::string>& names, const std::string& name) {
        constexpr std::size_t kSearched = 24;
        const auto& members = object.members;
        if (members.size() < kSearched) {
            for (const auto& m : members)
                if (m.first == name) return true;
            return false;
        }
        if (names.empty())
            for (const auto& m : members) names.insert(m.first);
        return !names.insert(name).second;
    }
    bool ParseArray(Value& out, int depth) {
        out.type = Value::kArray;
        ++at;
        Space();
        if (at < s.size() && s[at] == ']') return ++at, true;
        while (true) {
            // The item is made in its final place and parsed there, so no finished subtree is
            // copied.
            out.items.emplace_back();
            if (!ParseValue(out.items.back(), depth + 1)) return false;
            Space();
            if (at >= s.size()) return Fail("an unterminated array");
            if (s[at] == ']') return ++at, true;
            if (s[at++] != ',') return Fail("a missing comma in an array");
        }
    }
    bool ParseObject(Value& out, int depth) {
        out.type = Value::kObject;
        std::set<std::string> names;  // once the object is too long to search its members
        ++at;
        Space();
        if (at < s.size() && s[at] == '}') return ++at, true;
        while (true) {
            Space();
            if (at >= s.size() || s[at] != '"') return Fail("a missing member name");
            std::string name;
            if (!ParseString(name)) return false;
            Space();
            if (at >= s.size() || s[at++] != ':') return Fail("a missing colon");
            if (Given(out, names, name)) return Fail("a member name given twice");
            // The reference to this member stays good through the recursion, which adds only to
            // the member's own lists.
            out.members.emplace_back(std::move(name), Value{});
            if (!ParseValue(out.members.back().second, depth + 1)) return false;
            Space();
            if (at >= s.size()) return Fail("an unterminated object");
            if (s[at] == '}') return ++at, true;
            if (s[at++] != ',') return Fail("a missing comma in an object");
        }
    }

    const std::string& s;
    std::size_t at = 0;
};

}  // namespace

const Value* Value::Find(const std::string& name) const {
    for (const auto& m : members)
        if (m.first == name) return &m.second;
    return nullptr;
}

bool ParseString(const std::string& text, std::string& out) {
    Parser parser(text);
    out.clear();
    return parser.String(out);
}

// On failure `out` keeps what was parsed before the fault and is not to be used. `error` is
// written only then.
bool Parse(const std::string& text, Value& out, std::string* error) {
    Parser parser(text);
    out = Value{};
    if (parser.Document(out)) return true;
    if (error) *error = parser.error;
    return false;
}

}  // namespace quil::cli::json
