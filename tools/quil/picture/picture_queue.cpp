/*
 * Hands sheet pictures from the caller to one worker thread through a bounded queue. Add starts
 * the worker and waits for room, Work takes jobs in order and writes them, and Finish lets it
 * empty the queue and joins it. One mutex guards the queue and the finishing flag, and one
 * condition variable signals every change to them.
 */
#include "tools/quil/picture/picture_queue.h"

#include <cstdio>
#include <new>
#include <system_error>
#include <utility>

#include "tools/quil/output_file.h"
#include "tools/quil/text.h"

namespace quil::cli {

PictureQueue::PictureQueue(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

PictureQueue::~PictureQueue() { Finish(); }

void PictureQueue::Add(std::string path, SheetDrawing sheet) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!worker_.joinable() && !finishing_) {
        try {
            worker_ = std::thread(&PictureQueue::Work, this);
        } catch (const std::system_error&) {
            // No thread to be had: the picture is written here, as the reading waits anyway.
            hold.unlock();
            // The lock is released first because Write takes it again to record a failure, and
            // this mutex is not recursive.
            Write(Job{std::move(path), std::move(sheet)});
            return;
        }
    }
    changed_.wait(hold, [this] { return jobs_.size() < capacity_; });
    jobs_.push_back(Job{std::move(path), std::move(sheet)});
    changed_.notify_all();
}

void PictureQueue::Finish() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        finishing_ = true;
        changed_.notify_all();
    }
    // Joined without the lock, which the worker needs to empty the queue.
    if (worker_.joinable()) worker_.join();
    std::lock_guard<std::mutex> hold(lock_);
    // Lets a later Add start a new worker.
    finishing_ = false;
}

// Reads without the lock, so it relies on Finish having joined the worker that fills the set.
bool PictureQueue::Failed(const std::string& path) const { return failed_.count(path) > 0; }

void PictureQueue::Work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return !jobs_.empty() || finishing_; });
        // Finishing ends the loop only once the queued jobs are done.
        if (jobs_.empty()) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        changed_.notify_all();  // room for the reading
        hold.unlock();
        Write(job);
        hold.lock();
    }
}

void PictureQueue::Write(const Job& job) {
    std::string why;
    try {
        OutputFile file;
        if (file.Open(job.path, Existing::kForce, {}, why) &&
            WriteSheetPicture(file.WritePath(), job.sheet, &why) && file.Commit(why))
            return;
    } catch (const std::bad_alloc&) {
        why = job.path + ": out of memory";
    }
    std::fprintf(stderr, "quil: %s\n", EscapeText(why).c_str());
    std::lock_guard<std::mutex> hold(lock_);
    failed_.insert(job.path);
}

}  // namespace quil::cli
