/*
 * Commits finished staging folders with one flush of the disk per batch, then calls each folder's
 * callback with its failure message or an empty string. With threads, publish() queues items under
 * the mutex, and run() takes the whole queue on its own thread. finish() sets closing_, wakes the
 * thread and joins it. Without threads, publish() puts each folder at once.
 */
#include "tool/publisher.h"

#include "common/error.h"

namespace kaltrop {

void Publisher::put(std::vector<Item>& items) {
    if (items.empty()) return;
    // A single sync, on the first item's folder, comes before every commit in the batch.
    brenvik::syncToDisk(items.front().folder->path());
    for (Item& item : items) {
        std::string failure;
        try {
            item.folder->commit(false);
        } catch (...) {
            try {
                failure = brenvik::currentError("").message();
            } catch (...) {
                failure = "cannot put the folder in place";
            }
        }
        item.folder.reset();
        item.done(failure);
    }
    items.clear();
}

#if KALTROP_HAVE_THREADS

// thread_ is declared after mutex_, wake_ and closing_, so they exist before run() starts using
// them.
Publisher::Publisher() : thread_([this] { run(); }) {}

Publisher::~Publisher() { finish(); }

void Publisher::publish(std::unique_ptr<brenvik::StagingFolder> folder, Done done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back({std::move(folder), std::move(done)});
    }
    wake_.notify_one();
}

void Publisher::run() {
    for (;;) {
        std::vector<Item> items;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return !queue_.empty() || closing_; });
            // Only an empty queue ends the loop, so items queued before closing_ was set are still
            // put.
            if (queue_.empty()) return;
            items.swap(queue_);
        }
        put(items);
    }
}

void Publisher::finish() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

#else

Publisher::Publisher() = default;
Publisher::~Publisher() = default;

void Publisher::publish(std::unique_ptr<brenvik::StagingFolder> folder, Done done) {
    queue_.push_back({std::move(folder), std::move(done)});
    put(queue_);
}

void Publisher::finish() {}

#endif

}  // namespace kaltrop
