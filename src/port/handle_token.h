// Handles of open ports: a non-zero 32-bit count, never the platform's own descriptor or
// pointer, so a handle of an earlier connection never matches a later one.
#pragma once

#include <atomic>
#include <cstdint>

namespace quil {

inline int32_t NextHandleToken() {
    static std::atomic<int32_t> last{0};
    int32_t h = last.load();
    int32_t next = 0;
    do {
        next = h >= INT32_MAX ? 1 : h + 1;
    } while (!last.compare_exchange_weak(h, next));
    return next;
}

}  // namespace quil
