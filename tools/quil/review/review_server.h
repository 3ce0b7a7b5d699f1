// The local web server of a review: 127.0.0.1 only, every request carrying the run's secret
// token and the loopback Host, a few workers and small requests.
#pragma once

#include <cstddef>
#include <string>

namespace quil::cli::review {

constexpr std::size_t kMaxBodyBytes = 4096;
constexpr int kWorkers = 8;          // connections served at once
constexpr int kWaitingSockets = 32;  // accepted connections waiting for a worker
constexpr int kTimeoutSeconds = 5;   // a request that trickles in is dropped after this
constexpr std::size_t kTokenBytes = 32;

// `count` bytes from the system's random source as hex; false when it gives none.
bool RandomHex(std::size_t count, std::string& out);
// The two texts are equal, compared in time that does not depend on where they differ.
bool SameSecret(const std::string& given, const std::string& expected);
// The Host header names this server: 127.0.0.1 or localhost, with its port.
bool LoopbackHost(const std::string& host, int port);

}  // namespace quil::cli::review
