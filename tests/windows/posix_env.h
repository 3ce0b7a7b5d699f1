// setenv and unsetenv for the unit tests on Windows, over the C runtime's _putenv: the tests
// set QUIL_SERIAL_PORTS and similar variables the POSIX way. Included into every unit test.
#pragma once

#ifdef __cplusplus
#include <cstdlib>
#include <string>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && std::getenv(name) != nullptr) return 0;
    return _putenv((std::string(name) + "=" + value).c_str()) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) {
    return _putenv((std::string(name) + "=").c_str()) == 0 ? 0 : -1;
}
#endif
