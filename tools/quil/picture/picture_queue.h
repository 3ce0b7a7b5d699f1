// Sheet pictures drawn and written on a worker thread, so that reading never waits for libpng
// or FreeType. The queue is bounded: a reader that gets ahead waits for room, and no picture is
// dropped. Each picture goes in whole (a temporary file put in place) or not at all.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tools/quil/picture.h"

namespace quil::cli {

class PictureQueue {
  public:
    static constexpr std::size_t kDefaultCapacity = 8;  // pictures waiting at most

    explicit PictureQueue(std::size_t capacity = kDefaultCapacity);
    ~PictureQueue();  // finishes
    PictureQueue(const PictureQueue&) = delete;
    PictureQueue& operator=(const PictureQueue&) = delete;

    // Queues the picture of `sheet` for `path` (the worker starts with the first one); waits
    // while the queue is full. A picture that cannot be written is reported on standard error.
    void Add(std::string path, SheetDrawing sheet);
    // Returns once every queued picture is written or has failed; the worker ends.
    void Finish();
    // After Finish: whether the picture for `path` could not be written.
    bool Failed(const std::string& path) const;

  private:
    struct Job {
        std::string path;
        SheetDrawing sheet;
    };
    void Work();
    void Write(const Job& job);

    const std::size_t capacity_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool finishing_ = false;
    std::set<std::string> failed_;
    std::thread worker_;
};

}  // namespace quil::cli
