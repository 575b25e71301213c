#include "FileSinkFinisher.h"

namespace av {

FileSinkFinisher::~FileSinkFinisher() {
    // The thread finishes what is pending before it ends.
    stop();
}

void FileSinkFinisher::finish(std::shared_ptr<FileMediaSink> sink) {
    if (!sink) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(sink);
    }
    changed_.notify_all();
    if (isRunning() || start()) {
        return;
    }
    // No thread: the file must be finished all the same.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (*it == sink) {
                pending_.erase(it);
                break;
            }
        }
    }
    sink->close();
    sink.reset();
    changed_.notify_all();
}

void FileSinkFinisher::waitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return pending_.empty() && !busy_; });
}

int FileSinkFinisher::run() {
    for (;;) {
        std::shared_ptr<FileMediaSink> sink;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return !pending_.empty() || getExitFlag(); });
            if (pending_.empty()) {
                return 0;
            }
            sink = std::move(pending_.front());
            pending_.pop_front();
            busy_ = true;
        }
        sink->close();
        sink.reset();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
        }
        changed_.notify_all();
    }
}

void FileSinkFinisher::doStop() {
    // Under the lock, so the thread cannot miss the exit flag between its check and its wait.
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
}

}  // namespace av
