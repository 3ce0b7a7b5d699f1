// Linked into every fuzz target: the pauses of the library (the 10 ms before a sheet's status
// reply) return at once. The fuzz ports have no real time either; their time-outs only count.
#include <ctime>

extern "C" int nanosleep(const struct timespec*, struct timespec* remaining) {
    if (remaining != nullptr) remaining->tv_sec = remaining->tv_nsec = 0;
    return 0;
}

extern "C" int clock_nanosleep(clockid_t, int, const struct timespec*, struct timespec* remaining) {
    if (remaining != nullptr) remaining->tv_sec = remaining->tv_nsec = 0;
    return 0;
}
