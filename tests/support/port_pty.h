// Pseudo-terminal pairs for the serial port tests: the library opens the slave by name, the
// test speaks on the master, directly or through a scripted peer thread.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quil::test {

class PtyPair {
  public:
    PtyPair() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        const char* name = ptsname(master);
        if (name != nullptr) slave = name;
    }
    ~PtyPair() {
        if (master >= 0) close(master);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return master >= 0 && !slave.empty(); }

    void Send(const std::vector<uint8_t>& bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

    // Everything the library wrote that arrives within timeoutMs of quiet.
    std::vector<uint8_t> Receive(int timeoutMs) const {
        std::vector<uint8_t> got;
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN) != 0) {
            uint8_t buf[256];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

    int master = -1;
    std::string slave;
};

// A reader stand-in on the master side: each two-byte request FA code gets the scripted reply
// for its code (none when the code has no entry). Requests are counted per code.
class PtyPeer {
  public:
    PtyPeer(const PtyPair& pty, std::map<uint8_t, std::vector<uint8_t>> replies)
        : fd(pty.master), script(std::move(replies)), thread([this] { Run(); }) {}
    ~PtyPeer() {
        stop = true;
        thread.join();
    }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    int Requests(uint8_t code) {
        std::lock_guard<std::mutex> lock(mutex);
        return counts[code];
    }

  private:
    void Run() {
        std::vector<uint8_t> frame;
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            int r = poll(&p, 1, 10);
            if (r > 0 && (p.revents & POLLIN) == 0) {
                // No slave open: the master reports a hang-up until the library opens it.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            uint8_t byte = 0;
            if (r <= 0 || read(fd, &byte, 1) != 1) continue;
            if (frame.empty() && byte != 0xFA) continue;
            frame.push_back(byte);
            if (frame.size() == 2) Answer(frame[1]);
            if (frame.size() == 2) frame.clear();
        }
    }
    void Answer(uint8_t code) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++counts[code];
        }
        auto it = script.find(code);
        if (it != script.end() && !it->second.empty()) {
            ssize_t n = write(fd, it->second.data(), it->second.size());
            (void)n;
        }
    }

    int fd;
    std::map<uint8_t, std::vector<uint8_t>> script;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::map<uint8_t, int> counts;
    std::thread thread;
};

}  // namespace quil::test
