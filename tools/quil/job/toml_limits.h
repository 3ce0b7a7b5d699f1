// A look at a job file's text before the TOML parser reads it: the parser descends once per
// part of a dotted key and per nested bracket, so a key of thousands of parts would run it out
// of stack. Such a text is refused here with the line it is on.
#pragma once

#include <string>

namespace quil::cli::job {

constexpr int kMaxKeyParts = 32;  // a.b.c is 3 parts; no job file needs more than a few
constexpr int kMaxNesting = 32;   // arrays and inline tables inside each other

// False with "LINE: ..." when a key or table header has more than kMaxKeyParts parts or values
// nest deeper than kMaxNesting.
bool CheckTomlDepth(const std::string& text, std::string& error);

}  // namespace quil::cli::job
