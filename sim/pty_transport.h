// The virtual reader on a pseudo-terminal: the library opens the slave device as it would a
// serial port, and a serving thread answers on the master side.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/reader_model.h"

namespace quil::sim {

struct TransportOptions {
    int baud = 0;                   // > 0: replies go out no faster than the line (10 bits a byte)
    bool trace = false;             // every request and reply in hex, with the command's name
    std::FILE* traceOut = nullptr;  // stderr when null
};

class PtyTransport {
  public:
    explicit PtyTransport(VirtualReader& reader, TransportOptions options = {});
    ~PtyTransport();
    PtyTransport(const PtyTransport&) = delete;
    PtyTransport& operator=(const PtyTransport&) = delete;

    // Creates the pseudo-terminal pair, the slave side in raw mode.
    bool Open(std::string* error);
    // Starts the serving thread (Open first).
    bool Start(std::string* error);
    // Stops the serving thread and waits for it; the pty stays open until Close or destruction.
    void Stop();
    void Close();

    std::string SlavePath() const;
    // Called from the serving thread with the new slave path after a dropped line made a new
    // pseudo-terminal. Set before Start.
    void SetReopenHandler(std::function<void(const std::string&)> handler);
    int Reopens() const { return reopens.load(); }

  private:
    struct Chunk {
        std::vector<uint8_t> bytes;
        int64_t dueUs = 0;
        bool dropLine = false;
        bool overtaken = false;  // a reply due later may be passed by this one's successors
    };

    void Serve();
    bool ServeOnce();
    void TakeInput(int64_t nowUs);
    void WriteDue(int64_t nowUs);
    int64_t PollTimeoutUs(int64_t nowUs) const;  // -1: no reply waits
    int64_t NextByteUs() const;
    void LineClosedByPeer();
    void DrainInput();
    bool HungUp() const;
    void DropLine();
    void Trace(const char* direction, const std::vector<uint8_t>& bytes, uint8_t code,
               const std::string& note);

    VirtualReader& reader;
    TransportOptions options;
    int master = -1;
    int stopPipe[2] = {-1, -1};
    std::string slavePath;
    mutable std::mutex pathLock;
    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<int> reopens{0};
    std::function<void(const std::string&)> onReopen;

    std::deque<Chunk> out;
    std::size_t outOffset = 0;  // bytes of the front chunk already written
    // With pacing: a run of bytes on the line that began at runStartUs and has carried
    // runBytes so far; byte n of a run is handed over only once a real line would have
    // delivered it (runStartUs + n byte times), never earlier. lineFreeUs: when the last byte
    // handed over was delivered.
    bool runActive = false;
    int64_t runStartUs = 0;
    int64_t runBytes = 0;
    int64_t lineFreeUs = 0;
    bool peerOpen = false;
};

}  // namespace quil::sim
