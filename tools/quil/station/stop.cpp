/*
 * Waits in whole steps of 50 ms, checking for a stop before each: 120 ms takes three steps.
 */
#include "tools/quil/station/stop.h"

#include <chrono>
#include <thread>

namespace quil::cli::station {

void PauseUnlessStopped(int ms) {
    constexpr int kStepMs = 50;
    for (int waited = 0; waited < ms && !StopRequested(); waited += kStepMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
}

}  // namespace quil::cli::station
