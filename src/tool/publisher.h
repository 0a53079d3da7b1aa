// Puts a batch's finished page folders under their final names. A folder is
// renamed into place only after its files are on the disk; flushing them
// takes long, so one thread does it for every folder finished meanwhile (one
// flush for many pages) while the workers go on cutting. Without threads
// each folder is flushed and renamed at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "output/atomic_output.h"
#include "tool/threads.h"

#if KALTROP_HAVE_THREADS
#include <condition_variable>
#endif

namespace kaltrop {

class Publisher {
public:
    // Told, once the folder is in place or could not be put there, the
    // failure's message ("" for none). Called on the publisher's thread.
    using Done = std::function<void(const std::string& failure)>;

    Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;
    ~Publisher();  // finish() if not done

    void publish(std::unique_ptr<brenvik::StagingFolder> folder, Done done);
    // Waits until every folder handed over is published.
    void finish();

private:
    struct Item {
        std::unique_ptr<brenvik::StagingFolder> folder;
        Done done;
    };
    static void put(std::vector<Item>& items);

    std::vector<Item> queue_;
#if KALTROP_HAVE_THREADS
    void run();
    std::mutex mutex_;
    std::condition_variable wake_;
    bool closing_ = false;
    std::thread thread_;
#endif
};

}  // namespace kaltrop
