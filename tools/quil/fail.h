// How the quil program's helpers hand a failure to their caller: a bool answer and, when the
// caller asked for one, the reason as text.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace quil::cli {

// Sets *error to `why` when the caller asked for a reason, and answers false.
inline bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// As Fail, with the system's text of the current errno after `what`.
inline bool FailErrno(std::string* error, const std::string& what) {
    return Fail(error, what + ": " + std::strerror(errno));
}

}  // namespace quil::cli
