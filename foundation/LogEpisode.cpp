/*
 * Keeps an episode open while its condition recurs, measuring the quiet time from the latest met
 * call.
 */
#include "LogEpisode.h"

namespace comn {

bool LogEpisode::met(int64_t now_us) {
    last_us_ = now_us;
    if (active_) {
        ++count_;
        return false;
    }
    active_ = true;
    count_ = 1;
    first_us_ = now_us;
    return true;
}

bool LogEpisode::clear(int64_t now_us) {
    // A gap of exactly quiet_us_ already ends it.
    if (!active_ || now_us - last_us_ < quiet_us_) {
        return false;
    }
    active_ = false;
    return true;
}

bool LogEpisode::end() {
    const bool was = active_;
    active_ = false;
    return was;
}

}  // namespace comn
