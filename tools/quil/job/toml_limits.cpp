/*
 * Walks a job file's text once, character by character, and refuses it at the first key with too
 * many dotted parts or the first bracket nested too deep. Run handles line ends and comments,
 * sends strings to String and the rest to InKey or InValue by the key and header flags, so dots
 * and brackets inside quotes or comments do not count. It judges nothing else of the syntax and
 * leaves other errors to the parser.
 */
#include "tools/quil/job/toml_limits.h"

#include <vector>

namespace quil::cli::job {

namespace {

class Scan {
  public:
    explicit Scan(const std::string& text) : s(text) {}

    bool Run(std::string& error) {
        while (at < s.size()) {
            const char c = s[at];
            if (c == '\n') {
                ++line;
                ++at;
                // Only a newline outside every bracket ends a statement; inside an array the value
                // goes on over the next line.
                if (nest.empty()) key = true, header = false, parts = 1;
            } else if (c == '#') {
                while (at < s.size() && s[at] != '\n') ++at;
            } else if (c == '"' || c == '\'') {
                if (!String(error)) return false;
            } else if (key || header) {
                if (!InKey(c, error)) return false;
            } else if (!InValue(c, error)) {
                return false;
            }
        }
        return true;
    }

  private:
    bool Refuse(std::string& error, const char* why) {
        error = std::to_string(line) + ": " + why;
        return false;
    }
    // A basic or literal string, one line or three quotes long.
    bool String(std::string& error) {
        const char q = s[at];
        const bool triple = s.compare(at, 3, std::string(3, q)) == 0;
        at += triple ? 3 : 1;
        while (at < s.size()) {
            if (s[at] == '\n') {
                if (!triple) return Refuse(error, "a string is not closed on its line");
                ++line;
            } else if (q == '"' && s[at] == '\\') {
                // The escaped character is stepped over, so an escaped quote does not close a
                // basic string; a literal string has no escapes.
                ++at;
                if (at < s.size() && s[at] == '\n') ++line;
            } else if (triple ? s.compare(at, 3, std::string(3, q)) == 0 : s[at] == q) {
                at += triple ? 3 : 1;
                return true;
            }
            ++at;
        }
        return true;  // the parser names an unclosed string
    }
    bool InKey(char c, std::string& error) {
        ++at;
        // In [[a.b]] the first bracket opens the header, the second changes nothing, and the first
        // closing one ends it.
        if (c == '[' && key && parts == 1 && nest.empty()) {
            header = true, key = false;
        } else if (c == '.') {
            // 31 dots make 32 parts and pass; the 32nd dot is refused.
            if (++parts > kMaxKeyParts) return Refuse(error, "a key has too many dotted parts");
        } else if (c == '=' && key) {
            key = false;
        } else if (c == ']' && header) {
            header = false;
        }
        return true;
    }
    bool InValue(char c, std::string& error) {
        ++at;
        if (c == '[' || c == '{') {
            nest.push_back(c);
            if (static_cast<int>(nest.size()) > kMaxNesting)
                return Refuse(error, "values are nested too deep");
            // An inline table starts with a key, so its dotted parts are counted from 1 again, as
            // after each comma in it.
            if (c == '{') key = true, parts = 1;
        } else if ((c == ']' || c == '}') && !nest.empty()) {
            nest.pop_back();
        } else if (c == ',' && !nest.empty() && nest.back() == '{') {
            key = true, parts = 1;
        }
        return true;
    }

    const std::string& s;
    std::size_t at = 0;
    int line = 1, parts = 1;
    bool key = true, header = false;
    std::vector<char> nest;  // the open arrays and inline tables
};

}  // namespace

bool CheckTomlDepth(const std::string& text, std::string& error) { return Scan(text).Run(error); }

}  // namespace quil::cli::job
