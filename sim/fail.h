// How the virtual reader hands a failure to its caller: a bool answer and, when the caller
// asked for one, the reason as text. The quil program has its own (tools/quil/fail.h).
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace quil {

// Sets *error to `why` when the caller asked for a reason, and answers false.
inline bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// As Fail, with the system's text of the current errno after `what`.
inline bool FailErrno(std::string* error, const std::string& what) {
    return Fail(error, what + ": " + std::strerror(errno));
}

}  // namespace quil
