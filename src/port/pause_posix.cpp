#include <time.h>

#include <cerrno>

#include "port/pause.h"

namespace quil {

// Sleeps to an absolute point of the monotonic clock: a relative sleep that a signal cut short
// would have to be restarted with a recomputed, drifting remainder.
void PauseAtLeastMs(int ms) {
    if (ms <= 0) return;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace quil
