#pragma once

// Finishes file recordings away from the thread that ends them. Closing a file writes what is
// still queued for it, the encoder's last audio and the container's index, which can take
// seconds on a loaded disk: the player's command thread hands the sink over and goes on with
// its commands and its reading.
//
// Threads: finish() and waitIdle() come from any thread but the finisher's own. The sinks are
// closed and released on the finisher's thread, one at a time, in the order handed over; it
// starts with the first sink. The destructor finishes every sink still handed over, then joins
// the thread: no file is left unfinished and no thread outlives its owner. mutex_ guards
// pending_ and busy_ and is never held while a sink closes.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "FileMediaSink.h"
#include "Thread.h"

namespace av {

class FileSinkFinisher : private comn::Thread {
public:
    FileSinkFinisher() = default;
    ~FileSinkFinisher() override;

    FileSinkFinisher(const FileSinkFinisher&) = delete;
    FileSinkFinisher& operator=(const FileSinkFinisher&) = delete;

    // Takes over the sink (a null one is ignored) and answers at once; the sink is closed and
    // released on the finisher's thread. Where no thread can be made, it is finished here.
    void finish(std::shared_ptr<FileMediaSink> sink);

    // Waits until every sink handed over so far is closed and released.
    void waitIdle();

private:
    int run() override;
    void doStop() override;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<FileMediaSink>> pending_;
    bool busy_ = false;  // a sink taken from pending_ is being closed
};

}  // namespace av
