/*
 * Runs numbered tasks on a few threads and answers with the failure of the lowest-numbered item
 * that failed, whichever thread finished first. Add gives each task the next index and queues it,
 * Work takes from the front on each thread, and Record keeps the result. Queue, counters and
 * failure are shared under lock_, which is released while a task runs. With no threads, Add runs
 * the task itself.
 */
#include "tools/quil/report/ordered_work.h"

#include <algorithm>

namespace quil::cli::report {

unsigned DefaultThreads() {
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1.
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
}

OrderedWork::OrderedWork(unsigned threads) : capacity_(2 * std::max(threads, 1u)) {
    if (threads <= 1) return;
    threads_.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) threads_.emplace_back([this] { Work(); });
}

OrderedWork::~OrderedWork() {
    {
        std::unique_lock<std::mutex> hold(lock_);
        idle_.wait(hold, [this] { return queue_.empty() && running_ == 0; });
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void OrderedWork::Record(std::size_t index, bool good, const std::string& why) {
    // Under lock_.
    ++done_;
    // If item 7 fails first and item 5 later, 5 replaces 7, since on one thread it would have
    // failed first.
    if (!good && (!failed_ || index < failedAt_)) {
        failed_ = true;
        failedAt_ = index;
        failure_ = why;
    }
}

bool OrderedWork::Add(Task task) {
    std::unique_lock<std::mutex> hold(lock_);
    if (failed_) return false;
    const std::size_t index = next_++;
    if (threads_.empty()) {
        hold.unlock();
        std::string why;
        const bool good = task(&why);
        hold.lock();
        Record(index, good, why);
        return good;
    }
    room_.wait(hold, [this] { return queue_.size() < capacity_ || failed_; });
    if (failed_) return false;
    queue_.push_back({index, std::move(task)});
    hold.unlock();
    ready_.notify_one();
    return true;
}

void OrderedWork::FailNext(const std::string& error) {
    std::lock_guard<std::mutex> hold(lock_);
    Record(next_++, false, error);
}

void OrderedWork::Work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        ready_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
        // The wait ends with an empty queue only when stopping_ is set, so the thread leaves with
        // nothing left to run.
        if (queue_.empty()) return;
        Item item = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
        // An item after one that failed is not begun: on one thread it would not have been.
        if (failed_ && item.index > failedAt_) {
            ++done_;
            if (queue_.empty() && running_ == 0) idle_.notify_all();
            continue;
        }
        ++running_;
        hold.unlock();
        std::string why;
        const bool good = item.task(&why);
        item.task = nullptr;  // what it holds goes before the next item is taken
        hold.lock();
        --running_;
        Record(item.index, good, why);
        // Add may be waiting for room, and failed_ also ends that wait.
        if (!good) room_.notify_all();
        if (queue_.empty() && running_ == 0) idle_.notify_all();
    }
}

bool OrderedWork::Finish(std::string* error) {
    std::unique_lock<std::mutex> hold(lock_);
    idle_.wait(hold, [this] { return queue_.empty() && running_ == 0; });
    if (failed_ && error) *error = failure_;
    return !failed_;
}

std::size_t OrderedWork::Done() const {
    std::lock_guard<std::mutex> hold(lock_);
    return done_;
}

}  // namespace quil::cli::report
