// Work on the items 0, 1, 2, ... of a long list by a few threads, with what it answers the
// same as on one thread: a task may run on any thread and at any time after the tasks before
// it were handed in, and the failure answered is the one of the first item that failed (no
// item after it is begun once it is known). At most two tasks a thread wait, so memory does
// not grow with the list.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quil::cli::report {

class OrderedWork {
  public:
    using Task = std::function<bool(std::string* error)>;
    // `threads` 1 runs each task at once on the caller's thread; 0 counts as 1.
    explicit OrderedWork(unsigned threads);
    ~OrderedWork();  // waits for what was handed in
    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    // Hands in the task of the next item, waiting while the queue is full. False once an item
    // failed: the caller hands in no more.
    bool Add(Task task);
    // A failure of the caller's own at the next item (as if its task had failed).
    void FailNext(const std::string& error);
    // Waits for every task handed in; false with the reason of the first item that failed.
    bool Finish(std::string* error);
    // The tasks finished so far.
    std::size_t Done() const;

  private:
    struct Item {
        std::size_t index;
        Task task;
    };
    void Work();
    void Record(std::size_t index, bool good, const std::string& why);

    mutable std::mutex lock_;
    std::condition_variable ready_, room_, idle_;
    std::deque<Item> queue_;
    std::vector<std::thread> threads_;
    std::size_t capacity_, next_ = 0, done_ = 0, running_ = 0;
    bool failed_ = false, stopping_ = false;
    std::size_t failedAt_ = 0;
    std::string failure_;
};

// The threads the report works with when not told: the hardware's, at most kMaxThreads.
constexpr unsigned kMaxThreads = 16;
unsigned DefaultThreads();

}  // namespace quil::cli::report
